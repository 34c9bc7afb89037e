/*
 * Builds SQLite files at older schema versions, opens them through Database and checks what the
 * upgrade leaves behind. LegacyDatabaseBuilder writes the file first; constructing a Database only
 * takes the options, and the first connection() call opens and migrates, so the failure tests
 * expect their exceptions there. Services keeps the recorder and preference store shared with the
 * database, which lets a test seed preferences before the open and read counters after it.
 * LogCapture has to exist before the open whose messages are checked. After a failed open, the
 * file is read again through a plain SqliteConnection.
 */
#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/database_migration.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "core/util/json.h"
#include "legacy_database_builder.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tovrin::db {
namespace {

// Stored as this device's id before the open. Files that start at version 9 or lower are expected
// to end with it as the origin of four change records, while later files keep the builder's legacy
// id.
const QString kCurrentDeviceId = QStringLiteral("01jf0000000000000000000000");

// The test and the database hold the same two objects, so what a migration counts can be read here
// afterwards, even when the open threw.
struct Services {
    std::shared_ptr<SyncMetricsRecorderImpl> metrics =
        std::make_shared<SyncMetricsRecorderImpl>(std::make_shared<tovrin::test::FakeWallClock>());
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();

    Database::Options options(const QString& path) const {
        Database::Options o;
        o.path = path;
        // The lambda copies the shared pointers rather than capturing this, so the returned
        // options stay usable after the Services object is gone.
        o.migrationServices = [m = metrics, p = preferences] {
            MigrationServices services;
            services.metrics = m;
            services.preferences = p;
            services.imagesFolder = std::make_shared<DefaultImagesFolderProvider>();
            return services;
        };
        return o;
    }
};

// Tables with their columns (name, type, not null, default, key) and indexes with their columns,
// independent of the order anything was created in.
using SchemaShape = std::map<QString, std::set<QString>>;

// Reduces a schema to sets of strings so that two databases can be compared with ==. Keys join
// type and name, such as "table nodes". Column order within a table is ignored on purpose: ALTER
// TABLE appends new columns at the end, so an upgraded table can list them in another order than a
// newly created one.
SchemaShape shapeOf(SqliteConnection& c) {
    SchemaShape shape;
    for (const SqlRow& t :
         c.select(QStringLiteral("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"))) {
        const QString type = t.value(QStringLiteral("type")).toText();
        const QString name = t.value(QStringLiteral("name")).toText();
        std::set<QString>& entries = shape[type + QLatin1Char(' ') + name];
        if (type == QLatin1String("table")) {
            for (const SqlRow& col : c.select(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(name)))) {
                // All five properties go into one string, so a column that differs only in its
                // default or its NOT NULL flag still gives a different entry and fails the
                // comparison.
                entries.insert(QStringList{col.value(QStringLiteral("name")).toText(),
                                           col.value(QStringLiteral("type")).toText(),
                                           col.value(QStringLiteral("notnull")).toDebugString(),
                                           col.value(QStringLiteral("dflt_value")).toDebugString(),
                                           col.value(QStringLiteral("pk")).toDebugString()}
                                   .join(QLatin1Char('|')));
            }
        } else if (type == QLatin1String("trigger")) {
            // Only the table a trigger belongs to is compared, not its body; two triggers of the
            // same name with different statements look equal here.
            entries.insert(QStringLiteral("on ") + t.value(QStringLiteral("tbl_name")).toText());
        } else {
            entries.insert(QStringLiteral("on ") + t.value(QStringLiteral("tbl_name")).toText());
            // An expression column has no name (NULL).
            for (const SqlRow& col : c.select(QStringLiteral("PRAGMA index_info(%1)").arg(quoteIdentifier(name)))) {
                // The position is part of the entry because a set forgets order: an index on (a,
                // b) must not compare equal to one on (b, a).
                entries.insert(col.value(QStringLiteral("seqno")).toDebugString() + QLatin1Char(' ') +
                               col.value(QStringLiteral("name")).toDebugString());
            }
            const auto unique = c.select(QStringLiteral("SELECT \"unique\" FROM pragma_index_list(?) WHERE name = ?"),
                                         {t.value(QStringLiteral("tbl_name")), name});
            entries.insert(QStringLiteral("unique ") + unique.front().entries().front().second.toDebugString());
        }
    }
    return shape;
}

// Reads the first column of the first row. The query must return at least one row, as front() on
// an empty result is undefined; COUNT(*) fulfils this by itself, a lookup by id only if that row
// exists.
qint64 scalar(Database& db, const QString& sql, const SqlParams& params = {}) {
    return db.customSelect(sql, params).front().entries().front().second.toInteger();
}

// The parameter is the schema version the file has before it is opened.
class DatabaseMigrationTest : public ::testing::TestWithParam<int> {};

TEST_P(DatabaseMigrationTest, EveryOlderVersionEndsAtTheCurrentSchemaWithItsRows) {
    const int version = GetParam();
    tovrin::test::LogCapture capture;
    const QString dir = tovrin::test::testDir();
    const QString path = dir + QStringLiteral("/v%1.sqlite").arg(version);
    LegacyDatabaseBuilder::build(path, version, dir + QStringLiteral("/old-photos"));

    Services services;
    // Both ids must be in the store before connection() is first called, because the migration
    // gets its preferences from there.
    services.preferences->setString(QStringLiteral("changelog_device_id_legacy"),
                                    LegacyDatabaseBuilder::legacyDeviceId());
    services.preferences->setString(QStringLiteral("lan_sync_device_id"), kCurrentDeviceId);
    Database db(services.options(path));
    EXPECT_EQ(DatabaseMigration::readUserVersion(db.connection()), 15);
    // Counted before the in-memory database below is opened, since creating a new database logs
    // this message too.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Post-migration integrity check passed")).size(), 1);

    // Created directly at the current version, this database is the reference: the upgraded file
    // must end with the same shape whichever step it started from.
    Database fresh(services.options(QStringLiteral(":memory:")));
    EXPECT_EQ(shapeOf(db.connection()), shapeOf(fresh.connection()));

    // Three groups depend on the starting version. A file from version 3 ends with no peer device
    // and no events, one from version 7 with a peer device but no events, and one from version 12
    // with both. The tables themselves must exist in each case, or the count query would fail.
    const std::map<const char*, qint64> counts = {{"users", 1},
                                                  {"projects", 1},
                                                  {"nodes", 2},
                                                  {"relations", 1},
                                                  {"general_datas", 1},
                                                  {"remarks", 1},
                                                  {"changelogs", 5},
                                                  {"media_datas", 1},
                                                  {"images", 2},
                                                  {"media_data_images", 2},
                                                  {"peer_devices", version <= 4 ? 0 : 1},
                                                  {"events", version <= 10 ? 0 : 1},
                                                  {"event_attachments", version <= 10 ? 0 : 1},
                                                  {"performance_values", version <= 10 ? 0 : 1},
                                                  {"applied_changelogs", 0},
                                                  {"sync_statuses", 0}};
    for (const auto& [table, expected] : counts) {
        EXPECT_EQ(scalar(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(table))), expected)
            << table;
    }

    // Up to version 6 the arrival time is expected to be filled from the creation time. For later
    // files nothing is asserted about it.
    const Project project = db.selectSingle(db.projects(), Where::eq("id", LegacyDatabaseBuilder::projectId()));
    if (version <= 6) {
        EXPECT_EQ(project.addedAt, project.createdAt);
    }
    const User user = db.selectSingle(db.users(), Where::eq("id", LegacyDatabaseBuilder::userId()));
    EXPECT_EQ(user.nickname, QString()); // kept, with an empty nickname where the old row had none
    EXPECT_EQ(db.select(db.generalDatas()).front().sortOrder, 0);

    // Duplicate local indexes: c keeps 5, a becomes 10 and b 11.
    const auto localIndex = [&](char c) {
        // Rebuilds the 26-character id of a record from its letter: 'c' gives 25 times c followed
        // by a 0.
        return scalar(db, QStringLiteral("SELECT local_index FROM changelogs WHERE id = ?"),
                      {QString(26, QLatin1Char(c)).replace(25, 1, QLatin1Char('0'))});
    };
    EXPECT_EQ(localIndex('c'), 5);
    EXPECT_EQ(localIndex('a'), 10);
    EXPECT_EQ(localIndex('b'), 11);
    // Old records move to this device's id when the step to 10 runs on this file.
    const QString expectedDevice = version <= 9 ? kCurrentDeviceId : LegacyDatabaseBuilder::legacyDeviceId();
    EXPECT_EQ(
        scalar(db, QStringLiteral("SELECT COUNT(*) FROM changelogs WHERE origin_device_id = ?"), {expectedDevice}), 4);

    // Both photos named a.jpg survive, in the images folder, each with its own content.
    QStringList contents;
    // Sorted by id so that the contents come back in a fixed order and can be compared as a list.
    for (const Image& image : db.select(db.images(), Where::all(), QStringLiteral("id"))) {
        EXPECT_TRUE(image.localPath.startsWith(AppPaths::applicationSupportDir() + QStringLiteral("/images/")));
        QFile file(image.localPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << image.localPath.toStdString();
        contents << QString::fromUtf8(file.readAll());
    }
    EXPECT_EQ(contents, (QStringList{QStringLiteral("photo 1"), QStringLiteral("photo 2")}));
}

// Range excludes its end, so this runs versions 1 to 14; a file at 15 would have no step to run.
INSTANTIATE_TEST_SUITE_P(Versions, DatabaseMigrationTest, ::testing::Range(1, 15));

TEST(DatabaseMigrationLogTest, AVersionNineFileRunsTheLaterStepsInOrderWithTheirCounters) {
    tovrin::test::LogCapture capture;
    const QString path = tovrin::test::testDir() + QStringLiteral("/v9.sqlite");
    LegacyDatabaseBuilder::build(path, 9, tovrin::test::testDir() + QStringLiteral("/old-photos"));
    // Drops whatever was logged while the file was built, so that the list below starts with the
    // open.
    capture.clear();
    Services services;
    Database db(services.options(path));
    db.connection();

    QStringList steps;
    for (const LogEntry& entry : capture.entries()) {
        if (entry.tag == QStringLiteral("DbMigration") && entry.message.startsWith(QStringLiteral("Migration step"))) {
            // The step's starting version is appended to the message, giving entries such as
            // "Migration step starting 9", so a step run twice or out of order shows up in the
            // comparison.
            steps << entry.message + QLatin1Char(' ') + QString::number((*entry.data)["from"].get<int>());
        }
    }
    QStringList expected;
    // Six steps, from 9 up to 14, with two messages each make twelve entries. Each step has to
    // report success before the next one starts.
    for (int from = 9; from < 15; ++from) {
        expected << QStringLiteral("Migration step starting %1").arg(from)
                 << QStringLiteral("Migration step ok %1").arg(from);
    }
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Migration started")).front().data->dump(),
              R"({"from":9,"to":15,"totalSteps":6})");
    const auto passed = capture.withMessage(QStringLiteral("Post-migration integrity check passed"));
    // Compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(toJsonText(*passed.front().data),
              QStringLiteral(R"({"wasCreated":false,"hadUpgrade":true,"versionNow":15})"));
    // Attempts and successes are labelled with the whole run, 9 to 15, while durations are
    // labelled per step, such as 12 to 13.
    const Json counters = services.metrics->snapshot()["counters"];
    EXPECT_EQ(counters["db.migration.attempts{from=9,to=15}"], 1);
    EXPECT_EQ(counters["db.migration.successes{from=9,to=15}"], 1);
    EXPECT_EQ(counters["db.integrity.passes"], 1);
    EXPECT_TRUE(services.metrics->snapshot()["durations"].contains("db.migration.step.duration_ms{from=12,to=13}"));
    // Unlike the parameterised test, this one puts no ids in the preference store, so the device
    // id step finds nothing to move.
    EXPECT_EQ(capture.withMessage(QStringLiteral("No device ID migration needed")).size(), 1);
}

TEST(DatabaseMigrationFailureTest, AFailedStepKeepsTheOldVersionAndUndoesItsOwnWork) {
    tovrin::test::LogCapture capture;
    const QString path = tovrin::test::testDir() + QStringLiteral("/v10.sqlite");
    LegacyDatabaseBuilder::build(path, 10, tovrin::test::testDir() + QStringLiteral("/old-photos"));
    {
        // An events table of some other shape makes the step's index creation fail half-way.
        SqliteConnection raw(path);
        // The inner scope closes this connection before the database opens the same file.
        raw.execute(QStringLiteral("CREATE TABLE events (id TEXT)"));
    }
    Services services;
    Database db(services.options(path));
    EXPECT_THROW(db.connection(), DatabaseException);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Migration step FAILED")).size(), 1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Migration FAILED")).size(), 1);
    // The label names the intended target 15, although the run stopped at its first step.
    EXPECT_EQ(services.metrics->snapshot()["counters"]["db.migration.failures{from=10,to=15}"], 1);
    SqliteConnection raw(path);
    EXPECT_EQ(DatabaseMigration::readUserVersion(raw), 10);
    // A table left over from the failed step would show here; together with the unchanged version
    // it means the step can be tried again from the start.
    EXPECT_TRUE(
        raw.select(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'performance_parameters'")).empty());
}

TEST(DatabaseMigrationFailureTest, AnInterruptedSortOrderStepRunsAgain) {
    const QString path = tovrin::test::testDir() + QStringLiteral("/v11.sqlite");
    LegacyDatabaseBuilder::build(path, 11, tovrin::test::testDir() + QStringLiteral("/old-photos"));
    {
        SqliteConnection raw(path);
        // Imitates a step that added its column but never got to raise the version. SQLite refuses
        // to add a column that exists, so the step has to look before it alters the table.
        raw.execute(QStringLiteral("ALTER TABLE general_datas ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0"));
    }
    Services services;
    Database db(services.options(path));
    EXPECT_EQ(DatabaseMigration::readUserVersion(db.connection()), 15);
}

TEST(DatabaseMigrationFailureTest, AFailingIntegrityCheckFailsTheOpenAndKeepsTheVersion) {
    tovrin::test::LogCapture capture;
    const QString path = tovrin::test::testDir() + QStringLiteral("/v14.sqlite");
    LegacyDatabaseBuilder::build(path, 14, tovrin::test::testDir() + QStringLiteral("/old-photos"));
    {
        // Declare an index to sort the other way round than its stored entries.
        SqliteConnection raw(path);
        raw.execute(QStringLiteral("PRAGMA writable_schema = ON"));
        raw.execute(
            QStringLiteral("UPDATE sqlite_master SET sql = 'CREATE INDEX idx_nodes_project ON nodes (project_id DESC)' "
                           "WHERE name = 'idx_nodes_project'"));
        raw.execute(QStringLiteral("UPDATE sqlite_master SET sql = 'CREATE INDEX idx_remarks_node ON remarks (remark)' "
                                   "WHERE name = 'idx_remarks_node'"));
    }
    Services services;
    Database db(services.options(path));
    // A try block instead of EXPECT_THROW, because the message is checked too. FAIL() returns from
    // the test rather than throwing, so it cannot end up in the handler.
    try {
        db.connection();
        FAIL() << "expected the open to fail";
    } catch (const StateError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Integrity check failed: "))) << e.message().toStdString();
    }
    EXPECT_EQ(capture.withMessage(QStringLiteral("Post-migration integrity check FAILED")).size(), 1);
    EXPECT_EQ(services.metrics->snapshot()["counters"]["db.integrity.failures"], 1);
    SqliteConnection raw(path);
    // Still 14 although the step to 15 had nothing wrong with it: the new version may only be kept
    // once the check has passed, otherwise the next start would accept the damaged file.
    EXPECT_EQ(DatabaseMigration::readUserVersion(raw), 14);
}

} // namespace
} // namespace tovrin::db
