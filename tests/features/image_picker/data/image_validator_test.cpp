#include "features/image_picker/data/validators/image_validator.h"
#include "features/image_picker/image_picker_test_files.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>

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
        EXPECT_EQ(isValid(validator.validate(path)), !c.message.has_value()) << c.label;
    }
}

TEST(ImageValidatorTest, WhatIsNoFileDoesNotExist) {
    const QString folder = test::makeTestSubdir(QStringLiteral("picked"));
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("album.jpg")));
    const ImageValidator validator;
    const std::optional<QString> missing = QStringLiteral("selectedFileDoesNotExist");

    EXPECT_EQ(validator.validateImage(QDir(folder).filePath(QStringLiteral("gone.jpg"))), missing);
    EXPECT_EQ(validator.validateImage(QDir(folder).filePath(QStringLiteral("album.jpg"))), missing);
    EXPECT_EQ(validator.validateImage(QString()), missing);
    EXPECT_EQ(validator.validate(QDir(folder).filePath(QStringLiteral("gone.jpg"))),
              ValidationResult(ValidationFailure{*missing}));
}

} // namespace
} // namespace tovrin
