/*
 * Tests the repository between the image use cases and the datasource, first over a scripted
 * datasource and then over the real copying code with a storage folder and a database. Picked
 * files pass the validator before they are returned, and exceptions from below come back as Left
 * failures, so the tests look at results, logged lines and recorded calls. The error handling
 * consults a network service whose answer is one flag shared by the whole process; the fixture
 * sets it to online before each test.
 */
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/error/exceptions.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/network/network_info.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "features/image_picker/data/datasources/image_picker_datasource_impl.h"
#include "features/image_picker/data/repositories/image_picker_repository_impl.h"
#include "features/image_picker/domain/usecases/delete_images.h"
#include "features/image_picker/domain/usecases/pick_images.h"
#include "features/image_picker/domain/usecases/save_images.h"
#include "features/image_picker/image_picker_test_files.h"
#include "support/event_loop_helpers.h"
#include "support/fake_secure_random.h"
#include "support/fake_wall_clock.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

// Whether the machine reports a connection; online unless a test says otherwise.
bool& machineOnline() {
    // A function-local static, made at the first call and handed out by reference, so that tests
    // can assign to it.
    static bool online = true;
    return online;
}

// The error handler asks the registry whether the machine is online.
void registerOnlineNetwork() {
    class Switchable final : public NetworkInfo {
    public:
        // Reads the flag at each call and not at registration, so a test can go offline when the
        // service is already in place.
        QCoro::Task<bool> isConnected() override { co_return machineOnline(); }
    };
    // Set on each call, even when the service is registered already, so a test starts online
    // whatever the one before it left behind. The registration itself must happen just once, as
    // the registry outlives the single test.
    machineOnline() = true;
    if (!sl().isRegistered<NetworkInfo>()) {
        sl().registerSingleton<NetworkInfo>(std::make_shared<Switchable>());
    }
}

// Answers as the test says, throws when told to, and records what it was asked.
class ScriptedDatasource final : public ImagePickerDatasource {
public:
    QStringList cameraAnswer;
    QStringList galleryAnswer;
    bool fails = false;
    QStringList calls;
    // Grows in step with calls: the same index in both lists belongs to the same call, with an
    // empty list for the picks.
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
    // Makes up a target path from each file's name without touching the disk, so the returned
    // copies can be told from the paths passed in. For example, /p/a.jpg becomes
    // /storage/images/a.jpg.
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
    // Notes the call before it throws, so failed calls are counted too. It runs inside the
    // coroutine bodies, so the exception is kept in the task and comes out where the repository
    // awaits it.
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

    // Declared first, so it is built before the other members and destroyed after them.
    test::LogCapture logs;
    QString folder = test::makeTestSubdir(QStringLiteral("picked"));
    std::shared_ptr<ScriptedDatasource> datasource = std::make_shared<ScriptedDatasource>();
    std::shared_ptr<ImagePickerRepository> repository =
        createImagePickerRepository(datasource, std::make_shared<ImageValidator>());

    // The default of 4096 bytes lies above the validator's minimum of 1,024, so a file made
    // without a size is not refused for being small.
    QString file(const QString& name, qint64 size = 4096) const { return test::makeSizedFile(folder, name, size); }

    // Keeps the repository's own lines alone; lines with other tags would shift the indexes the
    // tests use.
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

// The files really exist, because the validator looks at them on disk. The expected lists are the
// datasource's own answers, so the paths must come back unchanged and in order, and the upper-case
// .PNG must pass.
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

// Both scripted answers are left empty. There is nothing to validate, and the caller gets a Right
// with an empty list, not a failure.
TEST_F(ImagePickerRepositoryTest, ACancelledPickIsAnEmptySuccess) {
    EXPECT_EQ(test::await(repository->pickImages(PictureSource::gallery)),
              FailureOr<QStringList>(Right(QStringList())));
    EXPECT_EQ(test::await(repository->pickImages(PictureSource::camera)), FailureOr<QStringList>(Right(QStringList())));
}

// The first invalid file ends the pick with its own message; none of the pick comes back.
TEST_F(ImagePickerRepositoryTest, TheFirstInvalidFileEndsThePick) {
    // The second file is too large and the third has a format that is not accepted, so the size
    // message shows which of them was reported. 60,000,000 / 1,048,576 is 57.22, written as 57.2.
    datasource->galleryAnswer = {file(QStringLiteral("one.jpg")), file(QStringLiteral("two.jpg"), 60000000),
                                 file(QStringLiteral("three.gif"))};

    const FailureOr<QStringList> result = test::await(repository->pickImages(PictureSource::gallery));

    ASSERT_TRUE(result.isLeft());
    EXPECT_TRUE(result.left().is<ImageValidationFailure>());
    EXPECT_EQ(result.left().errorMessage(), QStringLiteral("imageSizeExceedsLimit(size: 57.2)"));
}

// The paths name no real files. Saving and deleting therefore do not go through the validator,
// which would answer that a missing file does not exist.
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
    // Picking and storing fail with different texts, and saving shares its text with deleting.
    // Both are compared literally.
    const ImagePickerFailure whenPicking(QStringLiteral("failedToPickImage"));
    const ImagePickerFailure whenStoring(QStringLiteral("Failed to pick image"));

    EXPECT_EQ(test::await(repository->pickImages(PictureSource::gallery)), FailureOr<QStringList>(Left(whenPicking)));
    EXPECT_EQ(test::await(repository->pickImages(PictureSource::camera)), FailureOr<QStringList>(Left(whenPicking)));
    EXPECT_EQ(test::await(repository->saveImages(files)), FailureOr<QStringList>(Left(whenStoring)));
    EXPECT_EQ(test::await(repository->deleteImages(files)), FailureOr<Unit>(Left(whenStoring)));
    // The exception's own text goes to the log, once for each of the four calls, while the caller
    // sees just the fixed message.
    EXPECT_EQ(logs.withMessage(QStringLiteral("picker gone")).size(), 4);
}

// Random bytes named as a photo are no photo: the pick is refused before anything is copied, and the
// files are read on the background runner.
TEST_F(ImagePickerRepositoryTest, RandomBytesNamedAsAPhotoAreRefusedAndNothingIsSaved) {
    auto runner = std::make_shared<test::InlineIsolateRunner>();
    const std::shared_ptr<ImagePickerRepository> checked =
        createImagePickerRepository(datasource, std::make_shared<ImageValidator>(), runner);
    QByteArray noise(1024 * 1024, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each run, so the bytes cannot look like a picture by
    // chance on one run and not on another.
    QRandomGenerator generator(7);
    for (char& byte : noise) {
        byte = static_cast<char>(generator.bounded(256));
    }
    const QString fake = QDir(folder).filePath(QStringLiteral("holiday.jpg"));
    test::writeTextFile(fake, noise);
    // The good file comes first, so the refusal must be due to the second, and the good one is not
    // returned either.
    datasource->galleryAnswer = {file(QStringLiteral("real.png")), fake};

    const FailureOr<QStringList> picked = test::await(checked->pickImages(PictureSource::gallery));

    EXPECT_EQ(picked, FailureOr<QStringList>(Left(ImageValidationFailure(QStringLiteral("invalidImageFormat")))));
    EXPECT_EQ(datasource->calls, QStringList{QStringLiteral("gallery")});
    // Two files but one job: the whole pick is checked in a single trip to the runner, not file by
    // file.
    EXPECT_EQ(runner->jobsRun(), 1);
}

// The real copies into a storage folder whose rows live in a database, through the repository.
class ImagePickerSavingTest : public ImagePickerRepositoryTest {
protected:
    // Uses storage, which is declared further down; that works because a constructor's body runs
    // after all members are built.
    ImagePickerSavingTest() { test::await(storage->getImagesDirectory()); }

    QString imagesFolder() const { return QDir(storageFolder).filePath(QStringLiteral("images")); }
    // The argument copies one file; passing {} leaves the datasource to its usual copying. The
    // picker is null because these tests only save, so a repository made here must not be asked to
    // pick.
    std::shared_ptr<ImagePickerRepository> repositoryCopyingWith(ImagePickerDatasourceImpl::CopyFile copy) const {
        auto real = std::make_shared<ImagePickerDatasourceImpl>(std::make_shared<UlidGenerator>(wall, random), nullptr,
                                                                storage, cleaner, std::move(copy));
        return createImagePickerRepository(real, std::make_shared<ImageValidator>());
    }

    // The order of these members matters: storage needs the folder, and the cleaner needs the
    // database, the storage and the clock.
    QString storageFolder = test::makeTestSubdir(QStringLiteral("storage"));
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    std::shared_ptr<test::FakeSecureRandom> random = std::make_shared<test::FakeSecureRandom>();
    std::shared_ptr<db::Database> database = std::make_shared<test::MigratedDatabase>();
    std::shared_ptr<ImageStorageService> storage =
        std::make_shared<ImageStorageService>([path = storageFolder]() -> QCoro::Task<QString> { co_return path; });
    std::shared_ptr<StoredFileCleaner> cleaner =
        std::make_shared<StoredFileCleaner>(database, storage, wall, std::make_shared<test::InlineIsolateRunner>());
};

// Four picked files whose fourth is gone by the time it is copied: no copy stays, and the failure says
// why, also on a machine without a network.
TEST_F(ImagePickerSavingTest, APickWhoseLastFileVanishedLeavesNoCopyAndSaysWhy) {
    // Being offline must not hide the real cause: the checks below want the file error in the
    // result and no word of a missing connection in the log.
    machineOnline() = false;
    QStringList picked;
    for (const QString& name :
         {QStringLiteral("1.jpg"), QStringLiteral("2.png"), QStringLiteral("3.jpg"), QStringLiteral("4.jpg")}) {
        picked << file(name);
    }
    // The last file goes, so three copies have been made by then and have to be taken back.
    ASSERT_TRUE(QFile::remove(picked.last()));

    const FailureOr<QStringList> saved = test::await(repositoryCopyingWith({})->saveImages(picked));

    ASSERT_TRUE(saved.isLeft());
    EXPECT_TRUE(saved.left().is<FileSystemFailure>());
    EXPECT_EQ(saved.left().errorMessage(),
              QStringLiteral("The file is no longer there; it may have been moved or deleted."));
    EXPECT_TRUE(QDir(imagesFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(logs.withMessage(QStringLiteral("No internet connection")).isEmpty());
    machineOnline() = true;
}

// A full disk or a read-only folder is named as such, whatever the network; the copies made before the
// failure go.
TEST_F(ImagePickerSavingTest, AFullDiskOrAReadOnlyFolderIsNamed) {
    struct Case {
        const char* cause;
        QString message;
    };
    const QList<Case> cases{
        {"No space left on device", QStringLiteral("The disk is full. Free some space and try again.")},
        {"Read-only file system", QStringLiteral("The folder is on a read-only disk; nothing can be saved there.")},
    };
    machineOnline() = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        // Starts again at 0 for each case. The first file is really copied and the second throws,
        // so there is one finished copy to take back. The lambda holds this by reference, which is
        // sound as the save is awaited within the same pass of the loop.
        int copies = 0;
        const QString cause = QString::fromLatin1(c.cause);
        const auto failingSecond = [&copies, cause](const QString& source, const QString& target) {
            if (++copies == 2) {
                // The two cases differ in nothing but this cause, so the system's wording inside
                // the message is what decides which text the user gets.
                throw TovrinException(QStringLiteral("cannot write %1: %2").arg(target, cause));
            }
            ImagePickerDatasourceImpl::copyIntoPlace(source, target);
        };

        const FailureOr<QStringList> saved =
            test::await(repositoryCopyingWith(failingSecond)
                            ->saveImages({file(QStringLiteral("a.jpg")), file(QStringLiteral("b.jpg"))}));

        ASSERT_TRUE(saved.isLeft());
        EXPECT_EQ(saved.left(), FileSystemFailure(c.message));
        EXPECT_TRUE(QDir(imagesFolder()).entryList(QDir::Files).isEmpty());
    }
    EXPECT_TRUE(logs.withMessage(QStringLiteral("No internet connection")).isEmpty());
    machineOnline() = true;
}

} // namespace
} // namespace tovrin
