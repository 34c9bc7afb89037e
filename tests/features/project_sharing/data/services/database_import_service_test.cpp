/*
 * Feeds chunks of another device's rows to DatabaseImportServiceImpl and checks what they leave in
 * the tables, the storage folder, the log and the counters. The fixture seeds local rows through
 * plain SQL, then follows the call order the service needs: prepareForImport, importChunk with
 * parents before children, and finalizeImport or abortImport at the end. The first chunk after a
 * prepare clears the local project, and ProjectImportBackup holds a copy of it on disk meanwhile.
 * Abort and restoreLeftBehind put that copy back, finalise drops it. Tests that expect no change
 * compare text dumps of the tables taken before and after.
 */
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/util/completer.h"
#include "features/project_sharing/data/services/database_import_service_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fixed_device_identity.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Crockford ids: no I, L, O or U.
const QString kDisProject = QStringLiteral("P0000000000000000000000001");
const QString kDisOtherProject = QStringLiteral("Q0000000000000000000000001");
// The joiner is the user handed to prepareForImport, the owner the one written in the sent rows.
// Keeping the two apart lets a test see whether a stored user_id was replaced or kept.
const QString kDisJoiner = QStringLiteral("J0000000000000000000000001");
const QString kDisOwner = QStringLiteral("W0000000000000000000000001");
// The service gets this id as its own device identity, so a change record with this origin counts
// as its own and one from kDisOwnerDevice as foreign. The two are treated differently when no
// received time is sent.
const QString kDisThisDevice = QStringLiteral("D0000000000000000000000001");
const QString kDisOwnerDevice = QStringLiteral("E0000000000000000000000001");
const QString kDisT = QStringLiteral("2026-01-02T03:04:05.000Z");

// Builds a 26-character id by zero-padding the number to whatever width the prefix leaves.
// disId("N", 1) is N followed by 25 digits ending in 1, and disId("QN", 7) is QN followed by 24
// digits ending in 7. Equal arguments give equal ids, so tests can name a seeded row without
// having stored its id.
QString disId(const char* prefix, int number) {
    return QString::fromLatin1(prefix) +
           QStringLiteral("%1").arg(number, 26 - static_cast<int>(qstrlen(prefix)), 10, QLatin1Char('0'));
}

// Every row of every table, as text, in id order: what "nothing else changed" compares.
QStringList disDump(db::Database& database) {
    // A table missing from this list would escape the before-and-after comparisons, so a new table
    // that an import can touch belongs here. The query below also expects an id column in each
    // one.
    static const char* const tables[] = {"users",
                                         "projects",
                                         "nodes",
                                         "relations",
                                         "general_datas",
                                         "maintenance_datas",
                                         "remarks",
                                         "media_datas",
                                         "images",
                                         "media_data_images",
                                         "performance_parameters",
                                         "performance_values",
                                         "events",
                                         "event_attachments",
                                         "changelogs",
                                         "changelog_field_diffs",
                                         "sync_statuses",
                                         "peer_devices"};
    QStringList lines;
    for (const char* table : tables) {
        // The sort matters because a restore inserts the rows again, and their physical order may
        // then differ from the order in which they were seeded.
        for (const db::SqlRow& row :
             database.customSelect(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(QLatin1String(table)))) {
            QStringList values;
            for (const auto& [name, value] : row.entries()) {
                // The column name goes in with its value, so a failed comparison shows which
                // column changed and not just that two rows differ.
                values << name + QLatin1Char('=') + value.toDebugString();
            }
            lines << QLatin1String(table) + QStringLiteral(": ") + values.join(QStringLiteral(", "));
        }
    }
    return lines;
}

// Returns the first column of the first row as an integer, so it also serves for reading single
// values such as added_at. The query must yield at least one row, since front() on an empty result
// is undefined.
qint64 disCount(db::Database& database, const QString& sql, const db::SqlParams& params = {}) {
    return database.customSelect(sql, params).front().entries().front().second.toInteger();
}

// The row carries the owner's user id and a null description, which lets tests check that the user
// is replaced while the null is stored unchanged. Passing another project id makes it a row the
// import has to skip.
Json disNodeRow(const QString& id, const QString& projectId = kDisProject) {
    return Json{{"id", id},          {"user_id", kDisOwner},   {"project_id", projectId}, {"name", "Pump"},
                {"type", "machine"}, {"description", nullptr}, {"created_at", kDisT},     {"updated_at", kDisT}};
}

// The local index comes from the last character of the id: an id ending in 1 gives 49, one ending
// in 2 gives 50. Records whose ids end in different digits therefore get different indexes, while
// ids with the same last digit share one.
Json disChangelogRow(const QString& id, const QString& origin, Json receivedAt,
                     const QString& projectId = kDisProject) {
    return Json{{"id", id},
                {"project_id", projectId},
                {"user_id", kDisOwner},
                {"origin_device_id", origin},
                {"action_type", "create"},
                {"object_type", "node"},
                {"object_id", disId("N", 1)},
                {"local_index", static_cast<qint64>(id.back().unicode())},
                {"field_name", "name"},
                {"before_value", nullptr},
                {"after_value", "Pump"},
                {"hash", QString(64, QLatin1Char('a'))},
                {"created_at", kDisT},
                {"received_at", receivedAt}};
}

// Path, content and extension are Json rather than strings so that a test can send null for each.
// Content is base64 text, and missing is the sender's flag that it had no file to send.
Json disImageRow(const QString& id, Json localPath, Json content, Json extension, bool missing = false) {
    return Json{{"id", id},
                {"local_path", localPath},
                {"global_path", nullptr},
                {"created_at", kDisT},
                {"updated_at", kDisT},
                {"file_content", content},
                {"file_extension", extension},
                {"file_missing", missing}};
}

// The id is Json too, because one test sends a value that is no proper id. The fixed size of 3
// fits the content used by the callers: YWJj decodes to the three bytes abc.
Json disAttachmentRow(Json id, Json eventId, Json content, Json extension, Json path, bool missing = false) {
    return Json{{"id", id},
                {"event_id", eventId},
                {"type", "document"},
                {"file_path", path},
                {"file_name", "manual.pdf"},
                {"file_size", 3},
                {"created_at", kDisT},
                {"file_content", content},
                {"file_extension", extension},
                {"file_missing", missing}};
}

// The index is chosen by hand and need not be unique within a test. After importProjectAndNode has
// used 0 and 1, several tests send their next chunk as 1 again and expect it to be imported.
DbSyncChunk disChunk(const char* table, Json rows, qint64 index = 0) {
    return DbSyncChunk(QString::fromLatin1(table), std::move(rows), index, 100);
}

// A runner whose background jobs wait until the test lets them go, so a call can be held mid-way.
class DisGateRunner final : public IsolateRunnerInterface {
public:
    // Lets the held job go on. Until this is called, an import that needs a background job cannot
    // finish, so a test must not wait for such an import before releasing the gate.
    void release() { m_gate.complete(); }
    int jobs = 0;

protected:
    // Suspends on the gate and then calls the job directly inside the coroutine, with no thread of
    // its own. That makes the moment at which the decoding happens depend on release() alone.
    QCoro::Task<void> runJob(std::function<void()> job) override {
        ++jobs;
        auto waiting = m_gate.future();
        co_await std::move(waiting);
        job();
    }

private:
    Completer<void> m_gate;
};

// Holds one complete set of database, storage, backup and service per test. The service and the
// tests share the same backup and database objects, so a test can ask m_backup what the service
// has kept and read rows straight from m_database.
class DatabaseImportServiceTest : public ::testing::Test {
protected:
    // Gives each test a usable default set. A test that needs a database file or a gated runner
    // calls build() a second time, which replaces this set before anything is seeded.
    void SetUp() override { build(std::make_shared<test::MigratedDatabase>()); }

    // Wires the objects in dependency order: the storage must be initialised and the backup must
    // exist before the service that uses them is made. Without a runner argument the inline one is
    // used, whose job counter the decoding test reads.
    void build(std::shared_ptr<db::Database> database, std::shared_ptr<IsolateRunnerInterface> runner = nullptr) {
        m_database = std::move(database);
        m_runner = runner ? std::move(runner) : m_inline;
        m_storageFolder = test::makeTestSubdir(QStringLiteral("storage"));
        m_dataFolder = test::testDir();
        // The lambda captures this local string by value, so the storage service keeps its own
        // folder name and does not reach back into a fixture member that a second build() would
        // assign again.
        const QString folder = m_storageFolder;
        m_storage = std::make_shared<ImageStorageService>([folder]() -> QCoro::Task<QString> { co_return folder; });
        test::await(m_storage->initialize());
        // Kept copies and markers go to the data folder, not to the storage folder, so they do not
        // disturb the tests that count stored files.
        m_backup = std::make_shared<ProjectImportBackup>(m_database, m_dataFolder);
        m_service = std::make_shared<DatabaseImportServiceImpl>(
            m_database, m_clock, m_runner, m_storage,
            std::make_shared<test::FixedDeviceIdentity>(kDisThisDevice, QStringLiteral("This")), m_backup);
    }

    // Writes both users directly, without the import service. It has to run before any dump that
    // is meant as the starting state, since the dump includes the users table.
    void seedUsers() {
        for (const QString& id : {kDisJoiner, kDisOwner}) {
            m_database->customStatement(
                QStringLiteral("INSERT INTO users (id, name, nickname, email, created_at, updated_at) "
                               "VALUES (?, ?, 'nick', 'a@b.c', 1, 1)"),
                {id, id == kDisJoiner ? QStringLiteral("Joiner") : QStringLiteral("Owner")});
        }
    }

    // A local copy of `projectId` with one row in every table, the kinds of values an import would not
    // give back (sort orders, added_at, the owner's user ids, a sensitive value, a missing file).
    void seedProject(const QString& projectId, const char* tag) {
        db::Database& database = *m_database;
        // Joins the tag and the kind into a two-letter prefix, so two seeded projects cannot
        // collide: tag P and kind N give PN...7, tag Q gives QN...7. The temporary byte array
        // lives until the end of the full expression, which keeps constData() valid for the call.
        const auto id = [tag](const char* kind) {
            return disId((QString::fromLatin1(tag) + QLatin1String(kind)).toLatin1().constData(), 7);
        };
        // The project is inserted first because the rows that follow point at it or at its nodes.
        // The times 10, 11 and 12 differ so that a restore which mixed up the three columns would
        // show in the dump.
        database.customStatement(QStringLiteral("INSERT INTO projects (id, name, user_id, description, created_at, "
                                                "updated_at, added_at) VALUES (?, 'Plant', ?, NULL, 10, 11, 12)"),
                                 {projectId, kDisOwner});
        // This insert and those below name no columns, so their values follow the column order of
        // the schema. Adding or moving a column in a migration means changing them here as well.
        database.customStatement(
            QStringLiteral("INSERT INTO nodes VALUES (?, ?, ?, 'Old pump', 'machine', 'd', 10, 11)"),
            {id("N"), kDisOwner, projectId});
        // A relation needs two ends, hence the second node. The count of two nodes is also how the
        // last test recognises the old copy after a restore.
        database.customStatement(
            QStringLiteral("INSERT INTO nodes VALUES (?, ?, ?, 'Old valve', 'machine', NULL, 10, 11)"),
            {id("V"), kDisOwner, projectId});
        database.customStatement(QStringLiteral("INSERT INTO relations VALUES (?, ?, ?, ?, ?, NULL, 10, 11)"),
                                 {id("R"), kDisOwner, projectId, id("N"), id("V")});
        // The sort order of 5 is there to be lost: an import stores 0 in this column, so only a
        // true restore of the old row brings the 5 back.
        database.customStatement(QStringLiteral("INSERT INTO general_datas VALUES (?, ?, ?, 'k', 'v', 5, 10, 11)"),
                                 {id("G"), kDisOwner, id("N")});
        database.customStatement(QStringLiteral("INSERT INTO maintenance_datas VALUES (?, ?, ?, 'k', 'v', 10, 11)"),
                                 {id("M"), kDisOwner, id("N")});
        database.customStatement(QStringLiteral("INSERT INTO remarks VALUES (?, ?, ?, 'r', 10)"),
                                 {id("K"), kDisOwner, id("N")});
        database.customStatement(QStringLiteral("INSERT INTO media_datas VALUES (?, ?, ?, 'photos', 10, 11)"),
                                 {id("A"), kDisOwner, id("N")});
        // An image row names neither a project nor a node. It belongs to the project only through
        // the link row below, so clearing and restoring have to follow that link. The path points
        // at a file that is not created here.
        database.customStatement(QStringLiteral("INSERT INTO images VALUES (?, 'images/gone.png', NULL, 10, 11)"),
                                 {id("B")});
        database.customStatement(QStringLiteral("INSERT INTO media_data_images VALUES (?, ?, ?)"),
                                 {id("C"), id("A"), id("B")});
        database.customStatement(QStringLiteral("INSERT INTO performance_parameters VALUES (?, ?, ?, 'p', 3, 10, 11)"),
                                 {id("E"), kDisOwner, id("N")});
        database.customStatement(QStringLiteral("INSERT INTO performance_values VALUES (?, ?, ?, ?, '1', NULL, 10)"),
                                 {id("F"), id("E"), kDisOwner, id("N")});
        database.customStatement(QStringLiteral("INSERT INTO events VALUES (?, ?, ?, 't', '', '', 10, 11)"),
                                 {id("H"), kDisOwner, id("N")});
        database.customStatement(QStringLiteral("INSERT INTO event_attachments VALUES (?, ?, 'document', "
                                                "'attachments/missing.pdf', 'm.pdf', NULL, 10)"),
                                 {id("J"), id("H")});
        // The local index is the character code of the tag, 80 for P and 81 for Q, so the two
        // projects' records differ in it. The null at the end is the received time, which a
        // restore must not fill in for this device's own record.
        database.customStatement(
            QStringLiteral("INSERT INTO changelogs VALUES (?, ?, ?, ?, 'update', 'peer_device', "
                           "?, ?, 'public_key', 'secret-before', 'secret-after', ?, 10, NULL)"),
            {id("X"), projectId, kDisOwner, kDisThisDevice, id("N"), qint64(tag[0]), QString(64, QLatin1Char('b'))});
        database.customStatement(QStringLiteral("INSERT INTO changelog_field_diffs VALUES (?, ?, 'name', 'a', 'b')"),
                                 {id("Y"), id("X")});
    }

    // The project row, then one node: rows point at their project, so the project comes first.
    void importProjectAndNode() {
        const Json project{{"id", kDisProject},
                           {"user_id", kDisOwner},
                           {"name", "Plant"},
                           {"created_at", kDisT},
                           {"updated_at", kDisT}};
        // A fatal assertion inside a helper returns from the helper only, so the calling test
        // carries on after a failure here. On success the service counts two chunks and two rows,
        // numbers that the failing-chunk test relies on.
        ASSERT_TRUE(import(disChunk("projects", Json::array({project}))).isRight());
        ASSERT_TRUE(import(disChunk("nodes", Json::array({disNodeRow(disId("N", 1))}), 1)).isRight());
    }

    // Waits until the chunk is done, so chunks sent through this helper cannot overlap. The test
    // for overlapping chunks therefore calls importChunk itself.
    FailureOr<qint64> import(DbSyncChunk chunk) { return test::await(m_service->importChunk(std::move(chunk))); }
    // Names the project and the user for the chunks that follow; importChunk refuses to work
    // without it. It leaves the local rows alone, as the clearing waits for the first chunk.
    void prepare() { ASSERT_TRUE(test::await(m_service->prepareForImport(kDisJoiner, kDisProject)).isRight()); }

    // Walks the folder and its subfolders and lists files only. Empty directories do not count, so
    // a storage folder without any stored file gives an empty list.
    QStringList filesUnder(const QString& folder) const {
        QStringList files;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << it.next();
        }
        return files;
    }

    // Declared first, so it is capturing before SetUp builds the service and is destroyed after
    // the other members.
    test::LogCapture m_logs;
    std::shared_ptr<test::FakeHybridClock> m_clock = std::make_shared<test::FakeHybridClock>();
    // Held by its concrete type because jobsRun() is read from it, while m_runner is the interface
    // pointer handed to the service and may be a different runner.
    std::shared_ptr<test::InlineIsolateRunner> m_inline = std::make_shared<test::InlineIsolateRunner>();
    std::shared_ptr<IsolateRunnerInterface> m_runner;
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<ImageStorageService> m_storage;
    std::shared_ptr<ProjectImportBackup> m_backup;
    std::shared_ptr<DatabaseImportServiceImpl> m_service;
    QString m_storageFolder;
    QString m_dataFolder;
};

// ---- the importers' conversions ----

TEST_F(DatabaseImportServiceTest, RowsTakeThisDevicesUserAndTheDocumentedDefaults) {
    // Seven chunks run from parent to child: project, nodes, event, parameter, general data,
    // change records, field difference. The sent values are picked so that each conversion rule
    // shows up in a stored column.
    seedUsers();
    prepare();
    Json projects = Json::array({Json{{"id", kDisProject},
                                      {"user_id", kDisOwner},
                                      {"name", "Plant"},
                                      {"description", nullptr},
                                      {"created_at", kDisT},
                                      {"updated_at", kDisT}}});
    ASSERT_TRUE(import(disChunk("projects", projects)).isRight());
    Json nodes = Json::array();
    for (int i = 1; i <= 100; ++i) {
        nodes.push_back(disNodeRow(disId("N", i)));
    }
    // The value on the right side is the number of rows the chunk handled, here the full hundred.
    ASSERT_EQ(import(disChunk("nodes", nodes, 1)).right(), 100);
    // Both text fields are sent as null. Unlike a node's description, which stays null, these two
    // are expected to be stored as empty text.
    const Json events = Json::array({Json{{"id", disId("H", 1)},
                                          {"user_id", kDisOwner},
                                          {"node_id", disId("N", 1)},
                                          {"title", "Check"},
                                          {"description", nullptr},
                                          {"tags", nullptr},
                                          {"created_at", kDisT},
                                          {"updated_at", kDisT}}});
    ASSERT_TRUE(import(disChunk("events", events, 2)).isRight());
    // No sort order is sent, and 0 is expected. The general data row further down sends 9 and is
    // expected to end up with 0 as well, so a sent sort order has no effect there.
    const Json parameters = Json::array({Json{{"id", disId("E", 1)},
                                              {"user_id", kDisOwner},
                                              {"node_id", disId("N", 1)},
                                              {"name", "Flow"},
                                              {"created_at", kDisT},
                                              {"updated_at", kDisT}}});
    ASSERT_TRUE(import(disChunk("performance_parameters", parameters, 3)).isRight());
    const Json general = Json::array({Json{{"id", disId("G", 1)},
                                           {"user_id", kDisOwner},
                                           {"node_id", disId("N", 1)},
                                           {"key", "k"},
                                           {"value", "v"},
                                           {"sort_order", 9},
                                           {"created_at", kDisT},
                                           {"updated_at", kDisT}}});
    ASSERT_TRUE(import(disChunk("general_datas", general, 4)).isRight());
    // Three records cover the rule for received_at. A foreign record without a time gets the
    // import time, this device's own record keeps null, and a time that was sent is stored as
    // sent.
    const Json changelogs = Json::array({disChangelogRow(disId("X", 1), kDisOwnerDevice, nullptr),
                                         disChangelogRow(disId("X", 2), kDisThisDevice, nullptr),
                                         disChangelogRow(disId("X", 3), kDisOwnerDevice, "2026-01-03T00:00:00.000Z")});
    ASSERT_TRUE(import(disChunk("changelogs", changelogs, 5)).isRight());
    const Json diffs = Json::array({Json{{"id", disId("Y", 1)},
                                         {"changelog_id", disId("X", 1)},
                                         {"field_name", "name"},
                                         {"before_value", nullptr},
                                         {"after_value", nullptr}}});
    ASSERT_TRUE(import(disChunk("changelog_field_diffs", diffs, 6)).isRight());

    db::Database& database = *m_database;
    // Read back from the project row so that the foreign change record can be held against it. The
    // two must agree although the record arrived five chunks later.
    const qint64 importTime =
        disCount(database, QStringLiteral("SELECT added_at FROM projects WHERE id = ?"), {kDisProject});
    struct Case {
        const char* what;
        QString sql;
        db::SqlValue expected;
    };
    // The queries can leave out a filter on the project because only one was imported, so each
    // gives a single row. Here QString() stands for empty text and a default SqlValue for null,
    // and the difference between them is part of what is tested.
    const std::vector<Case> cases{
        {"project user", QStringLiteral("SELECT user_id FROM projects"), kDisJoiner},
        {"project added_at is the import time", QStringLiteral("SELECT added_at FROM projects"),
         test::FakeHybridClock::kStart.secondsSinceEpoch()},
        {"nodes with the owner's user",
         QStringLiteral("SELECT COUNT(*) FROM nodes WHERE user_id <> '%1'").arg(kDisJoiner), qint64(0)},
        {"node description stays null", QStringLiteral("SELECT COUNT(*) FROM nodes WHERE description IS NULL"),
         qint64(100)},
        {"event description", QStringLiteral("SELECT description FROM events"), QString()},
        {"event tags", QStringLiteral("SELECT tags FROM events"), QString()},
        {"parameter sort order", QStringLiteral("SELECT sort_order FROM performance_parameters"), qint64(0)},
        {"general data sort order", QStringLiteral("SELECT sort_order FROM general_datas"), qint64(0)},
        {"change records keep their user",
         QStringLiteral("SELECT COUNT(*) FROM changelogs WHERE user_id = '%1'").arg(kDisOwner), qint64(3)},
        {"another origin without a received time",
         QStringLiteral("SELECT received_at FROM changelogs WHERE id = '%1'").arg(disId("X", 1)), importTime},
        {"this device's own record",
         QStringLiteral("SELECT received_at FROM changelogs WHERE id = '%1'").arg(disId("X", 2)), db::SqlValue()},
        {"a sent received time",
         QStringLiteral("SELECT received_at FROM changelogs WHERE id = '%1'").arg(disId("X", 3)),
         DateTime::utc(2026, 1, 3).secondsSinceEpoch()},
        {"diff before", QStringLiteral("SELECT before_value FROM changelog_field_diffs"), QString()},
        {"diff after", QStringLiteral("SELECT after_value FROM changelog_field_diffs"), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(database.customSelect(c.sql).front().entries().front().second, c.expected) << c.what;
    }
    EXPECT_EQ(m_service->importedChunks(), 7);
    // Adds up to 108 rows, one term per chunk in the order in which they were sent.
    EXPECT_EQ(m_service->importedRows(), 1 + 100 + 1 + 1 + 1 + 3 + 1);
    EXPECT_EQ(m_service->tableBreakdown().value(QStringLiteral("nodes")), 100);
}

// Sends one row for each outcome of a file: written, refused by its extension, flagged missing,
// content absent, and no extension at all. Stored paths are built from the row's id, whatever path
// was sent.
TEST_F(DatabaseImportServiceTest, FileRowsGetCanonicalPathsAndOnlyAcceptedContentIsWritten) {
    seedUsers();
    prepare();
    importProjectAndNode();
    const QString jpg = disId("B", 1);
    const QString exe = disId("B", 2);
    const QString missing = disId("B", 3);
    const QString png = disId("B", 4);
    // The content decodes to hello. No extension is sent, yet the stored name is the id with .jpg,
    // and the owner's own folder is gone from the path.
    ASSERT_EQ(
        import(disChunk("images", Json::array({disImageRow(jpg, "/owner/x.jpg", "aGVsbG8=", nullptr)}), 1)).right(), 1);
    // A refused extension does not refuse the row: it is stored and counted, but with an empty
    // path and without a file.
    ASSERT_EQ(
        import(disChunk("images", Json::array({disImageRow(exe, "images/x.exe", "aGVsbG8=", ".exe")}), 2)).right(), 1);
    // The result is 1 although the row is not stored, as the check further down shows. The
    // returned number therefore covers rows handled and cannot be read as rows present in the
    // table.
    ASSERT_EQ(import(disChunk("images", Json::array({disImageRow(missing, "images/m.jpg", nullptr, ".jpg", true)}), 3))
                  .right(),
              1);
    // Without content but also without the missing flag, the row is kept and gets its usual path,
    // even though no file stands behind it.
    ASSERT_EQ(import(disChunk("images", Json::array({disImageRow(png, "images/p.png", nullptr, ".png")}), 4)).right(),
              1);
    const Json events = Json::array({Json{{"id", disId("H", 1)},
                                          {"user_id", kDisOwner},
                                          {"node_id", disId("N", 1)},
                                          {"title", "Check"},
                                          {"created_at", kDisT},
                                          {"updated_at", kDisT}}});
    ASSERT_TRUE(import(disChunk("events", events, 5)).isRight());
    // The only dot in docs.v2/manual sits in the folder name, so the file has no extension and the
    // stored path is attachments/ plus the bare id. Cutting at the last dot of the whole path
    // would have produced a false extension with a slash in it.
    const QString plain = disId("A", 1);
    ASSERT_EQ(
        import(disChunk("event_attachments",
                        Json::array({disAttachmentRow(plain, disId("H", 1), "YWJj", nullptr, "docs.v2/manual")}), 6))
            .right(),
        1);

    struct Case {
        QString id;
        const char* table;
        const char* column;
        QString storedPath;
        QByteArray fileBytes; // empty: no file
    };
    const std::vector<Case> cases{
        {jpg, "images", "local_path", QStringLiteral("images/") + jpg + QStringLiteral(".jpg"), "hello"},
        {exe, "images", "local_path", QString(), {}},
        {png, "images", "local_path", QStringLiteral("images/") + png + QStringLiteral(".png"), {}},
        {plain, "event_attachments", "file_path", QStringLiteral("attachments/") + plain, "abc"},
    };
    for (const Case& c : cases) {
        // Table and column names cannot be bound as parameters, so they are put into the text from
        // the constants above; the id is bound.
        const auto rows = m_database->customSelect(
            QStringLiteral("SELECT %1 AS p FROM %2 WHERE id = ?").arg(QLatin1String(c.column), QLatin1String(c.table)),
            {c.id});
        ASSERT_EQ(rows.size(), 1u) << c.id.toStdString();
        EXPECT_EQ(rows.front().value(QStringLiteral("p")).toText(), c.storedPath) << c.id.toStdString();
        // Cases without bytes skip the read. A file written for them by mistake is caught by the
        // total of two files at the end.
        if (!c.fileBytes.isEmpty()) {
            EXPECT_EQ(test::readFileBytes(QDir(m_storageFolder).filePath(c.storedPath)), c.fileBytes)
                << c.id.toStdString();
        }
    }
    EXPECT_FALSE(m_database->exists(m_database->images(), missing)) << "a row flagged missing is not stored";
    // Only the two accepted contents reached the disk, under their final names.
    EXPECT_EQ(filesUnder(m_storageFolder).size(), 2);
}

// Four contents must be decoded without a background job and five with exactly one. The numbers
// sit on both sides of the threshold, so moving it by one in either direction fails the test.
TEST_F(DatabaseImportServiceTest, ContentsAreDecodedOnTheWorkerFromFiveOn) {
    seedUsers();
    prepare();
    importProjectAndNode();
    const Json events = Json::array({Json{{"id", disId("H", 1)},
                                          {"user_id", kDisOwner},
                                          {"node_id", disId("N", 1)},
                                          {"title", "Check"},
                                          {"created_at", kDisT},
                                          {"updated_at", kDisT}}});
    ASSERT_TRUE(import(disChunk("events", events, 1)).isRight());
    for (const int count : {4, 5}) {
        Json rows = Json::array();
        for (int i = 0; i < count; ++i) {
            // The second round uses another prefix, so its five rows are new and not repeats of
            // the first four.
            rows.push_back(disAttachmentRow(disId(count == 4 ? "A" : "C", i), disId("H", 1), "YWJj", ".pdf", "x.pdf"));
        }
        // Only the difference is checked, because earlier imports in the test may have used the
        // runner too.
        const int before = m_inline->jobsRun();
        ASSERT_TRUE(import(disChunk("event_attachments", rows, 2)).isRight());
        EXPECT_EQ(m_inline->jobsRun() - before, count == 4 ? 0 : 1) << count;
    }
}

// Sending a chunk again, as after a lost reply, must replace its rows instead of failing or
// doubling them. No projects chunk comes first, and the two nodes are still expected to be stored.
TEST_F(DatabaseImportServiceTest, TheSameChunkTwiceLeavesOneCopy) {
    seedUsers();
    prepare();
    const DbSyncChunk chunk = disChunk("nodes", Json::array({disNodeRow(disId("N", 1)), disNodeRow(disId("N", 2))}));
    ASSERT_TRUE(import(chunk).isRight());
    ASSERT_TRUE(import(chunk).isRight());
    EXPECT_EQ(disCount(*m_database, QStringLiteral("SELECT COUNT(*) FROM nodes")), 2);
}

// ---- hostile chunks ----

TEST_F(DatabaseImportServiceTest, RowsThatDoNotLeadToTheProjectChangeNothingAndAreLogged) {
    seedUsers();
    seedProject(kDisOtherProject, "Q");
    // Repeats the id that seedProject built for the other project's first node, from its tag, its
    // kind and the number 7. The change record id below works in the same way.
    const QString otherNode = disId("QN", 7);
    const QString otherChangelog = disId("QX", 7);
    // Carries the joiner's own id with different details. Storing it would let a sender rename the
    // user of this device.
    Json ownUserRenamed{{"id", kDisJoiner}, {"name", "Mallory"},   {"nickname", "m"},
                        {"email", "m@x.y"}, {"created_at", kDisT}, {"updated_at", kDisT}};
    Json generalOnOtherNode{{"id", disId("G", 1)}, {"user_id", kDisOwner}, {"node_id", otherNode}, {"key", "k"},
                            {"value", "v"},        {"created_at", kDisT},  {"updated_at", kDisT}};
    Json diffOfOtherRecord{{"id", disId("Y", 1)},
                           {"changelog_id", otherChangelog},
                           {"field_name", "name"},
                           {"before_value", "a"},
                           {"after_value", "b"}};
    struct Case {
        const char* what;
        const char* table;
        Json row;
    };
    // The cases come in two kinds: rows that name or hang from another project, and rows that
    // claim the prepared project but reuse an id belonging to another. The second kind would pull
    // an existing row over into this project if it were matched by id alone.
    const std::vector<Case> cases{
        {"a node id of another local project", "nodes", disNodeRow(otherNode)},
        {"a node of another project", "nodes", disNodeRow(disId("N", 1), kDisOtherProject)},
        {"general data on another project's node", "general_datas", generalOnOtherNode},
        {"this device's user under another name", "users", ownUserRenamed},
        {"a change record of another project", "changelogs",
         disChangelogRow(disId("X", 1), kDisOwnerDevice, nullptr, kDisOtherProject)},
        {"a change record id of another project", "changelogs",
         disChangelogRow(otherChangelog, kDisOwnerDevice, nullptr)},
        {"a field difference of another project's record", "changelog_field_diffs", diffOfOtherRecord},
        {"another project's row", "projects",
         Json{{"id", kDisOtherProject},
              {"user_id", kDisOwner},
              {"name", "X"},
              {"created_at", kDisT},
              {"updated_at", kDisT}}},
    };
    prepare();
    // The clear of the (empty) local project runs before the first case.
    ASSERT_TRUE(import(disChunk("projects", Json::array())).isRight());
    for (const Case& c : cases) {
        const QStringList before = disDump(*m_database);
        // Emptied for each case, so the warning counted below comes from this chunk and not from
        // the clear or an earlier case.
        m_logs.clear();
        const FailureOr<qint64> result = import(disChunk(c.table, Json::array({c.row})));
        // A skipped row is no failure of the chunk. The call succeeds, and the refusal shows only
        // in the log and in the unchanged tables.
        ASSERT_TRUE(result.isRight()) << c.what;
        EXPECT_EQ(disDump(*m_database), before) << c.what;
        int warnings = 0;
        for (const LogEntry& entry : m_logs.entries()) {
            warnings += entry.level == LogLevel::warning ? 1 : 0;
        }
        EXPECT_EQ(warnings, 1) << c.what << ": one warning";
    }
}

// Tries an absolute path, one that climbs upwards and one with a drive letter. None of them has an
// extension and none is sent apart from it, so the stored name falls back to the id with .jpg.
TEST_F(DatabaseImportServiceTest, SentPathsNeverBecomeStoredPaths) {
    seedUsers();
    prepare();
    int n = 0;
    for (const char* path : {"/etc/passwd", "../../x", "C:\\x"}) {
        const QString id = disId("B", ++n);
        ASSERT_TRUE(import(disChunk("images", Json::array({disImageRow(id, path, nullptr, nullptr)}), n)).isRight());
        EXPECT_EQ(m_database->customSelect(QStringLiteral("SELECT local_path FROM images WHERE id = ?"), {id})
                      .front()
                      .value(QStringLiteral("local_path"))
                      .toText(),
                  QStringLiteral("images/") + id + QStringLiteral(".jpg"))
            << path;
    }
}

TEST_F(DatabaseImportServiceTest, AnUnsafeAttachmentIdTouchesNoFile) {
    seedUsers();
    prepare();
    // Taken after prepare but before the first chunk, so the copy that the clear writes counts as
    // new and has to be filtered out below.
    const QStringList filesBefore = filesUnder(test::testDir());
    const QStringList before = disDump(*m_database);
    // Refused by its name before any file call, and by its event (not the project's) before any write.
    import(
        disChunk("event_attachments", Json::array({disAttachmentRow("../x", disId("H", 1), "YWJj", ".pdf", "x.pdf")})));
    EXPECT_EQ(disDump(*m_database), before);
    QStringList after = filesUnder(test::testDir());
    // The clear's kept copy is the only new file.
    after.removeIf(
        [](const QString& path) { return QFileInfo(path).fileName().startsWith(QStringLiteral("pre_import_")); });
    EXPECT_EQ(after, filesBefore);
    // The path sent with the row must not turn up in the storage folder either.
    EXPECT_FALSE(QFileInfo::exists(QDir(m_storageFolder).filePath(QStringLiteral("x.pdf"))));
    EXPECT_EQ(m_logs.withMessage(QStringLiteral("Failed to save synced attachment file")).size(), 1);
}

// ---- lifecycle ----

TEST_F(DatabaseImportServiceTest, AbortAfterAFirstJoinLeavesNoRowOfTheProject) {
    // The project is not present locally, so there is nothing to bring back: here an abort has to
    // delete what was imported. The users are part of the dump and must survive it.
    seedUsers();
    const QStringList before = disDump(*m_database);
    prepare();
    ASSERT_TRUE(import(disChunk("projects", Json::array({Json{{"id", kDisProject},
                                                              {"user_id", kDisOwner},
                                                              {"name", "P"},
                                                              {"created_at", kDisT},
                                                              {"updated_at", kDisT}}})))
                    .isRight());
    ASSERT_TRUE(import(disChunk("nodes", Json::array({disNodeRow(disId("N", 1))}), 1)).isRight());
    ASSERT_TRUE(test::await(m_service->abortImport()).isRight());
    EXPECT_EQ(disDump(*m_database), before);
    EXPECT_FALSE(m_backup->hasKept(kDisProject));
}

// Two projects are seeded so that one dump proves two things: the prepared project returns with
// its old values, and the other is not touched by clear, import or abort.
TEST_F(DatabaseImportServiceTest, ARejoinClearsTheLocalCopyAndAnAbortBringsItBackColumnForColumn) {
    seedUsers();
    seedProject(kDisProject, "P");
    seedProject(kDisOtherProject, "Q");
    const QStringList before = disDump(*m_database);
    prepare();
    importProjectAndNode();
    // The seeded copy had two nodes under other ids. A count of one means that both are gone and
    // only the imported node is there.
    EXPECT_EQ(disCount(*m_database, QStringLiteral("SELECT COUNT(*) FROM nodes WHERE project_id = ?"), {kDisProject}),
              1)
        << "the local copy is gone before the first chunk's rows";
    EXPECT_EQ(disCount(*m_database, QStringLiteral("SELECT COUNT(*) FROM images")), 1) << "only the other project's";
    EXPECT_TRUE(m_backup->hasKept(kDisProject));
    ASSERT_TRUE(test::await(m_service->abortImport()).isRight());
    EXPECT_EQ(disDump(*m_database), before);
    EXPECT_FALSE(m_backup->hasKept(kDisProject));
    EXPECT_FALSE(QFileInfo::exists(m_backup->copyPath(kDisProject)));
}

TEST_F(DatabaseImportServiceTest, OverlappingChunksClearOnceAndRunInArrivalOrder) {
    // Replaces the set made by SetUp with one whose background jobs are held back. Chunks that
    // need no such job still run to their end, which is why the project, node and event can be
    // imported before the gate opens.
    auto gate = std::make_shared<DisGateRunner>();
    build(std::make_shared<test::MigratedDatabase>(), gate);
    seedUsers();
    seedProject(kDisProject, "P");
    prepare();
    importProjectAndNode();
    ASSERT_TRUE(import(disChunk("events",
                                Json::array({Json{{"id", disId("H", 1)},
                                                  {"user_id", kDisOwner},
                                                  {"node_id", disId("N", 1)},
                                                  {"title", "t"},
                                                  {"created_at", kDisT},
                                                  {"updated_at", kDisT}}}),
                                1))
                    .isRight());
    Json attachments = Json::array();
    // Five contents are the fewest that go to the background runner, so this chunk stops at the
    // gate. With four it would finish at once and nothing would overlap.
    for (int i = 0; i < 5; ++i) {
        attachments.push_back(disAttachmentRow(disId("A", i), disId("H", 1), "YWJj", ".pdf", "x.pdf"));
    }
    // Called without waiting. QCoro tasks start running when they are called, so both imports are
    // under way here, the attachments ahead of the node.
    auto first = m_service->importChunk(disChunk("event_attachments", attachments, 2));
    auto second = m_service->importChunk(disChunk("nodes", Json::array({disNodeRow(disId("N", 2))}), 3));
    // Takes the tasks by value, which keeps them alive in the coroutine's own frame while it is
    // suspended. The lambda captures nothing, so it does not depend on the closure object.
    auto both = [](QCoro::Task<FailureOr<qint64>> a, QCoro::Task<FailureOr<qint64>> b) -> QCoro::Task<qint64> {
        const FailureOr<qint64> x = co_await std::move(a);
        const FailureOr<qint64> y = co_await std::move(b);
        co_return x.right() + y.right();
    };
    auto waiting = both(std::move(first), std::move(second));
    // Gives the second chunk the chance to run if nothing held it back. Without this step the
    // check below could pass merely because the chunk had not had its turn.
    test::drainEventLoop();
    EXPECT_FALSE(m_database->exists(m_database->nodes(), disId("N", 2))) << "the later chunk waits for the earlier";
    gate->release();
    // Five attachments and one node.
    EXPECT_EQ(test::await(std::move(waiting)), 6);
    EXPECT_EQ(m_logs.withMessage(QStringLiteral("Clearing existing project data before import")).size(), 1);
    QStringList order;
    for (const LogEntry& entry : m_logs.withMessage(QStringLiteral("Chunk imported"))) {
        order << (*entry.data)["table"].get<QString>();
    }
    // The last entry is the node sent while the attachments were held, logged after them. The
    // first three come from the setup.
    EXPECT_EQ(order, (QStringList{QStringLiteral("projects"), QStringLiteral("nodes"), QStringLiteral("events"),
                                  QStringLiteral("event_attachments"), QStringLiteral("nodes")}));
}

// Finalising drops the kept copy and ends the import, so a late abort must neither delete the new
// rows nor bring back the old ones.
TEST_F(DatabaseImportServiceTest, AbortAfterFinaliseDoesNothing) {
    seedUsers();
    seedProject(kDisProject, "P");
    prepare();
    importProjectAndNode();
    ASSERT_TRUE(test::await(m_service->finalizeImport()).isRight());
    EXPECT_FALSE(m_backup->hasKept(kDisProject));
    const QStringList imported = disDump(*m_database);
    ASSERT_TRUE(test::await(m_service->abortImport()).isRight());
    EXPECT_EQ(disDump(*m_database), imported);
}

// Three ways for a chunk to fail, each of which has to leave rows, files and counters where
// importProjectAndNode left them.
TEST_F(DatabaseImportServiceTest, AFailingChunkLeavesNoRowNoFileAndTheCountersAsTheyWere) {
    seedUsers();
    prepare();
    importProjectAndNode();
    const QStringList before = disDump(*m_database);
    Json bad = disImageRow(disId("B", 2), "b.jpg", "aGVsbG8=", ".jpg");
    bad["updated_at"] = "yesterday";
    Json nodes = Json::array({disNodeRow(disId("N", 2)), disNodeRow(disId("N", 3))});
    // Only the second row is bad. The first could be stored by itself, so the unchanged dump shows
    // that a chunk goes in whole or not at all.
    nodes[1]["created_at"] = "not a time";
    struct Case {
        const char* what;
        DbSyncChunk chunk;
    };
    // An image chunk carries one row: the failing row's own file must go too.
    const std::vector<Case> cases{
        {"nodes", disChunk("nodes", nodes, 1)},
        {"an image with its file", disChunk("images", Json::array({bad}), 2)},
        {"bad base64", disChunk("images", Json::array({disImageRow(disId("B", 3), "c.jpg", "%%%", ".jpg")}), 3)}};
    // The cases run one after another on the same service, so they also show that a failed chunk
    // does not close the import: the next one still gets as far as its own error.
    for (const Case& c : cases) {
        const FailureOr<qint64> result = import(c.chunk);
        ASSERT_TRUE(result.isLeft()) << c.what;
        EXPECT_TRUE(result.left().errorMessage().startsWith(QStringLiteral("Failed to import chunk: "))) << c.what;
        EXPECT_EQ(disDump(*m_database), before) << c.what;
        EXPECT_TRUE(filesUnder(m_storageFolder).isEmpty()) << c.what;
        // The two chunks and two rows are the project and the node from the setup.
        EXPECT_EQ(m_service->importedChunks(), 2) << c.what;
        EXPECT_EQ(m_service->importedRows(), 2) << c.what;
    }
}

// The refusal arrives as a failure value with the usual prefix, not as an exception, and the node
// is not stored.
TEST_F(DatabaseImportServiceTest, AChunkWithoutAPreparedImportIsRefused) {
    seedUsers();
    const FailureOr<qint64> result = import(disChunk("nodes", Json::array({disNodeRow(disId("N", 1))})));
    ASSERT_TRUE(result.isLeft());
    EXPECT_EQ(result.left().errorMessage(), QStringLiteral("Failed to import chunk: No import has been prepared"));
    EXPECT_EQ(disCount(*m_database, QStringLiteral("SELECT COUNT(*) FROM nodes")), 0);
}

TEST_F(DatabaseImportServiceTest, AMarkerLeftBehindRestoresTheOldCopyAtTheNextStart) {
    // A database on disk is needed here, because the test closes it and opens it again as a new
    // start would.
    const QString file = QDir(test::testDir()).filePath(QStringLiteral("velk_db.sqlite"));
    build(std::make_shared<test::MigratedDatabase>(file));
    seedUsers();
    seedProject(kDisProject, "P");
    seedProject(kDisOtherProject, "Q");
    const QStringList before = disDump(*m_database);
    prepare();
    importProjectAndNode();
    // Makes sure the import really changed something; otherwise the comparison after the restore
    // would hold without any restore.
    ASSERT_NE(disDump(*m_database), before);
    // The process ends here without finishing or aborting; the next start opens the file anew.
    m_service.reset();
    // The service shares ownership of the backup and the database, so the three pointers have to
    // be dropped together before the file is opened a second time.
    m_backup.reset();
    m_database.reset();
    auto reopened = std::make_shared<test::MigratedDatabase>(file);
    // A new object with no memory of the import. It has only the files in the data folder to tell
    // it that a copy is waiting.
    ProjectImportBackup atStart(reopened, m_dataFolder);
    m_logs.clear();
    // Returns the number of projects restored. Only the prepared project had a copy, so it is 1
    // although two projects were seeded.
    EXPECT_EQ(atStart.restoreLeftBehind(), 1);
    EXPECT_EQ(disDump(*reopened), before);
    EXPECT_FALSE(QFileInfo::exists(atStart.markerPath(kDisProject)));
    EXPECT_FALSE(QFileInfo::exists(atStart.copyPath(kDisProject)));
    EXPECT_EQ(m_logs.withMessage(QStringLiteral("Restored the project copy kept before an interrupted import")).size(),
              1);
    EXPECT_EQ(atStart.restoreLeftBehind(), 0) << "restored once";
}

TEST_F(DatabaseImportServiceTest, ACopyThatCannotBeRestoredIsKeptAndTriedAgain) {
    seedUsers();
    seedProject(kDisProject, "P");
    prepare();
    importProjectAndNode();
    // The good bytes are saved so that the same copy can be put back after the failed attempt.
    const QByteArray copy = test::readFileBytes(m_backup->copyPath(kDisProject));
    test::writeTextFile(m_backup->copyPath(kDisProject), "{ cut off");
    ProjectImportBackup atStart(m_database, m_dataFolder);
    // The damaged text does not parse, so nothing is restored. Marker and copy have to stay, as
    // they are what the next attempt works from.
    EXPECT_EQ(atStart.restoreLeftBehind(), 0);
    EXPECT_TRUE(QFileInfo::exists(atStart.markerPath(kDisProject)));
    EXPECT_TRUE(QFileInfo::exists(atStart.copyPath(kDisProject)));
    test::writeTextFile(m_backup->copyPath(kDisProject), copy);
    EXPECT_EQ(atStart.restoreLeftBehind(), 1);
    // Two nodes are the seeded pair. The single node imported in between has gone again.
    EXPECT_EQ(disCount(*m_database, QStringLiteral("SELECT COUNT(*) FROM nodes WHERE project_id = ?"), {kDisProject}),
              2);
}

} // namespace
} // namespace tovrin
