#pragma once

#include "core/shared/validation/validation_result.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace tovrin {

// Decides whether a picked file may become a photo of a node. The rules, the first that applies
// giving the answer: the file must exist, be at most 50 MiB and at least 1 KiB, and its path must
// end with one of the accepted extensions (in any letter case). Messages are translated.
class ImageValidator {
public:
    static constexpr qint64 kMaxFileSizeBytes = 52428800;
    static constexpr qint64 kMinFileSizeBytes = 1024;
    static constexpr double kBytesPerMiB = 1048576.0;

    // Lower case, with their dots.
    static QStringList acceptedExtensions();

    ValidationResult validate(const QString& file) const;
    // The failure's message, or nothing when the file is valid.
    std::optional<QString> validateImage(const QString& file) const;
};

} // namespace tovrin
