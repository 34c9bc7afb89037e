#include "features/image_picker/data/validators/image_validator.h"

#include "core/util/translations.h"

#include <QBuffer>
#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace tovrin {

namespace {

// How much of a file the content check reads: enough for every header Qt's readers look at.
constexpr qint64 kHeadBytes = 4096;

struct PictureKind {
    const char* extension;
    // The names Qt's readers give the format.
    QByteArrayList formats;
    // The file signature at offset 0 and, for RIFF containers, the form at offset 8: the check where
    // this Qt has no reader for the format.
    QByteArray signature;
    QByteArray form;
};

const QList<PictureKind>& pictureKinds() {
    static const QList<PictureKind> kinds{
        {".jpg", {"jpeg", "jpg"}, QByteArray("\xFF\xD8\xFF", 3), {}},
        {".jpeg", {"jpeg", "jpg"}, QByteArray("\xFF\xD8\xFF", 3), {}},
        {".png", {"png"}, QByteArray("\x89PNG\r\n\x1A\n", 8), {}},
        {".webp", {"webp"}, QByteArray("RIFF"), QByteArray("WEBP")},
    };
    return kinds;
}

const PictureKind* pictureKindOf(const QString& file) {
    const QString lowered = file.toLower();
    for (const PictureKind& kind : pictureKinds()) {
        if (lowered.endsWith(QLatin1String(kind.extension))) {
            return &kind;
        }
    }
    return nullptr;
}

} // namespace

QStringList ImageValidator::acceptedExtensions() {
    return {QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".pdf"),
            QStringLiteral(".heic"), QStringLiteral(".heif"), QStringLiteral(".webp")};
}

bool ImageValidator::contentMatchesExtension(const QString& file) {
    const PictureKind* kind = pictureKindOf(file);
    if (kind == nullptr) {
        return true;
    }
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) {
        return false;
    }
    QByteArray head = source.read(kHeadBytes);
    // A buffer rather than the file: the reader would otherwise take the file's name for its format.
    QBuffer buffer(&head);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray detected = QImageReader::imageFormat(&buffer).toLower();
    if (!detected.isEmpty()) {
        return kind->formats.contains(detected);
    }
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    for (const QByteArray& format : kind->formats) {
        if (readable.contains(format)) {
            // Qt reads this format and did not recognise the bytes.
            return false;
        }
    }
    return head.startsWith(kind->signature) && (kind->form.isEmpty() || head.mid(8, kind->form.size()) == kind->form);
}

ImageValidator::Check ImageValidator::check(const QString& file) {
    const QFileInfo info(file);
    // A folder is no file to copy, whatever its name says.
    if (file.isEmpty() || !info.isFile()) {
        return {Check::Problem::missing, 0};
    }
    const qint64 size = info.size();
    if (size > kMaxFileSizeBytes) {
        return {Check::Problem::tooLarge, size};
    }
    if (size < kMinFileSizeBytes) {
        return {Check::Problem::tooSmall, size};
    }
    const QString lowered = file.toLower();
    for (const QString& extension : acceptedExtensions()) {
        if (lowered.endsWith(extension)) {
            return {contentMatchesExtension(file) ? Check::Problem::none : Check::Problem::invalidFormat, size};
        }
    }
    return {Check::Problem::invalidFormat, size};
}

std::optional<ImageValidator::Check> ImageValidator::firstProblem(const QStringList& files) {
    for (const QString& file : files) {
        const Check found = check(file);
        if (!found.passed()) {
            return found;
        }
    }
    return std::nullopt;
}

ValidationResult ImageValidator::resultOf(const Check& check) {
    switch (check.problem) {
    case Check::Problem::none:
        return kValidationSuccess;
    case Check::Problem::missing:
        return ValidationFailure{tr(QStringLiteral("selectedFileDoesNotExist"))};
    case Check::Problem::tooLarge: {
        const QString mebibytes = QString::number(static_cast<double>(check.size) / kBytesPerMiB, 'f', 1);
        return ValidationFailure{tr(QStringLiteral("imageSizeExceedsLimit"), {{QStringLiteral("size"), mebibytes}})};
    }
    case Check::Problem::tooSmall:
        return ValidationFailure{tr(QStringLiteral("imageFileIsTooSmall"))};
    case Check::Problem::invalidFormat:
        return ValidationFailure{tr(QStringLiteral("invalidImageFormat"))};
    }
    return ValidationFailure{tr(QStringLiteral("invalidImageFormat"))};
}

ValidationResult ImageValidator::validate(const QString& file) const {
    return resultOf(check(file));
}

std::optional<QString> ImageValidator::validateImage(const QString& file) const {
    return failureMessage(validate(file));
}

} // namespace tovrin
