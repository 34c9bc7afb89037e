/*
 * Checks the removal of old database copies left by a reset, whose age is taken from the time in
 * their names. A table of folder contents drives the removal directly, with the current time
 * passed in, and compares both the returned names and the files left. A second test goes through
 * the startup run, which finds the data folder itself and reads the time from a clock.
 */
#include "core/infrastructure/database/migration/backup/reset_copy_cleanup.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin::db {
namespace {

constexpr qint64 kResetNow = 1772703667000; // 2026-03-05T09:41:07Z
// Milliseconds in a day. The LL keeps products in 64 bits: 30 days are 2,592,000,000 ms, more than
// a 32-bit int can hold.
constexpr qint64 kResetDay = 24LL * 60 * 60 * 1000;

QStringList resetFolderFiles(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Which reset copies a start removes: those older than 30 days with their side files, never the newest
// copy, and nothing that is not a reset copy.
TEST(ResetCopyCleanupTest, RemovesCopiesOlderThanThirtyDaysButNeverTheNewest) {
    struct Case {
        const char* name;
        QStringList files;
        QStringList removed;
    };
    const QString old40 = ResetCopyCleanup::fileName(kResetNow - 40 * kResetDay);
    const QString old31 = ResetCopyCleanup::fileName(kResetNow - 31 * kResetDay);
    // Exactly 30 days old, the last age that stays.
    const QString day30 = ResetCopyCleanup::fileName(kResetNow - 30 * kResetDay);
    const QString young = ResetCopyCleanup::fileName(kResetNow - 2 * kResetDay);
    // In the row "the newest stays however old" both copies are past the limit, but only the
    // 40-day one goes, and the 31-day one keeps its "-wal" as well. A side file without its copy
    // is judged by the time in its own name.
    const Case cases[] = {
        {"nothing there", {}, {}},
        {"only young copies", {young, day30}, {}},
        {"old copies with their side files go, the young one stays",
         {old40, old40 + QStringLiteral("-journal"), old40 + QStringLiteral("-wal"), old40 + QStringLiteral("-shm"),
          old31, young},
         {old31, old40, old40 + QStringLiteral("-journal"), old40 + QStringLiteral("-shm"),
          old40 + QStringLiteral("-wal")}},
        {"the newest stays however old", {old40, old31 + QStringLiteral("-wal"), old31}, {old40}},
        {"a lone old copy is the newest", {old40, old40 + QStringLiteral("-journal")}, {}},
        {"side files left of an old copy go too",
         {old40 + QStringLiteral("-wal"), young},
         {old40 + QStringLiteral("-wal")}},
        {"other files are never touched",
         {QStringLiteral("velk_db.sqlite"), QStringLiteral("velk_db.sqlite-journal"),
          QStringLiteral("velk_db_empty_1.sqlite"), QStringLiteral("velk_db_reset_.sqlite"),
          QStringLiteral("velk_db_reset_12x.sqlite"), QStringLiteral("velk_db_reset_1.sqlite.bak"),
          QStringLiteral("velk_db_reset_1.sqlite-wal2"), QStringLiteral("notes.txt"), young},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own folder, so files left by one row can't affect the next.
        const QString folder =
            test::makeTestSubdir(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        for (const QString& name : c.files) {
            test::writeTextFile(QDir(folder).filePath(name), name.toUtf8());
        }
        // Only the expected list is sorted. The returned one is compared as it comes, so its order
        // by name is part of the check.
        QStringList removed = c.removed;
        removed.sort();
        EXPECT_EQ(ResetCopyCleanup::removeOldCopies(folder, kResetNow), removed);
        // Derived from the expected removals, so a file that is reported but still there, or gone
        // but not reported, fails the row.
        QStringList left = c.files;
        for (const QString& name : c.removed) {
            left.removeAll(name);
        }
        left.sort();
        EXPECT_EQ(resetFolderFiles(folder), left);
    }
}

TEST(ResetCopyCleanupTest, TheStartupRunWorksInTheDataFolderByTheInjectedClock) {
    test::LogCapture capture;
    test::FakeWallClock clock;
    clock.setMilliseconds(kResetNow);
    const QString old = ResetCopyCleanup::fileName(kResetNow - 31 * kResetDay);
    const QString newer = ResetCopyCleanup::fileName(kResetNow - 29 * kResetDay);
    test::writeTextFile(test::testDir() + QLatin1Char('/') + old, "old");
    test::writeTextFile(test::testDir() + QLatin1Char('/') + newer, "newer");

    EXPECT_TRUE(ResetCopyCleanup::runStartupCleanup(clock));
    EXPECT_FALSE(QFileInfo::exists(test::testDir() + QLatin1Char('/') + old));
    EXPECT_TRUE(QFileInfo::exists(test::testDir() + QLatin1Char('/') + newer));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Deleted old reset copies")).size(), 1);

    // Two days on, the newer copy is past its 30 days but is the newest: it stays.
    clock.setMilliseconds(kResetNow + 2 * kResetDay);
    EXPECT_TRUE(ResetCopyCleanup::runStartupCleanup(clock));
    // Now 29 + 2 = 31 days old, and the only copy left since the first run removed the other.
    EXPECT_TRUE(QFileInfo::exists(test::testDir() + QLatin1Char('/') + newer));
}

} // namespace
} // namespace tovrin::db
