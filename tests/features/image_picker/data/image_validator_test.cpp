/*
 * Tests the validator that decides whether a picked file may be used, with tables of files written
 * to a temporary folder and the message each should give. The rules form a chain in which the
 * first broken one answers: the file must exist, must not be too large or too small, must have an
 * accepted extension, and for some picture formats must begin with fitting bytes. Success is the
 * absence of a message.
 */
#include "features/image_picker/data/validators/image_validator.h"
#include "features/image_picker/image_picker_test_files.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

struct ValidatorCase {
    const char* label;
    QString name;
    qint64 size;
    // The message, or nothing when the file passes.
    std::optional<QString> message;
};

const QString kTooSmall = QStringLiteral("imageFileIsTooSmall");
const QString kInvalidFormat = QStringLiteral("invalidImageFormat");

TEST(ImageValidatorTest, RulesApplyInOrder) {
    // The limit is 50 × 1024 × 1024 = 52,428,800 bytes and is itself allowed. One byte more is
    // refused yet reads 50.0, because the message shows a single decimal. Files that break two
    // rules fix the order: the 60,000,000-byte and the 1,023-byte .gif are both refused for their
    // size, not their format.
    const QList<ValidatorCase> cases{
        {"exactly 50 MiB passes", QStringLiteral("limit.jpg"), 52428800, std::nullopt},
        {"one byte over 50 MiB", QStringLiteral("over.jpg"), 52428801,
         QStringLiteral("imageSizeExceedsLimit(size: 50.0)")},
        {"60,000,000 bytes", QStringLiteral("large.png"), 60000000,
         QStringLiteral("imageSizeExceedsLimit(size: 57.2)")},
        {"size before format", QStringLiteral("large.gif"), 60000000,
         QStringLiteral("imageSizeExceedsLimit(size: 57.2)")},
        {"1,023 bytes", QStringLiteral("tiny.jpg"), 1023, kTooSmall},
        {"too small before format", QStringLiteral("tiny.gif"), 1023, kTooSmall},
        {"empty file", QStringLiteral("empty.png"), 0, kTooSmall},
        {"1,024 bytes pass", QStringLiteral("small.jpg"), 1024, std::nullopt},
        {"upper-case extension", QStringLiteral("Photo.JPG"), 2048, std::nullopt},
        {".jpeg", QStringLiteral("photo.jpeg"), 2048, std::nullopt},
        {".png", QStringLiteral("photo.png"), 2048, std::nullopt},
        {".pdf", QStringLiteral("scan.pdf"), 2048, std::nullopt},
        {".heic", QStringLiteral("photo.HEIC"), 2048, std::nullopt},
        {".heif", QStringLiteral("photo.heif"), 2048, std::nullopt},
        {".webp", QStringLiteral("photo.WebP"), 2048, std::nullopt},
        {".gif", QStringLiteral("anim.gif"), 2048, kInvalidFormat},
        {"no extension", QStringLiteral("photo"), 2048, kInvalidFormat},
        {"accepted extension not at the end", QStringLiteral("photo.jpg.exe"), 2048, kInvalidFormat},
    };
    const QString folder = test::makeTestSubdir(QStringLiteral("picked"));
    const ImageValidator validator;
    for (const ValidatorCase& c : cases) {
        const QString path = test::makeSizedFile(folder, c.name, c.size);
        EXPECT_EQ(validator.validateImage(path), c.message) << c.label;
        // The second entry point must agree with the first: valid exactly when there is no
        // message.
        EXPECT_EQ(isValid(validator.validate(path)), !c.message.has_value()) << c.label;
    }
}

// The seed is fixed, so the bytes, and with them the verdicts, are the same on each run. The bound
// of 256 is exclusive, giving values from 0 to 255.
QByteArray randomBytes(qint64 size) {
    QRandomGenerator generator(42);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes) {
        byte = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}

// A picture extension must be borne out by the file's first bytes; a document is taken on its name.
TEST(ImageValidatorTest, APicturesContentMustMatchItsExtension) {
    struct ContentCase {
        const char* label;
        QString name;
        QByteArray content;
        std::optional<QString> message;
    };
    // 1 MiB lies well between the two size limits, so size cannot be the reason for a refusal.
    const QByteArray noise = randomBytes(1024 * 1024);
    // Each head is padded with 2048 zero bytes to get past the 1,024-byte minimum; without them
    // the size rule would answer before the content was looked at.
    const QByteArray png = test::pictureHeadFor(QStringLiteral("a.png")) + QByteArray(2048, '\0');
    const QByteArray jpeg = test::pictureHeadFor(QStringLiteral("a.jpg")) + QByteArray(2048, '\0');
    const QByteArray webp = test::pictureHeadFor(QStringLiteral("a.webp")) + QByteArray(2048, '\0');
    // The misnamed pairs show that a file must match the format its own extension names, not just
    // any known picture. Case is ignored in choosing that check, so .JPEG is held to the same
    // bytes as .jpg. The last case has 100 bytes of noise and is refused for its size first.
    const QList<ContentCase> cases{
        {"random bytes as .jpg", QStringLiteral("noise.jpg"), noise, kInvalidFormat},
        {"random bytes as .JPEG", QStringLiteral("noise.JPEG"), noise, kInvalidFormat},
        {"random bytes as .png", QStringLiteral("noise.png"), noise, kInvalidFormat},
        {"random bytes as .webp", QStringLiteral("noise.webp"), noise, kInvalidFormat},
        {"a PNG named .jpg", QStringLiteral("misnamed.jpg"), png, kInvalidFormat},
        {"a JPEG named .png", QStringLiteral("misnamed.png"), jpeg, kInvalidFormat},
        {"a JPEG", QStringLiteral("photo.jpg"), jpeg, std::nullopt},
        {"a JPEG as .jpeg", QStringLiteral("photo.JPEG"), jpeg, std::nullopt},
        {"a PNG", QStringLiteral("photo.png"), png, std::nullopt},
        {"a WebP", QStringLiteral("photo.webp"), webp, std::nullopt},
        {"a document taken on its name", QStringLiteral("scan.pdf"), noise, std::nullopt},
        {"HEIC taken on its name", QStringLiteral("photo.heic"), noise, std::nullopt},
        {"HEIF taken on its name", QStringLiteral("photo.HEIF"), noise, std::nullopt},
        {"too small before the content", QStringLiteral("tiny.jpg"), noise.left(100), kTooSmall},
    };
    const QString folder = test::makeTestSubdir(QStringLiteral("content"));
    const ImageValidator validator;
    for (const ContentCase& c : cases) {
        const QString path = QDir(folder).filePath(c.name);
        test::writeTextFile(path, c.content);
        EXPECT_EQ(validator.validateImage(path), c.message) << c.label;
    }
}

// A folder with a picture's name and an empty path count as missing, just like a file that is not
// there. Existence is asked first: a missing file is not reported as too small.
TEST(ImageValidatorTest, WhatIsNoFileDoesNotExist) {
    const QString folder = test::makeTestSubdir(QStringLiteral("picked"));
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("album.jpg")));
    const ImageValidator validator;
    const std::optional<QString> missing = QStringLiteral("selectedFileDoesNotExist");

    EXPECT_EQ(validator.validateImage(QDir(folder).filePath(QStringLiteral("gone.jpg"))), missing);
    EXPECT_EQ(validator.validateImage(QDir(folder).filePath(QStringLiteral("album.jpg"))), missing);
    EXPECT_EQ(validator.validateImage(QString()), missing);
    // The same text comes back wrapped in a failure value.
    EXPECT_EQ(validator.validate(QDir(folder).filePath(QStringLiteral("gone.jpg"))),
              ValidationResult(ValidationFailure{*missing}));
}

} // namespace
} // namespace tovrin
