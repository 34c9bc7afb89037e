/*
 * Answers what a picker state holds as a fresh pick and how it reads as text. Both methods look
 * into the variant kept by the base class: pickedFiles probes the two picked alternatives, while
 * toString visits them all.
 */
#include "features/image_picker/presentation/state/image_picker_state.h"

#include "core/util/overloaded.h"

namespace tovrin {

namespace {

// Two files give "[a.jpg, b.jpg]" and an empty list gives "[]". Nothing is escaped, so a path with
// a comma in it reads like two entries: the text is for people, not for parsing.
QString filesText(const QStringList& files) {
    return QLatin1Char('[') + files.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

QStringList ImagePickerState::pickedFiles() const {
    if (const auto* picked = as<ImagePickerPicked>()) {
        return picked->files;
    }
    if (const auto* again = as<ImagePickerPickedAgain>()) {
        return again->files;
    }
    // The saved state also carries files, but those are the finished copies; answering them here
    // would make the cubit's save copy them again.
    return {};
}

QString ImagePickerState::toString() const {
    // Each branch must return the same type, here QString, and an alternative without a branch
    // doesn't compile, so a new state has to be added here too.
    return std::visit(
        Overloaded{
            [](const ImagePickerInitial&) { return QStringLiteral("ImagePickerInitial()"); },
            [](const ImagePickerPicking&) { return QStringLiteral("ImagePickerPicking()"); },
            [](const ImagePickerPicked& state) {
                return QStringLiteral("ImagePickerPicked(files: ") + filesText(state.files) + QLatin1Char(')');
            },
            [](const ImagePickerPickedAgain& state) {
                return QStringLiteral("ImagePickerPickedAgain(files: ") + filesText(state.files) + QLatin1Char(')');
            },
            [](const ImagePickerCanceled&) { return QStringLiteral("ImagePickerCanceled()"); },
            [](const ImagePickerSaved& state) {
                return QStringLiteral("ImagePickerSaved(files: ") + filesText(state.files) + QLatin1Char(')');
            },
            [](const ImagePickerDeleted&) { return QStringLiteral("ImagePickerDeleted()"); },
            [](const ImagePickerError& state) {
                return QStringLiteral("ImagePickerError(message: ") + state.message + QLatin1Char(')');
            },
            [](const ImagePickerPermissionDenied& state) {
                return QStringLiteral("ImagePickerPermissionDenied(permissionType: ") +
                       appPermissionTypeToString(state.permissionType) + QLatin1Char(')');
            },
            [](const ImagePickerPermissionPermanentlyDenied& state) {
                return QStringLiteral("ImagePickerPermissionPermanentlyDenied(permissionType: ") +
                       appPermissionTypeToString(state.permissionType) + QLatin1Char(')');
            },
        },
        value());
}

} // namespace tovrin
