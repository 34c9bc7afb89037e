/*
 * Runs the image path migration against a real SQLite file and real image files in the test's own
 * folder, then checks the rows, the files on disk, the returned counters and the log. A test
 * writes files and matching rows, runs the migration once and compares the outcome. Together the
 * tests pin an order of steps: files are copied into the images folder, the rows are rewritten and
 * committed, and after that the old files are deleted. Two tests hook the connection's change
 * listener to inspect or disturb the disk between the commit and the deletion.
 */
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/image_path_migration.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/util/json.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tovrin::db {
namespace {

// The tests look these texts up in the captured log, so a change of wording in the migration has
// to be repeated here.
const QString kMigrationTag = QStringLiteral("DbMigration-v8");
const QString kStarting = QStringLiteral("Starting image path migration");
const QString kComplete = QStringLiteral("Image path migration complete");
const QString kCopyFailed = QStringLiteral("Failed to copy image file — keeping original path");
const QString kDeleteFailed = QStringLiteral("Failed to delete old image file after migration");

// The database file, the old files and the images folder are siblings under the test folder, so
// the database itself doesn't show up in listings of the images folder.
class ImagePathMigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_connection = std::make_unique<SqliteConnection>(test::testDir() + QStringLiteral("/tovrin.db"));
        m_connection->execute(QStringLiteral(
            "CREATE TABLE images (id TEXT NOT NULL, local_path TEXT NOT NULL, global_path TEXT NULL, created_at "
            "INTEGER NOT NULL, updated_at INTEGER NOT NULL, PRIMARY KEY (id))"));
    }

    // Left for the migration to create.
    QString images() const { return test::testDir() + QStringLiteral("/support/images"); }
    QString inImages(const QString& name) const { return images() + QLatin1Char('/') + name; }
    QString old(const QString& relative) const { return test::testDir() + QStringLiteral("/old/") + relative; }

    // Leaving out globalPath stores NULL. The fixed times 100 and 200 let a test notice a rewrite
    // that touches the timestamps.
    void addRow(const QString& id, const QString& localPath, const SqlValue& globalPath = {}) {
        m_connection->execute(QStringLiteral("INSERT INTO images (id, local_path, global_path, created_at, "
                                             "updated_at) VALUES (?, ?, ?, 100, 200)"),
                              {id, localPath, globalPath});
    }

    // The row must exist, since front() is taken without a check for an empty result.
    QString pathOf(const QString& id) {
        return m_connection->select(QStringLiteral("SELECT local_path FROM images WHERE id = ?"), {id})
            .front()
            .value(QStringLiteral("local_path"))
            .toText();
    }

    // Folders are listed too, so a stray directory would fail the comparison. QDir sorts by name
    // by default, so the expected lists must be in that order, with a-1.jpg ahead of a.jpg.
    QStringList filesInImages() const {
        return QDir(images()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }

    ImagePathMigrationResult run() { return ImagePathMigration(*m_connection, images()).run(); }

    // The result and the closing log line carry the same counters.
    void expectCounters(const ImagePathMigrationResult& result, int moved, int skipped, int failed, int updated) {
        // The counters are about rows, not files, and need not add up: a row whose path was
        // rewritten but whose old file had to stay counts as updated and not as moved.
        EXPECT_EQ(result.moved, moved);
        EXPECT_EQ(result.skipped, skipped);
        EXPECT_EQ(result.failed, failed);
        EXPECT_EQ(result.updated, updated);
        const auto lines = m_log.withMessage(kComplete);
        // Exactly one closing line is expected, so this helper suits a test that has run the
        // migration once. The assertion also guards the front() calls below.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines.front().level, LogLevel::info);
        EXPECT_EQ(lines.front().data,
                  Json({{"moved", moved}, {"skipped", skipped}, {"failed", failed}, {"updated", updated}}));
    }

    // Built before SetUp runs and, being declared first, destroyed after the connection.
    test::LogCapture m_log;
    std::unique_ptr<SqliteConnection> m_connection;
};

// The plain case: two files from different folders land side by side in the images folder, so
// old/sub/two.png becomes images/two.png and the subfolder is dropped.
TEST_F(ImagePathMigrationTest, MovesFilesIntoTheFolderAndRewritesOnlyTheirPaths) {
    test::writeTextFile(old(QStringLiteral("one.jpg")), "ONE");
    test::writeTextFile(old(QStringLiteral("sub/two.png")), "TWO");
    // One row with a global path and one without show that the rewrite leaves both a value and a
    // NULL alone.
    addRow(QStringLiteral("i1"), old(QStringLiteral("one.jpg")), QStringLiteral("https://example.org/one.jpg"));
    addRow(QStringLiteral("i2"), old(QStringLiteral("sub/two.png")));

    const ImagePathMigrationResult result = run();

    const auto rows = m_connection->select(
        QStringLiteral("SELECT id, local_path, global_path, created_at, updated_at FROM images ORDER BY id"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value(QStringLiteral("local_path")).toText(), inImages(QStringLiteral("one.jpg")));
    EXPECT_EQ(rows[0].value(QStringLiteral("global_path")).toText(), QStringLiteral("https://example.org/one.jpg"));
    EXPECT_EQ(rows[1].value(QStringLiteral("local_path")).toText(), inImages(QStringLiteral("two.png")));
    EXPECT_TRUE(rows[1].value(QStringLiteral("global_path")).isNull());
    for (const SqlRow& row : rows) {
        EXPECT_EQ(row.value(QStringLiteral("created_at")).toInteger(), 100);
        EXPECT_EQ(row.value(QStringLiteral("updated_at")).toInteger(), 200);
    }
    EXPECT_EQ(test::readFileBytes(inImages(QStringLiteral("one.jpg"))), "ONE");
    EXPECT_EQ(test::readFileBytes(inImages(QStringLiteral("two.png"))), "TWO");
    EXPECT_EQ(filesInImages(), (QStringList{QStringLiteral("one.jpg"), QStringLiteral("two.png")}));
    EXPECT_FALSE(QFileInfo::exists(old(QStringLiteral("one.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(old(QStringLiteral("sub/two.png"))));

    expectCounters(result, 2, 0, 0, 2);
    // The whole log is compared, so a successful move must not add a line of its own.
    EXPECT_EQ(m_log.messages(), (QStringList{kStarting, kComplete}));
    const LogEntry& start = m_log.entries().front();
    EXPECT_EQ(start.level, LogLevel::info);
    EXPECT_EQ(start.data, Json({{"count", 2}, {"targetDir", images()}}));
    for (const LogEntry& entry : m_log.entries()) {
        EXPECT_EQ(entry.category, LogCategory::crud);
        EXPECT_EQ(entry.tag, kMigrationTag);
    }
}

// Five rows take different routes. The file already inside stays, the one in images2 is moved, the
// one gone from its old place is found in the folder by name, and the lost and relative ones keep
// their paths.
TEST_F(ImagePathMigrationTest, KeepsTheRulesForPathsAlreadyMovedGoneOrRelative) {
    test::writeTextFile(inImages(QStringLiteral("kept.jpg")), "KEPT");
    test::writeTextFile(test::testDir() + QStringLiteral("/support/images2/sibling.jpg"), "SIBLING");
    // There is no old/gone.jpg, just this file of the same name in the images folder, so the row
    // can be pointed here without copying.
    test::writeTextFile(inImages(QStringLiteral("gone.jpg")), "MOVED EARLIER");
    addRow(QStringLiteral("inside"), inImages(QStringLiteral("kept.jpg")));
    // Shares the folder's name as a text prefix without lying inside it.
    addRow(QStringLiteral("sibling"), test::testDir() + QStringLiteral("/support/images2/sibling.jpg"));
    addRow(QStringLiteral("gone"), old(QStringLiteral("gone.jpg")));
    // Neither the old path nor the images folder has this file, so there is nothing to point the
    // row at.
    addRow(QStringLiteral("lost"), old(QStringLiteral("lost.jpg")));
    addRow(QStringLiteral("relative"), QStringLiteral("photos/relative.jpg"));

    const ImagePathMigrationResult result = run();

    EXPECT_EQ(pathOf(QStringLiteral("inside")), inImages(QStringLiteral("kept.jpg")));
    EXPECT_EQ(test::readFileBytes(inImages(QStringLiteral("kept.jpg"))), "KEPT");
    EXPECT_EQ(pathOf(QStringLiteral("sibling")), inImages(QStringLiteral("sibling.jpg")));
    EXPECT_EQ(test::readFileBytes(inImages(QStringLiteral("sibling.jpg"))), "SIBLING");
    EXPECT_FALSE(QFileInfo::exists(test::testDir() + QStringLiteral("/support/images2/sibling.jpg")));
    EXPECT_EQ(pathOf(QStringLiteral("gone")), inImages(QStringLiteral("gone.jpg")));
    EXPECT_EQ(test::readFileBytes(inImages(QStringLiteral("gone.jpg"))), "MOVED EARLIER");
    EXPECT_EQ(pathOf(QStringLiteral("lost")), old(QStringLiteral("lost.jpg")));
    EXPECT_EQ(pathOf(QStringLiteral("relative")), QStringLiteral("photos/relative.jpg"));
    EXPECT_EQ(filesInImages(),
              (QStringList{QStringLiteral("gone.jpg"), QStringLiteral("kept.jpg"), QStringLiteral("sibling.jpg")}));
    // Moved and updated are both 2, for sibling and gone; skipped is 3, for inside, lost and
    // relative.
    expectCounters(result, 2, 3, 0, 2);
    EXPECT_EQ(m_log.messages(), (QStringList{kStarting, kComplete}));
}

TEST_F(ImagePathMigrationTest, SameFileNameFromTwoFoldersKeepsBothPhotos) {
    test::writeTextFile(old(QStringLiteral("left/a.jpg")), "LEFT");
    test::writeTextFile(old(QStringLiteral("right/a.jpg")), "RIGHT!");
    addRow(QStringLiteral("left"), old(QStringLiteral("left/a.jpg")));
    addRow(QStringLiteral("right"), old(QStringLiteral("right/a.jpg")));

    const ImagePathMigrationResult result = run();

    const QString leftPath = pathOf(QStringLiteral("left"));
    const QString rightPath = pathOf(QStringLiteral("right"));
    // Which row gets the plain name is left open; what matters is that the paths differ and each
    // still leads to its own bytes.
    EXPECT_NE(leftPath, rightPath);
    EXPECT_EQ(test::readFileBytes(leftPath), "LEFT");
    EXPECT_EQ(test::readFileBytes(rightPath), "RIGHT!");
    // The number goes before the extension, so the second a.jpg becomes a-1.jpg and keeps its file
    // type.
    EXPECT_EQ(filesInImages(), (QStringList{QStringLiteral("a-1.jpg"), QStringLiteral("a.jpg")}));
    EXPECT_FALSE(QFileInfo::exists(old(QStringLiteral("left/a.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(old(QStringLiteral("right/a.jpg"))));
    expectCounters(result, 2, 0, 0, 2);
}

// A taken name has two outcomes. Different bytes under a.jpg push the new file to a-1.jpg, while
// equal bytes under b.jpg serve as the copy, so no b-1.jpg appears and the old file can still go.
TEST_F(ImagePathMigrationTest, AFileAlreadyInTheFolderIsReusedOnlyForTheSameBytes) {
    test::writeTextFile(inImages(QStringLiteral("a.jpg")), "SOMEONE ELSE");
    test::writeTextFile(inImages(QStringLiteral("b.jpg")), "SAME");
    test::writeTextFile(old(QStringLiteral("a.jpg")), "MINE");
    test::writeTextFile(old(QStringLiteral("b.jpg")), "SAME");
    addRow(QStringLiteral("a"), old(QStringLiteral("a.jpg")));
    addRow(QStringLiteral("b"), old(QStringLiteral("b.jpg")));

    const ImagePathMigrationResult result = run();

    EXPECT_EQ(test::readFileBytes(inImages(QStringLiteral("a.jpg"))), "SOMEONE ELSE");
    EXPECT_EQ(pathOf(QStringLiteral("a")), inImages(QStringLiteral("a-1.jpg")));
    EXPECT_EQ(test::readFileBytes(inImages(QStringLiteral("a-1.jpg"))), "MINE");
    EXPECT_EQ(pathOf(QStringLiteral("b")), inImages(QStringLiteral("b.jpg")));
    EXPECT_EQ(filesInImages(),
              (QStringList{QStringLiteral("a-1.jpg"), QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    EXPECT_FALSE(QFileInfo::exists(old(QStringLiteral("a.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(old(QStringLiteral("b.jpg"))));
    expectCounters(result, 2, 0, 0, 2);
}

TEST_F(ImagePathMigrationTest, RowsOfOneOldFileShareOneNewFile) {
    test::writeTextFile(old(QStringLiteral("shared.jpg")), "SHARED");
    addRow(QStringLiteral("first"), old(QStringLiteral("shared.jpg")));
    // The extra ./ makes the stored text differ from the first row's while naming the same file,
    // so comparing the raw strings would not show that the two rows share it.
    addRow(QStringLiteral("second"), old(QStringLiteral("./shared.jpg")));

    const ImagePathMigrationResult result = run();

    EXPECT_EQ(pathOf(QStringLiteral("first")), inImages(QStringLiteral("shared.jpg")));
    EXPECT_EQ(pathOf(QStringLiteral("second")), inImages(QStringLiteral("shared.jpg")));
    EXPECT_EQ(filesInImages(), QStringList{QStringLiteral("shared.jpg")});
    EXPECT_FALSE(QFileInfo::exists(old(QStringLiteral("shared.jpg"))));
    // Two rows are counted as moved although a single file was.
    expectCounters(result, 2, 0, 0, 2);
}

TEST_F(ImagePathMigrationTest, AFileThatCannotBeCopiedKeepsItsRow) {
    // A directory with an image's name exists but cannot be copied as a file, which forces the
    // failure without relying on file permissions.
    QDir().mkpath(old(QStringLiteral("folder.jpg")));
    test::writeTextFile(old(QStringLiteral("fine.jpg")), "FINE");
    addRow(QStringLiteral("broken"), old(QStringLiteral("folder.jpg")));
    addRow(QStringLiteral("fine"), old(QStringLiteral("fine.jpg")));

    const ImagePathMigrationResult result = run();

    EXPECT_EQ(pathOf(QStringLiteral("broken")), old(QStringLiteral("folder.jpg")));
    EXPECT_TRUE(QFileInfo(old(QStringLiteral("folder.jpg"))).isDir());
    EXPECT_EQ(pathOf(QStringLiteral("fine")), inImages(QStringLiteral("fine.jpg")));
    EXPECT_EQ(filesInImages(), QStringList{QStringLiteral("fine.jpg")});
    // The failure costs the broken row alone: fine is still moved and updated in the same run.
    expectCounters(result, 1, 0, 1, 1);

    const auto failures = m_log.withMessage(kCopyFailed);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.front().level, LogLevel::error);
    EXPECT_EQ(failures.front().tag, kMigrationTag);
    // The entry names the target that was intended, although no file was created there.
    EXPECT_EQ(failures.front().data, Json({{"imageId", "broken"},
                                           {"oldPath", old(QStringLiteral("folder.jpg"))},
                                           {"newPath", inImages(QStringLiteral("folder.jpg"))}}));
    ASSERT_TRUE(failures.front().exception.has_value());
    EXPECT_FALSE(failures.front().exception->isEmpty());
}

// A copy passes through a name ending in .part. For a.jpg the stale "HA" must not end up as the
// photo, and the .part file must be gone afterwards.
TEST_F(ImagePathMigrationTest, ALeftoverPartialCopyIsReplacedButAPhotoOfThatNameIsNot) {
    test::writeTextFile(inImages(QStringLiteral("a.jpg.part")), "HA");
    test::writeTextFile(old(QStringLiteral("a.jpg")), "WHOLE");
    addRow(QStringLiteral("a"), old(QStringLiteral("a.jpg")));
    // A row uses this one, so it is no leftover.
    test::writeTextFile(inImages(QStringLiteral("b.jpg.part")), "IN USE");
    test::writeTextFile(old(QStringLiteral("b.jpg")), "B");
    addRow(QStringLiteral("user"), inImages(QStringLiteral("b.jpg.part")));
    addRow(QStringLiteral("b"), old(QStringLiteral("b.jpg")));

    expectCounters(run(), 2, 1, 0, 2);

    EXPECT_EQ(test::readFileBytes(inImages(QStringLiteral("a.jpg"))), "WHOLE");
    EXPECT_EQ(test::readFileBytes(inImages(QStringLiteral("b.jpg.part"))), "IN USE");
    // The name b.jpg is free, but its .part name belongs to another row's photo, so the copy moves
    // on to b-1.jpg rather than overwrite it.
    EXPECT_EQ(pathOf(QStringLiteral("b")), inImages(QStringLiteral("b-1.jpg")));
    EXPECT_EQ(test::readFileBytes(inImages(QStringLiteral("b-1.jpg"))), "B");
    EXPECT_EQ(filesInImages(),
              (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b-1.jpg"), QStringLiteral("b.jpg.part")}));
}

TEST_F(ImagePathMigrationTest, OldFilesAreDeletedOnlyAfterTheRewriteCommits) {
    test::writeTextFile(old(QStringLiteral("a.jpg")), "A");
    addRow(QStringLiteral("a"), old(QStringLiteral("a.jpg")));
    bool committed = false;
    // Set after addRow, so the insert cannot trigger it and the call seen here comes from the
    // migration's own commit. At that point both the old file and its copy must exist.
    m_connection->setChangeListener([&](const QSet<QString>& tables) {
        committed = true;
        EXPECT_TRUE(tables.contains(QStringLiteral("images")));
        EXPECT_EQ(test::readFileBytes(old(QStringLiteral("a.jpg"))), "A");
        EXPECT_EQ(test::readFileBytes(inImages(QStringLiteral("a.jpg"))), "A");
    });

    expectCounters(run(), 1, 0, 0, 1);

    // Without this check the expectations inside the listener could pass by never having run.
    EXPECT_TRUE(committed);
    EXPECT_FALSE(QFileInfo::exists(old(QStringLiteral("a.jpg"))));
}

// The trigger aborts the UPDATE after the files were copied. Since deletion waits for the commit,
// the unchanged row still leads to an existing file.
TEST_F(ImagePathMigrationTest, AFailedRewriteLeavesRowsAndOldFilesAsTheyWere) {
    test::writeTextFile(old(QStringLiteral("a.jpg")), "A");
    addRow(QStringLiteral("a"), old(QStringLiteral("a.jpg")));
    m_connection->execute(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON images BEGIN SELECT RAISE(ABORT, 'read-only'); END"));

    EXPECT_THROW(run(), DatabaseException);

    EXPECT_EQ(pathOf(QStringLiteral("a")), old(QStringLiteral("a.jpg")));
    EXPECT_EQ(test::readFileBytes(old(QStringLiteral("a.jpg"))), "A");
    // The finished copy stays behind. It holds the same bytes as the old file, the case in which a
    // file already in the folder is reused.
    EXPECT_EQ(test::readFileBytes(inImages(QStringLiteral("a.jpg"))), "A");
    EXPECT_TRUE(m_log.withMessage(kComplete).isEmpty());
}

TEST_F(ImagePathMigrationTest, AnOldFileIsKeptUnlessItsCopyHoldsTheSameBytes) {
    test::writeTextFile(old(QStringLiteral("changed.jpg")), "ORIGINAL");
    test::writeTextFile(old(QStringLiteral("replaced.jpg")), "ORIGINAL");
    addRow(QStringLiteral("changed"), old(QStringLiteral("changed.jpg")));
    addRow(QStringLiteral("replaced"), old(QStringLiteral("replaced.jpg")));
    // Between the commit and the clean-up: one copy is altered, one old file turns into a folder.
    m_connection->setChangeListener([&](const QSet<QString>&) {
        test::writeTextFile(inImages(QStringLiteral("changed.jpg")), "EDITED");
        // The file has to go first, because a directory cannot be created under a name that a file
        // still holds.
        QFile::remove(old(QStringLiteral("replaced.jpg")));
        QDir().mkpath(old(QStringLiteral("replaced.jpg")));
    });

    const ImagePathMigrationResult result = run();

    // The commit has already happened, so both rows keep their new paths even though neither old
    // path was cleaned up.
    EXPECT_EQ(pathOf(QStringLiteral("changed")), inImages(QStringLiteral("changed.jpg")));
    EXPECT_EQ(test::readFileBytes(old(QStringLiteral("changed.jpg"))), "ORIGINAL");
    EXPECT_EQ(pathOf(QStringLiteral("replaced")), inImages(QStringLiteral("replaced.jpg")));
    EXPECT_TRUE(QFileInfo(old(QStringLiteral("replaced.jpg"))).isDir());
    // Updated is 2 and moved is 0, as neither old file was deleted. Failed stays 0 too: a clean-up
    // that does not go through is not counted there.
    expectCounters(result, 0, 0, 0, 2);

    // Only the old file that could not be checked is worth a warning.
    const auto warnings = m_log.withMessage(kDeleteFailed);
    // A single warning means that the edited copy, whose old file was kept because the bytes
    // differ, was passed over without one.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.front().level, LogLevel::warning);
    EXPECT_EQ(warnings.front().tag, kMigrationTag);
    EXPECT_EQ(warnings.front().data, Json({{"imageId", "replaced"}, {"oldPath", old(QStringLiteral("replaced.jpg"))}}));
    ASSERT_TRUE(warnings.front().exception.has_value());
}

} // namespace
} // namespace tovrin::db
