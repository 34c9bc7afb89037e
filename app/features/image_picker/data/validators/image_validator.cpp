#include "features/image_picker/data/validators/image_validator.h"

#include "core/util/translations.h"

#include <QFileInfo>

namespace tovrin {

QStringList ImageValidator::acceptedExtensions() {
    return {QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".pdf"),
            QStringLiteral(".heic"), QStringLiteral(".heif"), QStringLiteral(".webp")};
}

ValidationResult ImageValidator::validate(const QString& file) const {
    const QFileInfo info(file);
    // A folder is no file to copy, whatever its name says.
    if (file.isEmpty() || !info.isFile()) {
        return ValidationFailure{tr(QStringLiteral("selectedFileDoesNotExist"))};
    }
    const qint64 size = info.size();
    if (size > kMaxFileSizeBytes) {
        const QString mebibytes = QString::number(static_cast<double>(size) / kBytesPerMiB, 'f', 1);
        return ValidationFailure{tr(QStringLiteral("imageSizeExceedsLimit"), {{QStringLiteral("size"), mebibytes}})};
    }
    if (size < kMinFileSizeBytes) {
        return ValidationFailure{tr(QStringLiteral("imageFileIsTooSmall"))};
    }
    const QString lowered = file.toLower();
    for (const QString& extension : acceptedExtensions()) {
        if (lowered.endsWith(extension)) {
            return kValidationSuccess;
        }
    }
    return ValidationFailure{tr(QStringLiteral("invalidImageFormat"))};
}

std::optional<QString> ImageValidator::validateImage(const QString& file) const {
    return failureMessage(validate(file));
}

} // namespace tovrin
