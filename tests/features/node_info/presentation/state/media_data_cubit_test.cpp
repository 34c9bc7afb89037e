/*
 * Checks how a node's photos are counted, stored, shared between media items and removed, down to
 * the files on disk. Photo files are placed in the stack's storage folder, media items name them
 * by relative path, and the holder or the service is then called and the stored items, states and
 * files are read back. A photo's row or file may go only when no other media item names it, and
 * several tests turn on that rule. The carousel test stands apart and only follows page changes.
 */
#include "features/node_info/nameplate_test_stack.h"
#include "features/node_info/presentation/state/nameplate_photos.h"
#include "features/node_info/presentation/state/nameplate_photos_carousel_cubit.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A 64-bit type, so that the byte sums built from it are 64-bit too; 150 * kMiB is 157,286,400.
constexpr qint64 kMiB = 1024 * 1024;

class MediaDataCubitTest : public ::testing::Test {
protected:
    // Adding media through the service needs a loaded user, so each test of this fixture starts
    // with one.
    MediaDataCubitTest() { nameplate.loadUser(); }

    test::NameplateTestStack nameplate;
};

TEST_F(MediaDataCubitTest, TheSizeLimitCountsOnlyStoredPhotosThatAreThere) {
    nameplate.storePhotoFile(QStringLiteral("big.jpg"), 150 * kMiB);
    // A file outside the storage folder is never counted, however the row names it.
    const QString outside = QDir(nameplate.storageFolder).filePath(QStringLiteral("../outside.jpg"));
    QFile outsideFile(outside);
    ASSERT_TRUE(outsideFile.open(QIODevice::WriteOnly));
    // Gives the file a real size of 30 MiB, so counting it by mistake would change the total.
    ASSERT_TRUE(outsideFile.resize(30 * kMiB));
    // Four paths, of which one counts: big.jpg is there, gone.jpg has no file, and the last two
    // name the same outside file, once by climbing out of the folder and once by its cleaned path.
    nameplate.storeMedia(QStringLiteral("m1"), {QStringLiteral("images/big.jpg"), QStringLiteral("images/gone.jpg"),
                                                QStringLiteral("../outside.jpg"), QDir::cleanPath(outside)});
    nameplate.loadPhotos();

    EXPECT_EQ(nameplate.media->totalImagesSizeBytes(), 150 * kMiB);
    struct Case {
        qint64 additional;
        bool exceeds;
    };
    // The limit itself is still allowed: 150 MiB stored plus 50 MiB is exactly 200 MiB and passes,
    // while one byte more is the first size that exceeds it.
    const QList<Case> cases{{40 * kMiB, false}, {50 * kMiB, false}, {50 * kMiB + 1, true}, {60 * kMiB, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(nameplate.media->wouldExceedSizeLimit(c.additional), c.exceeds) << c.additional;
    }
    // 150 MB stored and 40 MB more is still within 200 MB; over the limit only past 209,715,200 bytes.
    EXPECT_EQ(MediaDataCubit::kMaxTotalImagesBytes, 209715200);
}

TEST_F(MediaDataCubitTest, CreatingAddsOneMediaItemWithItsUserActionAndReloads) {
    // Has to exist before the call, since the log line checked below is written during it.
    test::LogCapture logs;
    test::await(nameplate.media->createData({QStringLiteral("images/a.jpg"), QStringLiteral("images/b.jpg")},
                                            QStringLiteral("Photos"), nameplate.stack.node, nameplate.stack.owner));
    test::drainEventLoop();

    const QList<MediaData> stored = nameplate.storedMedia();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().name(), QStringLiteral("Photos"));
    ASSERT_EQ(stored.first().images().size(), 2);
    EXPECT_EQ(stored.first().images().at(1).localPath(), QStringLiteral("images/b.jpg"));
    ASSERT_TRUE(nameplate.media->state().is<MediaDataLoaded>());
    EXPECT_EQ(nameplate.media->state().dataList().size(), 1);

    const QList<LogEntry> lines = logs.withMessage(QStringLiteral("Media created: \"Photos\""));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first().data,
              (Json{{"action", "create"},
                    {"entity", "media"},
                    {"details", Json{{"name", "Photos"}, {"nodeId", nameplate.stack.node}, {"imageCount", 2}}}}));
}

// Removing an image answers whether its row went: only then may its file go.
TEST_F(MediaDataCubitTest, RemovingAnImageStillHeldByAnotherMediaItemKeepsItsRow) {
    const MediaData original =
        nameplate.storeMedia(QStringLiteral("m1"), {QStringLiteral("images/a.jpg"), QStringLiteral("images/b.jpg")});
    // A copy of the media item holds the same images.
    MediaData::Changes changes;
    // Only the id is changed, so "m2" names the very same image objects as "m1" and each of them
    // is held twice.
    changes.id = test::paddedId(QStringLiteral("m2"));
    ASSERT_TRUE(test::await(nameplate.stack.nodeInfo->createMediaData(original.copyWith(changes))).isRight());
    const Image shared = original.images().first();

    // "m2" still holds the image here, so the call succeeds with an empty list: no row went, and
    // the file must stay.
    const FailureOr<QStringList> fromOriginal =
        test::await(nameplate.media->removeImagesFromMediaData({shared}, original.id(), nameplate.stack.node));
    ASSERT_TRUE(fromOriginal.isRight());
    EXPECT_TRUE(fromOriginal.right().isEmpty());

    // Now the last holder lets go of it, and the image's id comes back as the sign that its row is
    // gone.
    const FailureOr<QStringList> fromCopy = test::await(nameplate.media->removeImagesFromMediaData(
        {shared}, test::paddedId(QStringLiteral("m2")), nameplate.stack.node));
    ASSERT_TRUE(fromCopy.isRight());
    EXPECT_EQ(fromCopy.right(), QStringList{shared.id()});
}

TEST_F(MediaDataCubitTest, AddingMediaDataStoresThePickedCopiesAsRelativePathsForTheLoadedUser) {
    const QStringList copies{nameplate.storePhotoFile(QStringLiteral("01a.jpg"), 2048),
                             nameplate.storePhotoFile(QStringLiteral("01b.PNG"), 2048)};
    // Scripts the picker's answer with the two files just stored, so no real dialog or camera is
    // involved.
    nameplate.pickerStack.images->pickAnswers = {Right(copies)};
    test::await(nameplate.picker->pickImage(true));
    const FailureOr<QStringList> saved = test::await(nameplate.picker->saveTempFilesToPermanentStorage());
    ASSERT_TRUE(nameplate.picker->state().is<ImagePickerSaved>());
    ASSERT_EQ(saved, FailureOr<QStringList>(Right(copies)));

    test::await(nameplate.service->addMediaData(QStringLiteral("Fotos"), saved.right()));
    test::drainEventLoop();

    const QList<MediaData> stored = nameplate.storedMedia();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().name(), QStringLiteral("Fotos"));
    EXPECT_EQ(stored.first().userId(), nameplate.stack.owner);
    QStringList paths;
    for (const Image& image : stored.first().images()) {
        paths << image.localPath();
    }
    // The full paths handed in are stored relative to the storage folder. The upper-case extension
    // of 01b.PNG is kept, as a changed name might no longer find its file.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("images/01a.jpg"), QStringLiteral("images/01b.PNG")}));

    // The copies stay with the item that names them.
    EXPECT_TRUE(nameplate.pickerStack.images->deleted.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(copies.first()));

    // Without saved photos nothing is added.
    test::await(nameplate.service->addMediaData(QStringLiteral("Fotos"), {}));
    EXPECT_EQ(nameplate.storedMedia().size(), 1);
}

// Copies that no media item will name go at once, through the picker's delete, which keeps a file some
// row already names.
TEST(MediaDataAddingTest, CopiesNoMediaItemTakesAreDeletedAtOnce) {
    // Each case makes the add fail in its own way: without a user there is nobody to store the
    // item for, and without an open project the write fails.
    struct Case {
        const char* label;
        bool userLoaded;
        bool projectOpen;
    };
    const QList<Case> cases{{"no user loaded", false, true}, {"the media item cannot be written", true, false}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Built inside the loop, so each case has its own storage, user and list of deleted files.
        test::NameplateTestStack nameplate;
        if (c.userLoaded) {
            nameplate.loadUser();
        }
        const QString stem = QStringLiteral("case%1").arg(++index);
        const QString named = nameplate.storePhotoFile(stem + QStringLiteral("named.jpg"), 2048);
        // Stored while the project is still open. This row is what protects the file `named` from
        // the delete below.
        nameplate.storeMedia(stem, {QStringLiteral("images/") + QFileInfo(named).fileName()});
        const QString fresh = nameplate.storePhotoFile(stem + QStringLiteral("fresh.jpg"), 2048);
        // Closed only now, after the set-up above has been written.
        if (!c.projectOpen) {
            nameplate.stack.currentProject = std::nullopt;
        }

        test::await(nameplate.service->addMediaData(QStringLiteral("Fotos"), {fresh, named}));
        test::drainEventLoop();

        EXPECT_FALSE(QFileInfo::exists(fresh));
        EXPECT_TRUE(QFileInfo::exists(named));
        // The full list goes to the picker's delete in one call; that only `fresh` vanished from
        // disk shows that the choice is made inside that delete.
        EXPECT_EQ(nameplate.pickerStack.images->deleted, (QList<QStringList>{{fresh, named}}));
        // Opens the project again before reading back, where only the item from the set-up may be
        // found.
        nameplate.stack.currentProject = nameplate.stack.project;
        EXPECT_EQ(nameplate.storedMedia().size(), 1);
    }
}

TEST_F(MediaDataCubitTest, ThePhotosOfTheLoadedStateComeInOrderWithTheirMediaItem) {
    nameplate.storeMedia(QStringLiteral("m1"), {QStringLiteral("images/a.jpg"), QStringLiteral("images/b.jpg")}, 0);
    nameplate.storeMedia(QStringLiteral("m2"), {QStringLiteral("images/c.jpg")}, 1);
    // Before the load the state carries no media items, and the result is an empty list.
    EXPECT_TRUE(nameplatePhotos(nameplate.media->state(), [](const QString& p) { return p; }).isEmpty());
    nameplate.loadPhotos();

    // The second argument turns a stored path into the one to show; the prefix "/s/" stands in for
    // a storage folder.
    const QList<NameplatePhoto> photos =
        nameplatePhotos(nameplate.media->state(), [](const QString& p) { return QStringLiteral("/s/") + p; });
    ASSERT_EQ(photos.size(), 3);
    EXPECT_EQ(nameplatePhotoPaths(photos).size(), 3);
    QStringList media;
    for (const NameplatePhoto& photo : photos) {
        media << photo.mediaDataId;
    }
    // Compares the last 12 characters, the length of "images/c.jpg", so only the stored part of
    // the path counts. The photo of "m2" comes third, after the two of "m1".
    EXPECT_EQ(photos.at(2).path.right(12), QStringLiteral("images/c.jpg"));
    EXPECT_EQ(media.count(test::paddedId(QStringLiteral("m1"))), 2);
    EXPECT_EQ(photos.first().nodeId, nameplate.stack.node);
}

TEST(NameplatePhotosCarouselCubitTest, SetPageEmitsOnlyANewPage) {
    NameplatePhotosCarouselCubit carousel;
    int emitted = 0;
    QObject::connect(&carousel, &CubitBase::stateChanged, &carousel, [&] { ++emitted; });
    // The carousel starts on page 0, so this is no change and emits nothing.
    carousel.setPage(0);
    EXPECT_EQ(emitted, 0);
    carousel.setPage(2);
    carousel.setPage(2);
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(carousel.state().toString(), QStringLiteral("NameplatePhotosCarouselChanged(currentPage: 2)"));
    carousel.close();
    // A page set after the close is dropped without an error, and page 2 stays.
    carousel.setPage(3);
    EXPECT_EQ(carousel.currentPage(), 2);
}

} // namespace
} // namespace tovrin
