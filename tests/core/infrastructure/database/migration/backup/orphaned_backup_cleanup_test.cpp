/*
 * Runs the startup cleanup of database backups against a temporary folder, a fixed clock and
 * captured log entries. A test typically fills the folder, adds counters to a metrics recorder as
 * if earlier steps of the same run had happened, runs the cleanup once, and then compares the
 * files left, the log and the counters. The cleanup is handed only the clock, so the metrics reach
 * it through the service locator, where a switchable recorder forwards to the one the test owns.
 * Those counters decide whether backups of up to seven days are kept; older ones go in either
 * case.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/migration/backup/backup_file_name.h"
#include "core/infrastructure/database/migration/backup/orphaned_backup_cleanup.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "core/util/json.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>

namespace tovrin::db {
namespace {

using std::chrono::days;
using std::chrono::hours;

// The registry is process-wide and keeps what it is given, so the recorder is registered once and
// each test puts behind it the recorder it needs.
class SwitchableMetricsRecorder final : public SyncMetricsRecorder {
public:
    // Null between tests: calls are then dropped instead of reaching the recorder of a finished
    // test.
    std::shared_ptr<SyncMetricsRecorder> current;
    // Affects snapshot() only. incr() still goes through, so the cleanup can add its counts even
    // when it can't read any.
    bool snapshotFails = false;

    void incr(const QString& name, qint64 delta, const MetricTags& tags) override {
        if (current) {
            current->incr(name, delta, tags);
        }
    }
    void recordDuration(const QString& key, qint64 milliseconds) override {
        if (current) {
            current->recordDuration(key, milliseconds);
        }
    }
    Json snapshot() const override {
        if (snapshotFails) {
            throw std::runtime_error("metrics unavailable");
        }
        // Without a recorder the "counters" key is still there, so a caller that looks it up finds
        // an empty object.
        return current ? current->snapshot() : Json{{"counters", Json::object()}};
    }
};

std::shared_ptr<SwitchableMetricsRecorder> registeredMetrics() {
    // A function-local static is initialised on the first call only, so registerSingleton doesn't
    // run again when the next fixture comes through here.
    static const auto instance = [] {
        auto recorder = std::make_shared<SwitchableMetricsRecorder>();
        sl().registerSingleton<SyncMetricsRecorder>(recorder);
        return recorder;
    }();
    return instance;
}

class OrphanedBackupCleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture's members are built before SetUp runs, so metrics already exists. The flag
        // is reset too, because the registered recorder outlives the test that set it.
        registeredMetrics()->current = metrics;
        registeredMetrics()->snapshotFails = false;
    }
    void TearDown() override {
        registeredMetrics()->current.reset();
        registeredMetrics()->snapshotFails = false;
    }

    // What the migration adds when it starts an upgrade in this run.
    void attemptMigration() {
        // Written straight to the test's own recorder; the cleanup sees it when it takes a
        // snapshot through the registered one.
        metrics->incr(QStringLiteral("db.migration.attempts"), 1,
                      {{QStringLiteral("from"), QStringLiteral("14")}, {QStringLiteral("to"), QStringLiteral("15")}});
    }

    QString backupsDir() const { return test::testDir() + QStringLiteral("/db_backups"); }

    // The age comes from the time put into the name. The file itself is written at the real time
    // of the test run, which has nothing to do with the fixed clock.
    QString addBackup(int version, const DateTime& time) const {
        const QString name = BackupFileName::build(time, version);
        test::writeTextFile(backupsDir() + QLatin1Char('/') + name, "backup");
        return name;
    }

    // Takes the name as it is, for names that BackupFileName would not build. The modification
    // time matters for a name that has a version but no readable time, since the cleanup then
    // falls back on it.
    QString addFile(const QString& name, const std::optional<DateTime>& modified = std::nullopt) const {
        const QString path = backupsDir() + QLatin1Char('/') + name;
        test::writeTextFile(path, "backup");
        if (modified) {
            QFile file(path);
            // QFile can set a file time only while the file is open, hence an open() with no write
            // after it.
            EXPECT_TRUE(file.open(QIODevice::ReadWrite));
            EXPECT_TRUE(file.setFileTime(modified->toQDateTime(), QFileDevice::FileModificationTime));
        }
        return name;
    }

    QStringList remaining() const {
        // Hidden files are listed too, so an unexpected leftover can't go unseen. The order is
        // left to the sort below, which makes it the same on each file system.
        QStringList names = QDir(backupsDir()).entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
        names.sort();
        return names;
    }

    // The data of each entry with this message, by file name.
    std::map<QString, Json> dataByFile(const QString& message) const {
        // Works only for messages whose data has a filename, since at() throws on a missing key.
        // Two entries for one file collapse into one, so the size of the map counts files, not log
        // lines.
        std::map<QString, Json> result;
        for (const LogEntry& entry : capture.withMessage(message)) {
            result[entry.data->at("filename").get<QString>()] = *entry.data;
        }
        return result;
    }

    Json counters() const { return metrics->snapshot().at("counters"); }

    test::LogCapture capture;
    // The order of these members matters: clock starts from now and metrics takes clock, and
    // members are initialised in the order of their declaration.
    DateTime now = DateTime::local(2026, 3, 5, 9, 41, 7, 254, 811);
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>(now);
    std::shared_ptr<SyncMetricsRecorderImpl> metrics = std::make_shared<SyncMetricsRecorderImpl>(clock);
};

TEST_F(OrphanedBackupCleanupTest, WithoutAFolderItSucceedsAndCreatesNothing) {
    EXPECT_TRUE(OrphanedBackupCleanup::runStartupCleanup(*clock));

    EXPECT_FALSE(QFileInfo::exists(backupsDir()));
    EXPECT_EQ(capture.messages(), QStringList{QStringLiteral("No backup directory; cleanup skipped")});
    EXPECT_EQ(capture.entries().front().tag, QStringLiteral("DbBackupCleanup"));
    EXPECT_EQ(*capture.entries().front().data, (Json{{"path", backupsDir()}}));
    // An empty object, not zeros: a start without a folder adds no counter at all.
    EXPECT_EQ(counters(), Json::object());
}

TEST_F(OrphanedBackupCleanupTest, AnEmptyFolderStillAddsZeroToTheCounters) {
    QDir().mkpath(backupsDir());

    EXPECT_TRUE(OrphanedBackupCleanup::runStartupCleanup(*clock));

    EXPECT_EQ(capture.messages(), (QStringList{QStringLiteral("Starting orphaned backup cleanup"),
                                               QStringLiteral("Orphaned backup cleanup completed")}));
    EXPECT_EQ(*capture.entries().front().data, (Json{{"backupsDir", backupsDir()}}));
    EXPECT_EQ(counters(), (Json{{"db.backup.cleanup.deleted_count", 0}, {"db.backup.cleanup.kept_count", 0}}));
}

TEST_F(OrphanedBackupCleanupTest, AfterAMigrationInThisRunYoungBackupsStayAndOldOnesGo) {
    attemptMigration();
    // Seven days is the last age that is kept: the file at exactly 7 days stays and the one at 8
    // goes.
    const QString eightDays = addBackup(10, now.subtract(days(8)));
    const QString sevenDays = addBackup(11, now.subtract(days(7)));
    const QString thisRun = addBackup(14, now.subtract(hours(1)));
    const QString future = addBackup(13, now.add(days(1)));
    // Ten days and some hours before the clock's time, as February 2026 has 28 days, so this file
    // is too old by its modification time.
    const DateTime garbageModified = DateTime::local(2026, 2, 23, 8, 0, 0);
    const QString garbage = addFile(QStringLiteral("pre-migration-v12-garbage.sqlite"), garbageModified);
    // Nothing follows the version here, so the name isn't taken for a backup at all. The garbage
    // name above is accepted and merely lacks a readable time.
    addFile(QStringLiteral("pre-migration-v12.sqlite"));
    addFile(QStringLiteral("backup.sqlite"));

    EXPECT_TRUE(OrphanedBackupCleanup::runStartupCleanup(*clock));

    // Sorted by name, so versions 11, 12, 13 and 14 follow each other whatever their ages.
    EXPECT_EQ(remaining(), (QStringList{QStringLiteral("backup.sqlite"), sevenDays,
                                        QStringLiteral("pre-migration-v12.sqlite"), future, thisRun}));
    const auto deleted = dataByFile(QStringLiteral("Deleted old backup"));
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(
        deleted.at(eightDays),
        (Json{{"filename", eightDays}, {"createdAt", now.subtract(days(8)).toIso8601String()}, {"ageInDays", 8}}));
    EXPECT_EQ(deleted.at(garbage),
              (Json{{"filename", garbage}, {"createdAt", garbageModified.toIso8601String()}, {"ageInDays", 10}}));
    EXPECT_EQ(dataByFile(QStringLiteral("Using file lastModified as backup timestamp")).at(garbage),
              (Json{{"filename", garbage}, {"fallbackTimestamp", garbageModified.toIso8601String()}}));

    const auto kept = dataByFile(QStringLiteral("Previous migration may have failed, consider validating data"));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(
        kept.at(sevenDays),
        (Json{{"filename", sevenDays}, {"createdAt", now.subtract(days(7)).toIso8601String()}, {"ageInDays", 7}}));
    // Ages are whole days: one hour gives 0. The backup dated a day ahead gives -1, which is below
    // the limit, so it is kept.
    EXPECT_EQ(kept.at(thisRun).at("ageInDays"), 0);
    EXPECT_EQ(kept.at(future).at("ageInDays"), -1);
    for (const LogEntry& entry :
         capture.withMessage(QStringLiteral("Previous migration may have failed, consider validating data"))) {
        EXPECT_EQ(entry.level, LogLevel::warning);
    }

    QStringList skipped;
    for (const auto& [name, data] : dataByFile(QStringLiteral("Skipping non-backup file"))) {
        skipped << name;
    }
    // No sort is needed, because std::map hands out its keys in order.
    EXPECT_EQ(skipped, (QStringList{QStringLiteral("backup.sqlite"), QStringLiteral("pre-migration-v12.sqlite")}));
    // The two skipped files are in neither count: of seven files, 2 were deleted and 3 kept.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Orphaned backup cleanup completed")).front().data,
              (Json{{"deletedCount", 2}, {"keptCount", 3}}));
    EXPECT_EQ(counters().at("db.backup.cleanup.deleted_count"), 2);
    EXPECT_EQ(counters().at("db.backup.cleanup.kept_count"), 3);
}

TEST_F(OrphanedBackupCleanupTest, WithoutAMigrationInThisRunRecoveredBackupsGoToo) {
    metrics->incr(QStringLiteral("db.backup.cleanup.deleted_count"), 5);
    const QString eightDays = addBackup(10, now.subtract(days(8)));
    const QString sevenDays = addBackup(11, now.subtract(days(7)));
    const QString lastRun = addBackup(14, now.subtract(hours(20)));
    // Less than a day old by its modification time, yet it goes, as no migration was attempted in
    // this run.
    const QString garbage =
        addFile(QStringLiteral("pre-migration-v12-garbage.sqlite"), DateTime::local(2026, 3, 4, 12, 0, 0));

    EXPECT_TRUE(OrphanedBackupCleanup::runStartupCleanup(*clock));

    EXPECT_EQ(remaining(), QStringList());
    // The age rule comes first: the eight-day backup is logged as old, and only the three younger
    // ones as recovered.
    EXPECT_EQ(dataByFile(QStringLiteral("Deleted old backup")).size(), 1u);
    const auto recovered = dataByFile(QStringLiteral("Deleted recovered backup"));
    ASSERT_EQ(recovered.size(), 3u);
    // Unlike the entry for an old backup, this one has no ageInDays.
    EXPECT_EQ(recovered.at(lastRun),
              (Json{{"filename", lastRun}, {"createdAt", now.subtract(hours(20)).toIso8601String()}}));
    EXPECT_TRUE(recovered.contains(sevenDays));
    EXPECT_TRUE(recovered.contains(garbage));
    // The counters were readable, so this is a real "no migration" and not the fallback for
    // unreadable metrics.
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Error checking migration attempts")).isEmpty());
    // Added to what the run had counted before.
    EXPECT_EQ(counters().at("db.backup.cleanup.deleted_count"), 9);
    EXPECT_EQ(counters().at("db.backup.cleanup.kept_count"), 0);
}

TEST_F(OrphanedBackupCleanupTest, ARunThatCreatedAFreshDatabaseKeepsYoungBackups) {
    // After a reset the new, empty database is created at start: the backups may be all that is left.
    metrics->incr(QStringLiteral("db.migration.fresh_database"), 1,
                  {{QStringLiteral("from"), QStringLiteral("0")}, {QStringLiteral("to"), QStringLiteral("15")}});
    const QString young = addBackup(14, now.subtract(hours(2)));
    const QString old = addBackup(13, now.subtract(days(8)));

    EXPECT_TRUE(OrphanedBackupCleanup::runStartupCleanup(*clock));

    // The fresh database protects young backups only; the eight-day one still goes by its age.
    EXPECT_EQ(remaining(), QStringList{young});
    EXPECT_EQ(counters().at("db.backup.cleanup.kept_count"), 1);
    EXPECT_FALSE(QFileInfo::exists(backupsDir() + QLatin1Char('/') + old));
}

TEST_F(OrphanedBackupCleanupTest, MetricsThatCannotBeReadCountAsNoMigration) {
    // With readable metrics this attempt would keep the one-hour-old backup, so its deletion below
    // comes from the failed snapshot alone.
    attemptMigration();
    registeredMetrics()->snapshotFails = true;
    addBackup(14, now.subtract(hours(1)));

    EXPECT_TRUE(OrphanedBackupCleanup::runStartupCleanup(*clock));

    EXPECT_EQ(remaining(), QStringList());
    const QList<LogEntry> errors = capture.withMessage(QStringLiteral("Error checking migration attempts"));
    ASSERT_EQ(errors.size(), 1);
    // The failure doesn't spoil the run, which still returns true; it leaves only a debug entry
    // with the exception's text.
    EXPECT_EQ(errors.front().level, LogLevel::debug);
    EXPECT_EQ(*errors.front().data, (Json{{"error", "metrics unavailable"}}));
    EXPECT_EQ(dataByFile(QStringLiteral("Deleted recovered backup")).size(), 1u);
    // Read from the test's own recorder, as the registered one would throw here.
    EXPECT_EQ(counters().at("db.backup.cleanup.deleted_count"), 1);
}

} // namespace
} // namespace tovrin::db
