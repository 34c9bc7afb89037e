/*
 * Checks on real files in a temporary folder when a stored file is deleted along with the database
 * rows that name it. The fixture writes a small file, stores rows with its path through the
 * repositories, and lets a cleaner attached to the same database react to later deletes. The tests
 * then look at the disk: a file must go with the last row that names it, stay while another row
 * still does, and stay when the delete fails. Files and rows are created separately, so a test has
 * to set up both.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/database/duplication/duplication_context.h"
#include "core/infrastructure/database/extensions/project/project_duplication.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "features/node_info/node_info_repository_stack.h"
#include "support/event_loop_helpers.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::NodeInfoStack;
using test::paddedId;

// The node-details repositories over a storage folder whose files the rows name, with the stored-file
// cleaner attached to the database as the application attaches it.
class NodeInfoStoredFilesTest : public ::testing::Test {
protected:
    NodeInfoStoredFilesTest() {
        // Both steps finish before a test body runs, so deletes made by the tests happen with the
        // storage initialized and the cleaner attached.
        test::await(storage->initialize());
        cleaner->attachToDatabase();
    }

    // A file under the storage folder; its absolute path.
    QString storedFile(const QString& relative) const {
        // The folders between the storage root and the file are created first, because opening a
        // file for writing does not create missing parent folders.
        const QString path = QDir(folder).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::writeTextFile(path, "bytes");
        return path;
    }

    MediaData storeMedia(const QString& stem, const QString& nodeId, const QString& imageStem,
                         const QString& storedPath) {
        const DateTime at = NodeInfoStack::kSeedTime;
        const MediaData item(paddedId(stem), stack.owner, nodeId, QStringLiteral("Photos"), at, at,
                             {Image(paddedId(imageStem), storedPath, std::nullopt, at, at)});
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(test::await(stack.nodeInfo->createMediaData(item)).isRight());
        return item;
    }

    // A failed load comes back as an empty list, so a caller should check the size before it takes
    // first().
    QList<MediaData> mediaOf(const QString& nodeId) {
        const auto items = test::await(stack.nodeInfo->getMediaDataListByNodeId(nodeId));
        return items.isRight() ? items.right() : QList<MediaData>();
    }

    Event storeEvent(const QString& stem) {
        const Event event = stack.event(stem);
        EXPECT_TRUE(test::await(stack.events->createEvent(event)).isRight());
        return event;
    }

    // Takes the path exactly as the row should hold it, relative or absolute; the file name is cut
    // from its last part. The size 5 matches the five characters storedFile writes.
    void attach(const QString& stem, const QString& eventStem, const QString& storedPath) {
        const EventAttachment attachment(paddedId(stem), paddedId(eventStem), EventAttachmentType::file, storedPath,
                                         QFileInfo(storedPath).fileName(), 5, NodeInfoStack::kNow);
        EXPECT_TRUE(test::await(stack.events->addAttachment(attachment)).isRight());
    }

    test::LogCapture logs;
    test::NodeInfoRepositoryStack stack;
    // Declared before storage, whose lambda copies this path when it is constructed. Members are
    // initialized in declaration order, so moving it below would copy an unconstructed string.
    QString folder = test::makeTestSubdir(QStringLiteral("storage"));
    std::shared_ptr<ImageStorageService> storage =
        std::make_shared<ImageStorageService>([path = folder]() -> QCoro::Task<QString> { co_return path; });
    // Needs the database and clock of stack as well as storage, so it has to stay below both.
    std::shared_ptr<StoredFileCleaner> cleaner = std::make_shared<StoredFileCleaner>(
        stack.database, storage, stack.wall, std::make_shared<test::InlineIsolateRunner>());
};

// A template copied with its photos: both copies' image rows name the one file. Deleting the photo in
// the original leaves the copy's photo whole; deleting it in the copy too frees the file.
TEST_F(NodeInfoStoredFilesTest, APhotoDeletedInTheOriginalTemplateStaysForItsCopy) {
    const QString photo = storedFile(QStringLiteral("images/pump.jpg"));
    const MediaData original =
        storeMedia(QStringLiteral("m"), stack.node, QStringLiteral("i"), QStringLiteral("images/pump.jpg"));
    // The context is kept after the copy because it knows which new id each source id received;
    // the test uses it to find the copied node.
    db::DuplicationContext context(stack.ids, std::make_shared<HlcClock>(stack.wall), stack.owner);
    const QString copyProject =
        db::ProjectDuplication(*stack.database)
            .duplicateProjectWithDependencies(context, QStringLiteral("Plant (Copy 1)"), stack.project);
    ASSERT_FALSE(copyProject.isEmpty());
    const QString copyNode = *context.getMappedId(stack.node);
    const QList<MediaData> copies = mediaOf(copyNode);
    ASSERT_EQ(copies.size(), 1);
    ASSERT_EQ(copies.first().images().size(), 1);
    const Image copiedImage = copies.first().images().first();
    // The copy has an image row of its own, so removing the original's image by id leaves the
    // copy's row in place.
    EXPECT_NE(copiedImage.id(), original.images().first().id());

    ASSERT_TRUE(test::await(stack.nodeInfo->removeImagesFromMediaData(original.images(), original.id())).isRight());

    EXPECT_TRUE(mediaOf(stack.node).first().images().isEmpty());
    // One row, the copy's, still names the file at this point.
    EXPECT_TRUE(QFileInfo::exists(photo));
    // The copy's tile still finds its photo.
    EXPECT_EQ(storage->resolveStoredPath(mediaOf(copyNode).first().images().first().localPath()), photo);

    // This removes the last row naming the photo, so the file has to go now.
    ASSERT_TRUE(test::await(stack.nodeInfo->removeImagesFromMediaData({copiedImage}, copies.first().id())).isRight());

    EXPECT_FALSE(QFileInfo::exists(photo));
}

// Deleting an event takes its files along, except one that another row (another event's attachment,
// a photo) still names.
TEST_F(NodeInfoStoredFilesTest, DeletingAnEventFreesItsFilesUnlessAnotherRowNamesThem) {
    struct Case {
        const char* label;
        bool sharedWithAnotherEvent;
    };
    // Both cases run in one database and folder. The suffix keeps their ids and files apart: the
    // first uses event "en" and report-n.pdf, the second "es" and report-s.pdf.
    for (const Case& c : {Case{"no other row", false}, Case{"one file named by another event", true}}) {
        SCOPED_TRACE(c.label);
        const QString suffix = c.sharedWithAnotherEvent ? QStringLiteral("s") : QStringLiteral("n");
        const QString report = storedFile(QStringLiteral("attachments/report-") + suffix + QStringLiteral(".pdf"));
        const QString shot = storedFile(QStringLiteral("images/shot-") + suffix + QStringLiteral(".jpg"));
        storeEvent(QStringLiteral("e") + suffix);
        attach(QStringLiteral("a1") + suffix, QStringLiteral("e") + suffix, storage->toRelativePath(report));
        attach(QStringLiteral("a2") + suffix, QStringLiteral("e") + suffix, storage->toRelativePath(shot));
        if (c.sharedWithAnotherEvent) {
            storeEvent(QStringLiteral("o") + suffix);
            // The other event stores the absolute path while the deleted one stored the path made
            // relative. The file survives only if both spellings are taken as the same file.
            attach(QStringLiteral("b") + suffix, QStringLiteral("o") + suffix, shot);
        }

        ASSERT_TRUE(test::await(stack.events->deleteEvent(paddedId(QStringLiteral("e") + suffix))).isRight());

        EXPECT_FALSE(QFileInfo::exists(report));
        // The image is expected to exist exactly when the second event names it; the report has a
        // single row in both cases and goes each time.
        EXPECT_EQ(QFileInfo::exists(shot), c.sharedWithAnotherEvent);
    }
}

// Removing one attachment has to free its file just as deleting the whole event does, here with
// the event itself left in place.
TEST_F(NodeInfoStoredFilesTest, RemovingAnAttachmentFreesItsFile) {
    const QString report = storedFile(QStringLiteral("attachments/report.pdf"));
    storeEvent(QStringLiteral("e"));
    attach(QStringLiteral("a"), QStringLiteral("e"), QStringLiteral("attachments/report.pdf"));

    ASSERT_TRUE(test::await(stack.events->removeAttachment(paddedId(QStringLiteral("a")))).isRight());

    EXPECT_FALSE(QFileInfo::exists(report));
}

// A delete that fails changes no row, so every file stays.
TEST_F(NodeInfoStoredFilesTest, AFailedDeleteKeepsItsFiles) {
    const QString report = storedFile(QStringLiteral("attachments/report.pdf"));
    const QString photo = storedFile(QStringLiteral("images/pump.jpg"));
    storeEvent(QStringLiteral("e"));
    attach(QStringLiteral("a"), QStringLiteral("e"), QStringLiteral("attachments/report.pdf"));
    const MediaData media =
        storeMedia(QStringLiteral("m"), stack.node, QStringLiteral("i"), QStringLiteral("images/pump.jpg"));
    // Without an open project nothing can be recorded, so every write rolls back.
    stack.currentProject = std::nullopt;

    // All three ways of dropping a file reference used in these tests are tried, and each must
    // report a failure before the disk is checked.
    EXPECT_TRUE(test::await(stack.events->deleteEvent(paddedId(QStringLiteral("e")))).isLeft());
    EXPECT_TRUE(test::await(stack.events->removeAttachment(paddedId(QStringLiteral("a")))).isLeft());
    EXPECT_TRUE(test::await(stack.nodeInfo->removeImagesFromMediaData(media.images(), media.id())).isLeft());

    EXPECT_TRUE(QFileInfo::exists(report));
    EXPECT_TRUE(QFileInfo::exists(photo));
}

} // namespace
} // namespace tovrin
