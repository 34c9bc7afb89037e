#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/network/network_info.h"
#include "features/image_picker/data/repositories/image_picker_repository_impl.h"
#include "features/image_picker/domain/usecases/delete_images.h"
#include "features/image_picker/domain/usecases/pick_images.h"
#include "features/image_picker/domain/usecases/save_images.h"
#include "features/image_picker/image_picker_test_files.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

// The error handler asks the registry whether the machine is online; here it always is.
void registerOnlineNetwork() {
    class Online final : public NetworkInfo {
    public:
        QCoro::Task<bool> isConnected() override { co_return true; }
    };
    if (!sl().isRegistered<NetworkInfo>()) {
        sl().registerSingleton<NetworkInfo>(std::make_shared<Online>());
    }
}

// Answers as the test says, throws when told to, and records what it was asked.
class ScriptedDatasource final : public ImagePickerDatasource {
public:
    QStringList cameraAnswer;
    QStringList galleryAnswer;
    bool fails = false;
    QStringList calls;
    QList<QStringList> arguments;

    QCoro::Task<QStringList> pickTempImageFromCamera() override {
        record(QStringLiteral("camera"), {});
        // A copy: a returned member would be moved out of the fake.
        QStringList answer = cameraAnswer;
        co_return answer;
    }
    QCoro::Task<QStringList> pickTempImagesFromGallery() override {
        record(QStringLiteral("gallery"), {});
        QStringList answer = galleryAnswer;
        co_return answer;
    }
    QCoro::Task<QStringList> saveFilesToPermanentStorage(QStringList files) override {
        record(QStringLiteral("save"), files);
        QStringList copies;
        for (const QString& file : files) {
            copies << QStringLiteral("/storage/images/") + QFileInfo(file).fileName();
        }
        co_return copies;
    }
    QCoro::Task<void> deleteFilesFromPermanentStorage(QStringList files) override {
        record(QStringLiteral("delete"), files);
        co_return;
    }

private:
    void record(const QString& call, const QStringList& files) {
        calls << call;
        arguments << files;
        if (fails) {
            throw std::runtime_error("picker gone");
        }
    }
};

class ImagePickerRepositoryTest : public ::testing::Test {
protected:
    ImagePickerRepositoryTest() { registerOnlineNetwork(); }

    test::LogCapture logs;
    QString folder = test::makeTestSubdir(QStringLiteral("picked"));
    std::shared_ptr<ScriptedDatasource> datasource = std::make_shared<ScriptedDatasource>();
    std::shared_ptr<ImagePickerRepository> repository =
        createImagePickerRepository(datasource, std::make_shared<ImageValidator>());

    QString file(const QString& name, qint64 size = 4096) const { return test::makeSizedFile(folder, name, size); }

    QList<LogEntry> repositoryLines() const {
        QList<LogEntry> lines;
        for (const LogEntry& entry : logs.entries()) {
            if (entry.tag == QStringLiteral("ImagePickerRepository")) {
                lines << entry;
            }
        }
        return lines;
    }
};

TEST_F(ImagePickerRepositoryTest, PickingGivesTheValidatedFilesOfTheChosenSource) {
    datasource->galleryAnswer = {file(QStringLiteral("a.jpg")), file(QStringLiteral("b.PNG"))};
    datasource->cameraAnswer = {file(QStringLiteral("shot.jpeg"))};

    PickImages pick(repository);
    EXPECT_EQ(test::await(pick.call({PictureSource::gallery})),
              FailureOr<QStringList>(Right(datasource->galleryAnswer)));
    EXPECT_EQ(test::await(pick.call({PictureSource::camera})), FailureOr<QStringList>(Right(datasource->cameraAnswer)));

    EXPECT_EQ(datasource->calls, (QStringList{QStringLiteral("gallery"), QStringLiteral("camera")}));
    const QList<LogEntry> lines = repositoryLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].message, QStringLiteral("Picking images"));
    EXPECT_EQ(lines[0].level, LogLevel::debug);
    EXPECT_EQ(lines[0].data, std::optional<Json>(Json{{"source", "gallery"}}));
    EXPECT_EQ(lines[1].data, std::optional<Json>(Json{{"source", "camera"}}));
}

TEST_F(ImagePickerRepositoryTest, ACancelledPickIsAnEmptySuccess) {
    EXPECT_EQ(test::await(repository->pickImages(PictureSource::gallery)),
              FailureOr<QStringList>(Right(QStringList())));
    EXPECT_EQ(test::await(repository->pickImages(PictureSource::camera)), FailureOr<QStringList>(Right(QStringList())));
}

// The first invalid file ends the pick with its own message; none of the pick comes back.
TEST_F(ImagePickerRepositoryTest, TheFirstInvalidFileEndsThePick) {
    datasource->galleryAnswer = {file(QStringLiteral("one.jpg")), file(QStringLiteral("two.jpg"), 60000000),
                                 file(QStringLiteral("three.gif"))};

    const FailureOr<QStringList> result = test::await(repository->pickImages(PictureSource::gallery));

    ASSERT_TRUE(result.isLeft());
    EXPECT_TRUE(result.left().is<ImageValidationFailure>());
    EXPECT_EQ(result.left().errorMessage(), QStringLiteral("imageSizeExceedsLimit(size: 57.2)"));
}

TEST_F(ImagePickerRepositoryTest, SavingAndDeletingGoToTheDatasource) {
    const QStringList files{QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.png")};

    SaveImages save(repository);
    EXPECT_EQ(test::await(save.call({files})),
              FailureOr<QStringList>(Right(
                  QStringList{QStringLiteral("/storage/images/a.jpg"), QStringLiteral("/storage/images/b.png")})));
    DeleteImages remove(repository);
    EXPECT_EQ(test::await(remove.call({files})), FailureOr<Unit>(Right(Unit{})));

    EXPECT_EQ(datasource->calls, (QStringList{QStringLiteral("save"), QStringLiteral("delete")}));
    EXPECT_EQ(datasource->arguments, (QList<QStringList>{files, files}));
    const QList<LogEntry> lines = repositoryLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].message, QStringLiteral("Saving images to permanent storage"));
    EXPECT_EQ(lines[0].data, std::optional<Json>(Json{{"fileCount", 2}}));
    EXPECT_EQ(lines[1].message, QStringLiteral("Deleting images from storage"));
    EXPECT_EQ(lines[1].data, std::optional<Json>(Json{{"fileCount", 2}}));
}

TEST_F(ImagePickerRepositoryTest, ErrorsBecomeImagePickerFailures) {
    datasource->fails = true;
    const QStringList files{QStringLiteral("/p/a.jpg")};
    const ImagePickerFailure whenPicking(QStringLiteral("failedToPickImage"));
    const ImagePickerFailure whenStoring(QStringLiteral("Failed to pick image"));

    EXPECT_EQ(test::await(repository->pickImages(PictureSource::gallery)), FailureOr<QStringList>(Left(whenPicking)));
    EXPECT_EQ(test::await(repository->pickImages(PictureSource::camera)), FailureOr<QStringList>(Left(whenPicking)));
    EXPECT_EQ(test::await(repository->saveImages(files)), FailureOr<QStringList>(Left(whenStoring)));
    EXPECT_EQ(test::await(repository->deleteImages(files)), FailureOr<Unit>(Left(whenStoring)));
    EXPECT_EQ(logs.withMessage(QStringLiteral("picker gone")).size(), 4);
}

} // namespace
} // namespace tovrin
