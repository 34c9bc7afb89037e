/*
 * Tests the datasource that fetches picked images and copies them into, or deletes them from, the
 * images folder of the app's storage, and then the desktop picker on its own. The fixture puts a
 * scripted picker in front and real storage, file cleaning and database behind, all over temporary
 * folders. Copies get ids that count up from 1, so their names can be foretold. The delete tests
 * save files first, because the paths that saving returns are what deleting is given.
 */
#include "core/error/exceptions.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "features/image_picker/data/datasources/desktop_image_picker.h"
#include "features/image_picker/data/datasources/image_picker_datasource_impl.h"
#include "features/image_picker/image_picker_test_files.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/fake_wall_clock.h"
#include "support/inline_isolate_runner.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/sequential_id_generator.h"
#include "support/temp_dir.h"
#include "support/test_ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQueue>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

struct CameraRequest {
    int maxWidth;
    int maxHeight;
    int quality;
};

// Answers as the test says and records what it was asked.
class ScriptedImagePicker final : public ImagePicker {
public:
    // Left unset it stands for a camera that gave no photo, which the datasource turns into an
    // empty list.
    std::optional<QString> cameraAnswer;
    QStringList galleryAnswer;
    QList<CameraRequest> cameraRequests;
    int galleryRequests = 0;

    QCoro::Task<std::optional<QString>> pickImageFromCamera(int maxWidth, int maxHeight, int quality) override {
        cameraRequests.append(CameraRequest{maxWidth, maxHeight, quality});
        // A copy: a returned member would be moved out of the fake.
        std::optional<QString> answer = cameraAnswer;
        co_return answer;
    }
    QCoro::Task<QStringList> pickMultiImage() override {
        ++galleryRequests;
        QStringList answer = galleryAnswer;
        co_return answer;
    }
};

// Members are built in the order they are declared: the folders come before the storage service
// that uses one, and picker, storage and cleaner come before the datasource. Moving one above what
// it needs would use an object that is not built yet.
class ImagePickerDatasourceTest : public ::testing::Test {
protected:
    QString storageFolder = test::makeTestSubdir(QStringLiteral("storage"));
    QString pickedFolder = test::makeTestSubdir(QStringLiteral("picked"));
    std::shared_ptr<ScriptedImagePicker> picker = std::make_shared<ScriptedImagePicker>();
    // The folder is captured by value under its own name, so the service does not reach back into
    // the fixture for it.
    std::shared_ptr<ImageStorageService> storage =
        std::make_shared<ImageStorageService>([folder = storageFolder]() -> QCoro::Task<QString> { co_return folder; });
    std::shared_ptr<db::Database> database = std::make_shared<test::MigratedDatabase>();
    std::shared_ptr<StoredFileCleaner> cleaner = std::make_shared<StoredFileCleaner>(
        database, storage, std::make_shared<test::FakeWallClock>(), std::make_shared<test::InlineIsolateRunner>());
    std::shared_ptr<ImagePickerDatasource> datasource = createImagePickerDatasource(
        std::make_shared<test::SequentialIdGenerator>(QStringLiteral("01hphoto")), picker, storage, cleaner);

    // Put together by hand and not asked of the storage service, so the tests also pin down the
    // folder's name.
    QString imagesFolder() const { return QDir(storageFolder).filePath(QStringLiteral("images")); }
    // Writes a file as if the user had picked it and returns its full path. The default 2048 bytes
    // of 'x' are no picture, which is enough here: the datasource copies without judging the
    // content.
    QString picked(const QString& name, const QByteArray& content = QByteArray(2048, 'x')) const {
        const QString path = QDir(pickedFolder).filePath(name);
        test::writeTextFile(path, content);
        return path;
    }
};

TEST_F(ImagePickerDatasourceTest, CameraAsksForOnePhotoOfAtMost1920At95) {
    EXPECT_TRUE(test::await(datasource->pickTempImageFromCamera()).isEmpty());
    picker->cameraAnswer = QStringLiteral("/tmp/camera/shot.jpg");
    EXPECT_EQ(test::await(datasource->pickTempImageFromCamera()), QStringList{QStringLiteral("/tmp/camera/shot.jpg")});

    // The first call, which gave no photo, is recorded as well, hence two requests.
    ASSERT_EQ(picker->cameraRequests.size(), 2);
    EXPECT_EQ(picker->cameraRequests[0].maxWidth, 1920);
    EXPECT_EQ(picker->cameraRequests[0].maxHeight, 1920);
    EXPECT_EQ(picker->cameraRequests[0].quality, 95);
}

// The picked names are deliberately out of alphabetical order: b.png before a.jpg must come back
// that way, so sorting the list would break this.
TEST_F(ImagePickerDatasourceTest, GalleryGivesThePickInOrderAndNothingWhenCancelled) {
    EXPECT_TRUE(test::await(datasource->pickTempImagesFromGallery()).isEmpty());
    picker->galleryAnswer = {QStringLiteral("/p/b.png"), QStringLiteral("/p/a.jpg")};
    EXPECT_EQ(test::await(datasource->pickTempImagesFromGallery()), picker->galleryAnswer);
    EXPECT_EQ(picker->galleryRequests, 2);
}

// Ids are given out in the order of the files: Photo.JPG becomes number 1 with .JPG, its case
// kept, and scan becomes number 2 with no dot at the end.
TEST_F(ImagePickerDatasourceTest, CopiesAreNamedByNewIdsWithTheExtensionAsPicked) {
    const QString photo = picked(QStringLiteral("Photo.JPG"), QByteArray(3000, 'p'));
    const QString bare = picked(QStringLiteral("scan"), QByteArray(1500, 's'));

    const QStringList copies = test::await(datasource->saveFilesToPermanentStorage({photo, bare}));

    const QDir images(imagesFolder());
    EXPECT_EQ(copies, (QStringList{images.absoluteFilePath(test::numberedId(QStringLiteral("01hphoto"), 1) +
                                                           QStringLiteral(".JPG")),
                                   images.absoluteFilePath(test::numberedId(QStringLiteral("01hphoto"), 2))}));
    EXPECT_EQ(test::readFileBytes(copies[0]), QByteArray(3000, 'p'));
    EXPECT_EQ(test::readFileBytes(copies[1]), QByteArray(1500, 's'));
    // The sources stay where the picker put them, and no half-made copy is left behind.
    EXPECT_TRUE(QFile::exists(photo));
    EXPECT_TRUE(QFile::exists(bare));
    EXPECT_EQ(images.entryList(QDir::Files).size(), 2);
}

// Dots in folder names do not count, so "/a.b/photo" has no extension. "photo.tar.Gz" gives just
// ".Gz", with its case kept, and a name whose only dot comes first is taken as all extension.
TEST_F(ImagePickerDatasourceTest, ExtensionIsTakenFromTheLastDotOfTheName) {
    EXPECT_EQ(ImagePickerDatasourceImpl::extensionOf(QStringLiteral("/a.b/photo.tar.Gz")), QStringLiteral(".Gz"));
    EXPECT_EQ(ImagePickerDatasourceImpl::extensionOf(QStringLiteral("/a.b/photo")), QString());
    EXPECT_EQ(ImagePickerDatasourceImpl::extensionOf(QStringLiteral("/p/.hidden")), QStringLiteral(".hidden"));
}

// A save that fails part-way takes back the copies it made, and says why in the system's words.
TEST_F(ImagePickerDatasourceTest, AFailedCopyEndsTheSaveAndRemovesTheCopiesBeforeIt) {
    const QString first = picked(QStringLiteral("first.png"));
    const QString second = picked(QStringLiteral("second.jpg"));
    // Never written, and last in the list, so two copies have already been made when the third one
    // fails.
    const QString gone = QDir(pickedFolder).filePath(QStringLiteral("gone.png"));

    try {
        test::await(datasource->saveFilesToPermanentStorage({first, second, gone}));
        ADD_FAILURE() << "the save went through";
    } catch (const TovrinException& error) {
        // This is the POSIX wording for a missing file, passed on inside the exception's message.
        EXPECT_TRUE(error.message().contains(QStringLiteral("No such file or directory")))
            << error.message().toStdString();
    }

    // Hidden files are listed too, so a leftover working copy with a dot name would also be
    // noticed.
    EXPECT_TRUE(QDir(imagesFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QFile::exists(first));
    EXPECT_TRUE(QFile::exists(second));
}

// A stored file that a row names, in any project, is not deleted when asked to.
TEST_F(ImagePickerDatasourceTest, DeletingKeepsAFileARowStillNames) {
    const QStringList copies = test::await(datasource->saveFilesToPermanentStorage(
        {picked(QStringLiteral("named.jpg")), picked(QStringLiteral("free.jpg"))}));
    // The row holds a path relative to the storage folder, while the delete below is given
    // absolute ones. The file is kept only if both forms are understood to mean the same file.
    const QString named = QStringLiteral("images/") + QFileInfo(copies[0]).fileName();
    const DateTime at = DateTime::utc(2026);
    database->insert(db::ImagesCompanion::insert(test::paddedId(QStringLiteral("i")), named, at, at));

    test::await(datasource->deleteFilesFromPermanentStorage(copies));

    EXPECT_TRUE(QFile::exists(copies[0]));
    EXPECT_FALSE(QFile::exists(copies[1]));
}

// One call mixes an absolute path already removed, a relative path, a name that never existed and
// an ordinary absolute path. A missing file must not end the run, since the last one in the list
// still has to go.
TEST_F(ImagePickerDatasourceTest, DeletingSkipsFilesAlreadyGone) {
    const QStringList copies = test::await(
        datasource->saveFilesToPermanentStorage({picked(QStringLiteral("a.jpg")), picked(QStringLiteral("b.jpg"))}));
    ASSERT_TRUE(QFile::remove(copies[0]));
    const QString relative = QStringLiteral("images/") + QFileInfo(copies[1]).fileName();
    const QString third = test::await(datasource->saveFilesToPermanentStorage({picked(QStringLiteral("c.jpg"))}))[0];

    test::await(datasource->deleteFilesFromPermanentStorage(
        {copies[0], relative, QStringLiteral("images/never-there.jpg"), third}));

    EXPECT_TRUE(QDir(imagesFolder()).entryList(QDir::Files).isEmpty());
}

// Stored paths come from rows and peers: one that does not lead into the storage folder's images or
// attachments folder deletes nothing.
TEST_F(ImagePickerDatasourceTest, PathsOutsideTheStorageFolderAreNeverDeleted) {
    const QString outsideFolder = test::makeTestSubdir(QStringLiteral("outside"));
    const QString victim = QDir(outsideFolder).filePath(QStringLiteral("victim.jpg"));
    test::writeTextFile(victim, "keep");
    const QString beside = QDir(storageFolder).filePath(QStringLiteral("tovrin.db"));
    test::writeTextFile(beside, "keep");
    test::await(storage->getImagesDirectory());
    const QString kept = test::await(datasource->saveFilesToPermanentStorage({picked(QStringLiteral("kept.jpg"))}))[0];

    // The climbing paths reach the victim only when both test folders lie side by side: from
    // images, the first step up leads to the storage folder and the second leaves it. The kept
    // file is there for the last case, where refusing the folder must also spare what is in it.
    const QList<std::pair<const char*, QString>> hostile{
        {"absolute path elsewhere", victim},
        {"relative climb out", QStringLiteral("../outside/victim.jpg")},
        {"climb out of the images folder", QStringLiteral("images/../../outside/victim.jpg")},
        {"the storage folder's own file", beside},
        {"relative name of the storage folder's own file", QStringLiteral("tovrin.db")},
        {"the images folder itself", imagesFolder()},
    };
    // Each path gets a call of its own, so the label names the one that did harm.
    for (const auto& [label, path] : hostile) {
        test::await(datasource->deleteFilesFromPermanentStorage({path}));
        EXPECT_TRUE(QFile::exists(victim)) << label;
        EXPECT_TRUE(QFile::exists(beside)) << label;
        EXPECT_TRUE(QFile::exists(kept)) << label;
        EXPECT_TRUE(QFileInfo(imagesFolder()).isDir()) << label;
    }
}

// The one queued answer serves the first gallery call; the second finds none left and gives an
// empty list. The camera call opens no dialog, so two dialogs are recorded and not three.
TEST(DesktopImagePickerTest, GalleryOffersWhatTheValidatorAcceptsAndThereIsNoCamera) {
    auto desktop = std::make_shared<test::FakeDesktopServices>();
    DesktopImagePicker picker(desktop);
    desktop->answerNext(QStringList{QStringLiteral("/p/1.png"), QStringLiteral("/p/2.HEIC")});

    EXPECT_EQ(test::await(picker.pickMultiImage()),
              (QStringList{QStringLiteral("/p/1.png"), QStringLiteral("/p/2.HEIC")}));
    EXPECT_FALSE(test::await(picker.pickImageFromCamera(1920, 1920, 95)).has_value());
    EXPECT_TRUE(test::await(picker.pickMultiImage()).isEmpty());

    ASSERT_EQ(desktop->dialogs.size(), 2);
    const test::FakeDesktopServices::DialogCall& dialog = desktop->dialogs[0];
    EXPECT_EQ(dialog.kind, test::FakeDesktopServices::DialogKind::Images);
    EXPECT_EQ(dialog.title, QStringLiteral("addFromGallery"));
    // These are the extensions that the validator's own tests let through. The two lists have to
    // change together, or the dialog would offer files that are refused afterwards, or hide files
    // that would pass.
    EXPECT_EQ(dialog.filters,
              (QList<FileTypeFilter>{FileTypeFilter{
                  QStringLiteral("photos"),
                  {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("pdf"),
                   QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("webp")}}}));
}

} // namespace
} // namespace tovrin
