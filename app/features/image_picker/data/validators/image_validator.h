#pragma once

#include "core/shared/validation/validation_result.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace tovrin {

// Decides whether a picked file may become a photo of a node. The rules, the first that applies
// giving the answer: the file must exist, be at most 50 MiB and at least 1 KiB, and its path must
// end with one of the accepted extensions (in any letter case); a picture extension (.jpg, .jpeg,
// .png, .webp) must also be borne out by the file's first bytes, while the documents (.pdf, .heic,
// .heif) are taken on their name. Messages are translated.
class ImageValidator {
public:
    static constexpr qint64 kMaxFileSizeBytes = 52428800;
    static constexpr qint64 kMinFileSizeBytes = 1024;
    static constexpr double kBytesPerMiB = 1048576.0;

    // What the rules found in one file, as plain data: computed off the event loop, translated on it.
    struct Check {
        enum class Problem { none, missing, tooLarge, tooSmall, invalidFormat };
        Problem problem = Problem::none;
        // The file's size, for the too-large message.
        qint64 size = 0;

        bool passed() const { return problem == Problem::none; }
    };

    // Lower case, with their dots.
    static QStringList acceptedExtensions();

    // The rules without the messages; reads the file's head, so it belongs on a worker. Logs nothing.
    static Check check(const QString& file);
    // The first failing check of the files, in order (those after it are not read), or nothing.
    static std::optional<Check> firstProblem(const QStringList& files);
    // The translated outcome of a check.
    static ValidationResult resultOf(const Check& check);
    // Whether the file's first bytes read as the picture its extension names; true for a name that
    // names no picture.
    static bool contentMatchesExtension(const QString& file);

    ValidationResult validate(const QString& file) const;
    // The failure's message, or nothing when the file is valid.
    std::optional<QString> validateImage(const QString& file) const;
};

} // namespace tovrin
