#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/test_ids.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// A storage folder with its images and attachments folders, the database whose rows name files in
// it, and the cleaner over both, attached as the database's releaser.
class StoredFileCleanerTest : public ::testing::Test {
protected:
    StoredFileCleanerTest() {
        test::await(storage->initialize());
        QDir().mkpath(base + QStringLiteral("/images"));
        QDir().mkpath(base + QStringLiteral("/attachments"));
        cleaner->attachToDatabase();
    }

    // A file under the storage folder, last modified `age` before the clock's now; its absolute path.
    QString file(const QString& relative, std::chrono::milliseconds age = 1h) const {
        const QString path = base + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::writeTextFile(path, "bytes");
        QFile touched(path);
        EXPECT_TRUE(touched.open(QIODevice::ReadWrite));
        EXPECT_TRUE(touched.setFileTime(QDateTime::fromMSecsSinceEpoch(wall->nowMilliseconds() - age.count(), Qt::UTC),
                                        QFileDevice::FileModificationTime));
        return path;
    }

    void imageRow(const QString& stem, const QString& storedPath) const {
        const DateTime at = DateTime::utc(2026);
        database->insert(db::ImagesCompanion::insert(test::paddedId(stem), storedPath, at, at));
    }
    void attachmentRow(const QString& stem, const QString& storedPath) const {
        database->insert(db::EventAttachmentsCompanion::insert(
            test::paddedId(stem), test::paddedId(QStringLiteral("e")), QStringLiteral("file"), storedPath,
            QFileInfo(storedPath).fileName(), DateTime::utc(2026)));
    }
    void deleteImageRow(const QString& stem) const {
        database->transaction([&] {
            database->deleteWhere(database->images(), db::Where::eq("id", test::paddedId(stem)));
            database->releaseStoredFilesAfterCommit({QStringLiteral("images/x.jpg")});
        });
    }

    test::LogCapture logs;
    QString base = test::testDir() + QStringLiteral("/storage/Tovrin");
    std::shared_ptr<test::MigratedDatabase> database = std::make_shared<test::MigratedDatabase>();
    std::shared_ptr<ImageStorageService> storage =
        std::make_shared<ImageStorageService>([folder = base]() -> QCoro::Task<QString> { co_return folder; });
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    std::shared_ptr<test::InlineIsolateRunner> runner = std::make_shared<test::InlineIsolateRunner>();
    std::shared_ptr<StoredFileCleaner> cleaner = std::make_shared<StoredFileCleaner>(database, storage, wall, runner);
};

// One file, named by rows of two projects in every form a row may hold it: it goes with the last of them.
TEST_F(StoredFileCleanerTest, AFileGoesOnlyWithTheLastRowThatNamesIt) {
    const QString photo = file(QStringLiteral("images/x.jpg"));
    imageRow(QStringLiteral("a"), QStringLiteral("images/x.jpg"));
    // A duplicated template's copy, written on another device with its separators.
    imageRow(QStringLiteral("b"), QStringLiteral("images\\x.jpg"));
    // A peer's row, under its own storage folder.
    imageRow(QStringLiteral("c"), QStringLiteral("C:/Users/someone/AppData/Tovrin/images/x.jpg"));
    // The storage folder's name repeated in front.
    imageRow(QStringLiteral("d"), QStringLiteral("Tovrin/images/x.jpg"));
    // Same name, another file: names nothing of ours.
    imageRow(QStringLiteral("f"), QStringLiteral("attachments/x.jpg"));

    for (const char* stem : {"a", "b", "c", "d"}) {
        SCOPED_TRACE(stem);
        EXPECT_TRUE(QFileInfo::exists(photo));
        deleteImageRow(QString::fromLatin1(stem));
    }
    EXPECT_FALSE(QFileInfo::exists(photo));
}

TEST_F(StoredFileCleanerTest, AnAttachmentRowKeepsAFileAnImageRowLetGo) {
    const QString shared = file(QStringLiteral("images/x.jpg"));
    imageRow(QStringLiteral("a"), QStringLiteral("images/x.jpg"));
    attachmentRow(QStringLiteral("t"), base + QStringLiteral("/images/x.jpg"));

    deleteImageRow(QStringLiteral("a"));
    EXPECT_TRUE(QFileInfo::exists(shared));

    const StoredFileCleaner::Release kept = cleaner->releaseUnreferenced({QStringLiteral("images/x.jpg")});
    EXPECT_TRUE(kept.removed.isEmpty());
    EXPECT_EQ(kept.named, 1);

    database->deleteWhere(database->eventAttachments(), db::Where::eq("id", test::paddedId(QStringLiteral("t"))));
    const StoredFileCleaner::Release freed = cleaner->releaseUnreferenced({QStringLiteral("images/x.jpg")});
    EXPECT_EQ(freed.removed, QStringList{shared});
    EXPECT_FALSE(QFileInfo::exists(shared));
}

// Files are freed only by a delete that stood: a rolled-back transaction, or savepoint, frees nothing.
TEST_F(StoredFileCleanerTest, OnlyACommittedDeleteFreesItsFiles) {
    const QString a = file(QStringLiteral("images/a.jpg"));
    const QString b = file(QStringLiteral("attachments/b.pdf"));
    const QString c = file(QStringLiteral("attachments/c.pdf"));

    EXPECT_THROW(database->transaction([&] {
        database->releaseStoredFilesAfterCommit({QStringLiteral("images/a.jpg")});
        throw std::runtime_error("the delete fails");
    }),
                 std::runtime_error);
    database->transaction([&] {
        EXPECT_THROW(database->transaction([&] {
            database->releaseStoredFilesAfterCommit({QStringLiteral("attachments/b.pdf")});
            throw std::runtime_error("the inner delete fails");
        }),
                     std::runtime_error);
        database->transaction([&] { database->releaseStoredFilesAfterCommit({QStringLiteral("attachments/c.pdf")}); });
        // Not yet: the outer transaction has not committed.
        EXPECT_TRUE(QFileInfo::exists(c));
    });

    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(b));
    EXPECT_FALSE(QFileInfo::exists(c));
}

// Asked from inside a transaction, whose deletes may still roll back, the cleaner deletes nothing.
TEST_F(StoredFileCleanerTest, NothingIsDeletedFromInsideAnOpenTransaction) {
    const QString a = file(QStringLiteral("images/a.jpg"));
    database->transaction([&] {
        const StoredFileCleaner::Release release = cleaner->releaseUnreferenced({QStringLiteral("images/a.jpg")});
        EXPECT_TRUE(release.removed.isEmpty());
    });
    EXPECT_TRUE(QFileInfo::exists(a));
}

// Stored paths come from rows and peers: nothing outside the images and attachments folders goes.
TEST_F(StoredFileCleanerTest, PathsOutsideTheStoredFoldersDeleteNothing) {
    const QString outside = test::makeTestSubdir(QStringLiteral("outside")) + QStringLiteral("/victim.jpg");
    test::writeTextFile(outside, "keep");
    const QString beside = file(QStringLiteral("velk_db.sqlite"));
    const QString images = base + QStringLiteral("/images");

    const StoredFileCleaner::Release release = cleaner->releaseUnreferenced(
        {outside, QStringLiteral("../../outside/victim.jpg"), QStringLiteral("images/../velk_db.sqlite"), beside,
         QStringLiteral("images"), images, QStringLiteral("images/never-there.jpg")});

    EXPECT_TRUE(release.removed.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(beside));
    EXPECT_TRUE(QFileInfo(images).isDir());
}

// The start-up sweep: a day-old file no row names goes (a discarded pick, a copy cut off by a kill);
// a fresh one, and every file a row of any project names, stay.
TEST_F(StoredFileCleanerTest, TheSweepRemovesDayOldFilesNoRowNames) {
    const QString oldOrphan = file(QStringLiteral("images/orphan.jpg"), 25h);
    const QString oldPartial = file(QStringLiteral("images/01hcut.jpg.Xa12bc"), 48h);
    const QString oldAttachment = file(QStringLiteral("attachments/left.pdf"), 30h);
    const QString deeper = file(QStringLiteral("images/a/b.png"), 25h);
    const QString fresh = file(QStringLiteral("images/fresh.jpg"), 23h);
    const QString namedImage = file(QStringLiteral("images/named.jpg"), 72h);
    const QString namedByPeer = file(QStringLiteral("attachments/report.pdf"), 72h);
    const QString outside = file(QStringLiteral("notes.txt"), 72h);
    imageRow(QStringLiteral("a"), QStringLiteral("images/named.jpg"));
    attachmentRow(QStringLiteral("t"), QStringLiteral("/home/peer/.local/share/Tovrin/attachments/report.pdf"));

    const StoredFileCleaner::SweepReport report = test::await(cleaner->sweepOrphans());

    EXPECT_FALSE(QFileInfo::exists(oldOrphan));
    EXPECT_FALSE(QFileInfo::exists(oldPartial));
    EXPECT_FALSE(QFileInfo::exists(oldAttachment));
    EXPECT_FALSE(QFileInfo::exists(deeper));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QFileInfo::exists(namedImage));
    EXPECT_TRUE(QFileInfo::exists(namedByPeer));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_EQ(report.listed, 7);
    EXPECT_EQ(report.old, 6);
    EXPECT_EQ(report.removed, 4);
    EXPECT_EQ(report.named, 2);
    // The listing ran on the background-worker runner.
    EXPECT_EQ(runner->jobsRun(), 1);
    const QList<LogEntry> lines = logs.withMessage(QStringLiteral("Stored file sweep finished"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front().data.value()["removed"], 4);
    EXPECT_EQ(lines.front().data.value()["named"], 2);
}

// One start looks at a bounded number of files; the ones past it wait for a later start.
TEST_F(StoredFileCleanerTest, OneSweepLooksAtABoundedNumberOfFiles) {
    const int extra = 5;
    for (int i = 0; i < StoredFileCleaner::kSweepLookLimit + extra; ++i) {
        file(QStringLiteral("images/%1.jpg").arg(i), 48h);
    }

    const StoredFileCleaner::SweepReport first = test::await(cleaner->sweepOrphans());

    EXPECT_EQ(first.lookedAt, StoredFileCleaner::kSweepLookLimit);
    EXPECT_EQ(first.removed, StoredFileCleaner::kSweepLookLimit);
    EXPECT_EQ(QDir(base + QStringLiteral("/images")).entryList(QDir::Files).size(), extra);
    const StoredFileCleaner::SweepReport second = test::await(cleaner->sweepOrphans());
    EXPECT_EQ(second.removed, extra);
}

} // namespace
} // namespace tovrin
