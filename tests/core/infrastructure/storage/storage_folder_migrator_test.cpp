/*
 * Exercises moving the files under "images" and "attachments" from one root folder to another,
 * checking both the disk and the returned result. Copying comes first and the sources are deleted
 * only after every copy has succeeded, so a failure or a cancel can still be undone by deleting
 * the copies. copyFiles stops before the deletion and hands back a result that undoCopies accepts,
 * while migrate does the whole sequence. Several tests wrap the default copy function to count
 * calls, move the fake clock, throw or set the cancel flag at a chosen file.
 */
#include "core/infrastructure/storage/storage_folder_migrator.h"
#include "core/util/isolate_runner.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tovrin {
namespace {

using Reports = QList<QPair<int, int>>;

// m_clock is declared before m_logs because the log capture is built with it. The same clock goes
// to the migrators, so time-based progress reports depend on a test moving it.
class StorageFolderMigratorTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeWallClock> m_clock = std::make_shared<test::FakeWallClock>();
    test::LogCapture m_logs{m_clock};
    QString m_from = test::makeTestSubdir(QStringLiteral("from"));
    QString m_to = test::makeTestSubdir(QStringLiteral("to"));

    // Creates missing parent folders first, so tests can name nested paths directly. The default
    // content is one byte, which makes byte totals equal to file counts.
    void writeFile(const QString& root, const QString& relative, const QByteArray& content = "x") {
        const QString path = QDir(root).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::writeTextFile(path, content);
    }
    bool exists(const QString& root, const QString& relative) const {
        return QFileInfo::exists(QDir(root).filePath(relative));
    }
};

TEST_F(StorageFolderMigratorTest, InventoryCountsFilesUnderBothSubfoldersOnly) {
    writeFile(m_from, QStringLiteral("images/a.jpg"), QByteArray(1000, 'a'));
    writeFile(m_from, QStringLiteral("images/deep/b.jpg"), QByteArray(536, 'b'));
    writeFile(m_from, QStringLiteral("attachments/c.pdf"), QByteArray(10, 'c'));
    // Sits directly in the root, outside both subfolders, so its 5000 bytes must not be counted.
    writeFile(m_from, QStringLiteral("velk_db.sqlite"), QByteArray(5000, 'd'));
    QDir().mkpath(QDir(m_from).filePath(QStringLiteral("images/empty")));
    StorageFolderMigrator migrator(m_clock);
    const FolderInventory inventory = test::await(migrator.inventory(m_from));
    // Nested files count and empty folders do not: a.jpg, b.jpg and c.pdf give 3 files and 1000 +
    // 536 + 10 = 1546 bytes.
    EXPECT_EQ(inventory, (FolderInventory{3, 1546}));
    // Neither subfolder exists in m_to; that counts as an empty inventory and not as an error.
    EXPECT_EQ(test::await(migrator.inventory(m_to)), FolderInventory{});
}

TEST_F(StorageFolderMigratorTest, MovesTwelveFilesReportingProgressAndKeepingSubPaths) {
    for (int i = 0; i < 8; ++i) {
        writeFile(m_from, QStringLiteral("images/a/%1.jpg").arg(i));
    }
    for (int i = 0; i < 4; ++i) {
        writeFile(m_from, QStringLiteral("attachments/%1.pdf").arg(i));
    }
    StorageFolderMigrator migrator(m_clock);
    Reports reports;
    QList<QPair<qint64, qint64>> bytes;
    const MigrationResult result =
        test::await(migrator.migrate(m_from, m_to, [&](int copied, int total, qint64 done, qint64 all) {
            reports.append({copied, total});
            bytes.append({done, all});
        }));
    // One report comes before the first copy, one after every fifth file and one at the end. The
    // clock stands still, so no report here is due to elapsed time.
    EXPECT_EQ(reports, (Reports{{0, 12}, {5, 12}, {10, 12}, {12, 12}}));
    // Files of one byte make the byte figures match the file counts above.
    EXPECT_EQ(bytes, (QList<QPair<qint64, qint64>>{{0, 12}, {5, 12}, {10, 12}, {12, 12}}));
    EXPECT_EQ(result.filesMoved, 12);
    EXPECT_EQ(result.filesFailed, 0);
    EXPECT_TRUE(result.errors.isEmpty());
    EXPECT_TRUE(exists(m_to, QStringLiteral("images/a/7.jpg")));
    EXPECT_TRUE(exists(m_to, QStringLiteral("attachments/3.pdf")));
    EXPECT_FALSE(exists(m_from, QStringLiteral("images/a/7.jpg")));
    // "images" still holds its emptied subfolder "a"; "attachments" is empty and goes.
    EXPECT_TRUE(exists(m_from, QStringLiteral("images/a")));
    EXPECT_FALSE(exists(m_from, QStringLiteral("attachments")));
}

TEST_F(StorageFolderMigratorTest, ReportsAFileThatEndsOneHundredMillisecondsAfterTheLastReport) {
    for (int i = 0; i < 3; ++i) {
        writeFile(m_from, QStringLiteral("images/%1.jpg").arg(i));
    }
    int copies = 0;
    StorageFolderMigrator migrator(m_clock, [&](const QString& source, const QString& destination) {
        StorageFolderMigrator::defaultCopyFile()(source, destination);
        // The clock moves after the second file is written but before control returns to the
        // migrator, so the 100 ms have passed when it decides whether to report.
        if (++copies == 2) {
            m_clock->advance(std::chrono::milliseconds(100));
        }
    });
    Reports reports;
    test::await(migrator.copyFiles(m_from, m_to, [&](int copied, int total, qint64, qint64) {
        reports.append({copied, total});
    }));
    // Three files never reach the fifth-file report, so {2, 3} can come only from the elapsed
    // time. Exactly 100 ms is enough, which fixes the limit as inclusive.
    EXPECT_EQ(reports, (Reports{{0, 3}, {2, 3}, {3, 3}}));
}

TEST_F(StorageFolderMigratorTest, AFailedFourthCopyUndoesTheCopiesAndKeepsEverySource) {
    for (int i = 0; i < 6; ++i) {
        writeFile(m_from, QStringLiteral("images/%1.jpg").arg(i));
    }
    int copies = 0;
    StorageFolderMigrator migrator(m_clock, [&](const QString& source, const QString& destination) {
        // Throws before anything is written, so the fourth file leaves no copy and the undo has
        // the three earlier ones to delete.
        if (++copies == 4) {
            throw std::runtime_error("disk full");
        }
        StorageFolderMigrator::defaultCopyFile()(source, destination);
    });
    const MigrationResult result = test::await(migrator.migrate(m_from, m_to, {}));
    // Three files were copied before the failure, but a rolled-back run counts none as moved. The
    // single failure is the file that threw, and its error text ends with the exception's message.
    EXPECT_EQ(result.filesMoved, 0);
    EXPECT_EQ(result.filesFailed, 1);
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors.first().endsWith(QStringLiteral(": disk full")));
    // The filter looks at files alone, so an empty "images" folder may remain in the target after
    // the undo.
    EXPECT_TRUE(QDir(QDir(m_to).filePath(QStringLiteral("images"))).isEmpty(QDir::Files));
    EXPECT_EQ(QDir(QDir(m_from).filePath(QStringLiteral("images"))).entryList(QDir::Files).size(), 6);
    EXPECT_EQ(m_logs.withMessage(QStringLiteral("Copy failed during migration — rolling back")).size(), 1);
}

TEST_F(StorageFolderMigratorTest, CopyFilesKeepsSourcesUntilRemovedAndUndoDeletesOnlyCopies) {
    writeFile(m_from, QStringLiteral("images/a.jpg"));
    writeFile(m_from, QStringLiteral("attachments/b.pdf"));
    StorageFolderMigrator migrator(m_clock);
    const MigrationResult result = test::await(migrator.copyFiles(m_from, m_to, {}));
    // filesMoved counts the copies made, although the sources are still in place at this point.
    EXPECT_EQ(result.filesMoved, 2);
    EXPECT_TRUE(exists(m_from, QStringLiteral("images/a.jpg")));
    EXPECT_TRUE(exists(m_to, QStringLiteral("images/a.jpg")));
    // The undo works from the result of copyFiles, so the caller must keep that result until it
    // has decided between undoing and removing the sources.
    migrator.undoCopies(result);
    EXPECT_TRUE(exists(m_from, QStringLiteral("images/a.jpg")));
    EXPECT_TRUE(exists(m_from, QStringLiteral("attachments/b.pdf")));
    EXPECT_FALSE(exists(m_to, QStringLiteral("images/a.jpg")));
    EXPECT_FALSE(exists(m_to, QStringLiteral("attachments/b.pdf")));
}

TEST_F(StorageFolderMigratorTest, SameFolderOrEmptyFolderMovesNothing) {
    writeFile(m_from, QStringLiteral("images/a.jpg"));
    StorageFolderMigrator migrator(m_clock);
    Reports reports;
    const auto onProgress = [&](int copied, int total, qint64, qint64) { reports.append({copied, total}); };
    // "/." names the same folder in different text, so comparing the raw strings would not be
    // enough. Treating it as another folder could end with the sources deleted. The run stops
    // before any progress report.
    EXPECT_EQ(test::await(migrator.migrate(m_from, m_from + QStringLiteral("/."), onProgress)), MigrationResult{});
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(test::await(migrator.migrate(m_to, m_from, onProgress)), MigrationResult{});
    // Here m_to is the source and has no files. Unlike the same-folder case, this run does report
    // once, with zero of zero.
    EXPECT_EQ(reports, (Reports{{0, 0}}));
}

} // namespace
} // namespace tovrin

namespace tovrin {
namespace {

// The target folder may already hold files of the same names (a folder used before): they are never
// overwritten, and an undo never deletes them.
TEST_F(StorageFolderMigratorTest, FilesAlreadyInTheTargetAreNeitherOverwrittenNorUndone) {
    // Two kinds of clash are set up: same.jpg has equal bytes on both sides, while z-other.jpg has
    // different content under the same name.
    writeFile(m_from, QStringLiteral("images/same.jpg"), "same bytes");
    writeFile(m_to, QStringLiteral("images/same.jpg"), "same bytes");
    writeFile(m_from, QStringLiteral("images/z-other.jpg"), "new photo");
    writeFile(m_to, QStringLiteral("images/z-other.jpg"), "the user's own photo");
    StorageFolderMigrator migrator(m_clock);
    const MigrationResult failed = test::await(migrator.migrate(m_from, m_to, {}));
    // Different content under an existing name fails the whole run, so the sources stay, same.jpg
    // included.
    EXPECT_TRUE(failed.failed());
    EXPECT_EQ(test::readFileBytes(QDir(m_to).filePath(QStringLiteral("images/z-other.jpg"))),
              QByteArray("the user's own photo"));
    // The undo must delete only what this run wrote. This file was in the target beforehand, so it
    // has to survive the rollback.
    EXPECT_EQ(test::readFileBytes(QDir(m_to).filePath(QStringLiteral("images/same.jpg"))), QByteArray("same bytes"));
    EXPECT_TRUE(exists(m_from, QStringLiteral("images/same.jpg")));
    EXPECT_TRUE(exists(m_from, QStringLiteral("images/z-other.jpg")));

    // With only identical files in the way the move goes through and the target keeps its copy.
    QFile::remove(QDir(m_from).filePath(QStringLiteral("images/z-other.jpg")));
    // The differing file is gone from the source only; the target keeps its own photo, which no
    // longer clashes with anything.
    const MigrationResult moved = test::await(migrator.migrate(m_from, m_to, {}));
    EXPECT_FALSE(moved.failed());
    EXPECT_EQ(test::readFileBytes(QDir(m_to).filePath(QStringLiteral("images/same.jpg"))), QByteArray("same bytes"));
    // Equal bytes already in the target count as moved, so the source can be deleted without a
    // copy being written.
    EXPECT_FALSE(exists(m_from, QStringLiteral("images/same.jpg")));
}

TEST_F(StorageFolderMigratorTest, ACancelledCopyDeletesItsCopiesAndKeepsEverySource) {
    for (int i = 0; i < 5; ++i) {
        writeFile(m_from, QStringLiteral("images/%1.jpg").arg(i));
    }
    // Shared with the migrator and atomic, so it can be set while a copy is in progress, from
    // another thread if need be.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    int copies = 0;
    StorageFolderMigrator migrator(m_clock, [&](const QString& source, const QString& destination) {
        StorageFolderMigrator::defaultCopyFile()(source, destination);
        if (++copies == 2) {
            cancel->store(true); // the user presses Cancel while the second file copies
        }
    });
    const MigrationResult result = test::await(migrator.copyFiles(m_from, m_to, {}, cancel));
    EXPECT_TRUE(result.cancelled);
    // Cancelling is a separate outcome from failing, so callers have to check both flags.
    EXPECT_FALSE(result.failed());
    // The copies are already deleted, so the result lists none and there is nothing left to undo.
    EXPECT_TRUE(result.copies.isEmpty());
    // The second file was finished before the flag was noticed, and the third was not started. Two
    // copies therefore had to be deleted.
    EXPECT_EQ(copies, 2);
    EXPECT_TRUE(QDir(QDir(m_to).filePath(QStringLiteral("images"))).isEmpty(QDir::Files));
    EXPECT_EQ(QDir(QDir(m_from).filePath(QStringLiteral("images"))).entryList(QDir::Files).size(), 5);
}

// With the application's runner every copy runs on a worker while the event loop keeps turning.
TEST_F(StorageFolderMigratorTest, WithARunnerTheCopiesRunOffTheEventLoop) {
    for (int i = 0; i < 3; ++i) {
        writeFile(m_from, QStringLiteral("attachments/%1.pdf").arg(i), QByteArray(100 * (i + 1), 'p'));
    }
    const auto loopThread = QThread::currentThread();
    // Atomic because the copy function may run on another thread. Counting there and checking
    // after the await keeps the assertion on the test's own thread.
    std::atomic_int onLoop{0};
    StorageFolderMigrator migrator(
        m_clock,
        [&](const QString& source, const QString& destination) {
            if (QThread::currentThread() == loopThread) {
                ++onLoop;
            }
            StorageFolderMigrator::defaultCopyFile()(source, destination);
        },
        std::make_shared<IsolateRunner>());
    qint64 lastBytes = 0;
    const MigrationResult result =
        test::await(migrator.migrate(m_from, m_to, [&](int, int, qint64 done, qint64) { lastBytes = done; }));
    EXPECT_EQ(result.filesMoved, 3);
    EXPECT_EQ(onLoop.load(), 0);
    // Each report overwrites lastBytes, so this is the final one: 100 + 200 + 300 = 600 bytes.
    EXPECT_EQ(lastBytes, 600);
    EXPECT_TRUE(exists(m_to, QStringLiteral("attachments/2.pdf")));
}

} // namespace
} // namespace tovrin
