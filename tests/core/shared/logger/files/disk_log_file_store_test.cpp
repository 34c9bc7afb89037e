/*
 * Checks a log file store against real files in a temporary folder: which files it lists, what it
 * agrees to delete and what its retention removes. The fixture makes files with a chosen size and
 * modification time and gives the store a fake clock, so ages are exact. Tests fill the folder
 * first, then compare what the store returns with what is left on disk.
 */
#include "core/shared/logger/files/disk_log_file_store.h"
#include "core/shared/logger/files/log_file_name_builder.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

class DiskLogFileStoreTest : public ::testing::Test {
protected:
    void SetUp() override { clock->set(DateTime::local(2026, 3, 5, 9, 41, 7)); }

    // A file of the given size (sparse) last modified at the given time, exact to the microsecond.
    QString makeFile(const QString& name, const DateTime& modified, qint64 size = 10) {
        const QString path = logFilePath(folder, name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        file.close();
        const auto since = std::chrono::microseconds(modified.microsecondsSinceEpoch());
        const auto time = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::microseconds>(since));
        // Set last, after the file is closed, since writing or resizing it would move the
        // modification time again.
        std::filesystem::last_write_time(QFileInfo(path).filesystemFilePath(), time);
        return path;
    }

    QStringList names(const QList<LogFileMetadata>& files) const {
        QStringList out;
        for (const auto& file : files) {
            out << file.name;
        }
        return out;
    }

    // Members are initialised in declaration order, so clock and folder must stay above the store
    // built from them. The store shares the clock object, so SetUp can set the time afterwards.
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    QString folder = test::makeTestSubdir(QStringLiteral("diagnostic_logs"));
    DiskLogFileStore store{folder, clock};
};

TEST_F(DiskLogFileStoreTest, PolicyHoldsTheFixedLimits) {
    EXPECT_EQ(store.policy().maxFileCount, 70);
    EXPECT_EQ(store.policy().maxAge, std::chrono::hours(24 * 7));
    // 200 MiB: 200 * 1024 * 1024 = 209,715,200 bytes.
    EXPECT_EQ(store.policy().maxTotalBytes, 209'715'200);
}

TEST_F(DiskLogFileStoreTest, ListsOnlyPlainDotLogFilesDirectlyInsideNewestFirst) {
    // Each extra item fails one condition: b.LOG has the suffix in capitals, c.txt another suffix,
    // sub.log is a folder, inner.log lies one level down and link.log is a link to a.log. That
    // leaves d.log, 1 s old, ahead of a.log, 3 s old.
    const DateTime now = clock->now();
    const QString a = makeFile(QStringLiteral("a.log"), now.subtract(3s), 5);
    makeFile(QStringLiteral("b.LOG"), now.subtract(2s));
    makeFile(QStringLiteral("c.txt"), now.subtract(1s));
    makeFile(QStringLiteral("d.log"), now.subtract(1s), 7);
    QDir(folder).mkpath(QStringLiteral("sub.log"));
    test::writeTextFile(folder + QStringLiteral("/sub.log/inner.log"), "x");
    QFile::link(a, folder + QStringLiteral("/link.log"));

    const QList<LogFileMetadata> files = store.listFiles();
    EXPECT_EQ(names(files), (QStringList{QStringLiteral("d.log"), QStringLiteral("a.log")}));
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[1].path, a);
    EXPECT_EQ(files[1].size, 5);
    EXPECT_EQ(files[1].modified, now.subtract(3s));
    EXPECT_FALSE(files[1].modified.isUtc());
    EXPECT_EQ(store.latest()->name, QStringLiteral("d.log"));
}

TEST_F(DiskLogFileStoreTest, MissingFolderListsEmptyAndResolveCreatesIt) {
    // Two levels are missing, so resolveDirectory has to create the parent too.
    DiskLogFileStore missing(folder + QStringLiteral("/deeper/logs"), clock);
    EXPECT_TRUE(missing.listFiles().isEmpty());
    EXPECT_FALSE(missing.latest().has_value());
    EXPECT_TRUE(missing.applyRetention().isEmpty());
    EXPECT_EQ(missing.resolveDirectory(), folder + QStringLiteral("/deeper/logs"));
    EXPECT_TRUE(QDir(folder + QStringLiteral("/deeper/logs")).exists());
}

TEST_F(DiskLogFileStoreTest, DeleteReportsSuccessAndStaysInsideTheFolder) {
    const QString a = makeFile(QStringLiteral("a.log"), clock->now());
    makeFile(QStringLiteral("b.log"), clock->now());
    makeFile(QStringLiteral("keep.txt"), clock->now());
    const QString outside = test::testDir() + QStringLiteral("/outside.log");
    test::writeTextFile(outside, "x");

    EXPECT_TRUE(store.deleteFile(a));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(store.deleteFile(a)); // already gone: nothing failed
    EXPECT_FALSE(store.deleteFile(outside));
    // This path begins with the folder's own path and leaves it through .., so comparing prefixes
    // of the raw text would not be enough to refuse it.
    EXPECT_FALSE(store.deleteFile(folder + QStringLiteral("/../outside.log")));
    EXPECT_FALSE(store.deleteFile(QString()));
    EXPECT_TRUE(QFile::exists(outside));

    makeFile(QStringLiteral("c.log"), clock->now());
    // Counts b.log and c.log: a.log is gone already and keep.txt isn't a log file.
    EXPECT_EQ(store.deleteAll(), 2);
    EXPECT_TRUE(store.listFiles().isEmpty());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/keep.txt")));
}

TEST_F(DiskLogFileStoreTest, RetentionKeepsTheSeventyNewest) {
    const DateTime now = clock->now();
    // f00 to f74, one minute apart and 10 bytes each. The oldest is 74 minutes old, so neither the
    // age nor the size limit applies and only the count decides: f70 to f74 go, returned newest
    // first as mid(70) gives them.
    QStringList paths; // newest first
    for (int i = 0; i < 75; ++i) {
        paths << makeFile(QStringLiteral("f%1.log").arg(i, 2, 10, QLatin1Char('0')),
                          now.subtract(std::chrono::minutes(i)));
    }
    const QStringList deleted = store.applyRetention();
    EXPECT_EQ(deleted, paths.mid(70));
    EXPECT_EQ(store.listFiles().size(), 70);
    EXPECT_TRUE(store.applyRetention().isEmpty());
}

TEST_F(DiskLogFileStoreTest, RetentionAgeLimitIsExactToTheMicrosecond) {
    // The fake clock stands still, so the ages stay exact: a file of exactly seven days is kept
    // and one a microsecond older goes.
    const DateTime now = clock->now();
    const QString exact = makeFile(QStringLiteral("exact.log"), now.subtract(std::chrono::hours(24 * 7)));
    const QString older = makeFile(QStringLiteral("older.log"), now.subtract(std::chrono::hours(24 * 7) + 1us));
    const QString young = makeFile(QStringLiteral("young.log"), now);
    EXPECT_EQ(store.applyRetention(), QStringList{older});
    EXPECT_TRUE(QFile::exists(exact));
    EXPECT_TRUE(QFile::exists(young));
}

TEST_F(DiskLogFileStoreTest, RetentionDeletesTheOldestUntilTheTotalFits) {
    const DateTime now = clock->now();
    constexpr qint64 mib = 1024 * 1024;
    // 250 MiB in all, sparse on disk: the two oldest go, 180 MiB remain.
    const QString newest = makeFile(QStringLiteral("n.log"), now, 100 * mib);
    const QString middle = makeFile(QStringLiteral("m.log"), now.subtract(1s), 80 * mib);
    const QString second = makeFile(QStringLiteral("s.log"), now.subtract(2s), 30 * mib);
    const QString oldest = makeFile(QStringLiteral("o.log"), now.subtract(3s), 40 * mib);
    // 250 MiB is over the 200 MiB limit; without o.log it is 210, still over, and without s.log
    // 180. Deletions are returned oldest first here, unlike in the count pass.
    EXPECT_EQ(store.applyRetention(), (QStringList{oldest, second}));
    EXPECT_EQ(names(store.listFiles()), (QStringList{QStringLiteral("n.log"), QStringLiteral("m.log")}));
    EXPECT_TRUE(QFile::exists(newest));
    EXPECT_TRUE(QFile::exists(middle));
}

TEST_F(DiskLogFileStoreTest, RetentionPassesRunInTurn) {
    // A small policy: the age pass, then the count pass, then the size pass over what is left.
    DiskLogFileStore small(folder, clock, LogRetentionPolicy{3, std::chrono::hours(1), 25});
    // The limits are 3 files, one hour and 25 bytes. The age pass takes stale.log, the count pass
    // takes f4 from the four left, and the remaining 30 bytes cost f3, leaving 20.
    const DateTime now = clock->now();
    const QString stale = makeFile(QStringLiteral("stale.log"), now.subtract(std::chrono::hours(2)), 1);
    const QString f1 = makeFile(QStringLiteral("f1.log"), now, 10);
    const QString f2 = makeFile(QStringLiteral("f2.log"), now.subtract(1s), 10);
    const QString f3 = makeFile(QStringLiteral("f3.log"), now.subtract(2s), 10);
    const QString f4 = makeFile(QStringLiteral("f4.log"), now.subtract(3s), 10);
    EXPECT_EQ(small.applyRetention(), (QStringList{stale, f4, f3}));
    EXPECT_EQ(names(small.listFiles()), (QStringList{QStringLiteral("f1.log"), QStringLiteral("f2.log")}));
}

} // namespace
} // namespace tovrin
