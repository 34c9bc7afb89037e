/*
 * Gives the storage folder state its text forms, which describeState() picks up: typeName() looks
 * the held alternative up by its variant index, and toString() visits it and writes its fields
 * out.
 */
#include "core/presentation/state/storage_folder/storage_folder_state.h"

#include "core/util/overloaded.h"

namespace tovrin {
namespace {

// Same words stateText() uses for a bool.
QString yesNo(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString StorageFolderState::typeName() const {
    // Indexed by variant position, so the order must match StorageFolderState's alternatives: a
    // Loaded state has index 2 and reads names[2]. A new alternative needs its entry at the same
    // position.
    static const char* const names[] = {"StorageFolderInitial",   "StorageFolderLoading", "StorageFolderLoaded",
                                        "StorageFolderMigrating", "StorageFolderApplied", "StorageFolderError"};
    return QString::fromLatin1(names[value().index()]);
}

QString StorageFolderState::toString() const {
    return std::visit(
        Overloaded{
            [](const StorageFolderInitial&) { return QStringLiteral("StorageFolderInitial()"); },
            [](const StorageFolderLoading&) { return QStringLiteral("StorageFolderLoading()"); },
            [](const StorageFolderLoaded& s) {
                // The first arg() fills %1 to %3 in one pass; each later arg() takes the lowest
                // marker left, so fileCount lands in %4 and totalBytes in %5. Reordering the calls
                // would swap the numbers.
                return QStringLiteral("StorageFolderLoaded(currentPath: %1, defaultPath: %2, isCustom: %3, "
                                      "fileCount: %4, totalBytes: %5)")
                    .arg(s.currentPath, s.defaultPath, yesNo(s.isCustom))
                    .arg(s.fileCount)
                    .arg(s.totalBytes);
            },
            [](const StorageFolderMigrating& s) {
                return QStringLiteral("StorageFolderMigrating(fromPath: %1, toPath: %2, copied: %3, total: %4, "
                                      "bytesCopied: %5, totalBytes: %6)")
                    .arg(s.fromPath, s.toPath)
                    .arg(s.copied)
                    .arg(s.total)
                    .arg(s.bytesCopied)
                    .arg(s.totalBytes);
            },
            [](const StorageFolderApplied& s) {
                return QStringLiteral("StorageFolderApplied(toPath: %1, filesMoved: %2)")
                    .arg(s.toPath)
                    .arg(s.filesMoved);
            },
            [](const StorageFolderError& s) {
                return QStringLiteral("StorageFolderError(message: %1)").arg(s.message);
            },
        },
        value());
}

} // namespace tovrin
