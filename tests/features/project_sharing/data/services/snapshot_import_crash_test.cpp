/*
 * Checks that an import cut off by the death of its process leaves either the old rows or the
 * complete new ones. The main test first seeds and imports undisturbed and keeps a dump of both
 * states. For each run it seeds a database file, starts its own executable as a child that imports
 * into it, kills the child after a random delay, reopens the file, restores what was left behind
 * and compares dumps. Parent and child meet only through environment variables, the run's folder
 * and the child's standard output.
 */
#include "core/domain/services/runtime/clock.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "features/project_sharing/data/services/database_import_service_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fixed_device_identity.h"
#include "support/inline_isolate_runner.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace tovrin {
namespace {

constexpr const char* kSicChildDbVariable = "TOVRIN_IMPORT_CRASH_CHILD_DB";
constexpr const char* kSicChildFolderVariable = "TOVRIN_IMPORT_CRASH_CHILD_FOLDER";
constexpr const char* kSicStarted = "import-started";
constexpr const char* kSicFinalised = "import-finalised";
// How many times the child is killed; TOVRIN_IMPORT_KILL_POINTS asks for more (a longer, stronger run).
constexpr int kSicKillPoints = 6;
constexpr int kSicNewNodes = 2000;
constexpr int kSicOldNodes = 1500;
constexpr int kSicRecords = 200;

const QString kSicProject = QStringLiteral("P0000000000000000000000002");
const QString kSicJoiner = QStringLiteral("J0000000000000000000000002");
const QString kSicOwner = QStringLiteral("W0000000000000000000000002");
const QString kSicDevice = QStringLiteral("D0000000000000000000000002");
const QString kSicOwnerDevice = QStringLiteral("E0000000000000000000000002");
const QString kSicTime = QStringLiteral("2026-01-02T03:04:05.000Z");

// Pads with zeros so that prefix and digits make 26 characters: sicId("N", 7) is N, 24 zeros and
// 7. Equal arguments give equal ids, which is how old and new rows come to collide.
QString sicId(const char* prefix, int number) {
    return QString::fromLatin1(prefix) +
           QStringLiteral("%1").arg(number, 26 - static_cast<int>(qstrlen(prefix)), 10, QLatin1Char('0'));
}

// The older local copy: fewer nodes under other names, sort orders and records made here.
void sicSeedOldCopy(db::Database& database) {
    database.transaction([&] {
        for (const QString& id : {kSicJoiner, kSicOwner}) {
            // The inserts here name no columns, so their values must match the column count and
            // order of the migrated tables; a migration that adds a column needs a change here
            // too.
            database.customStatement(QStringLiteral("INSERT INTO users VALUES (?, 'User', 'u', 'u@x.y', 1, 1)"), {id});
        }
        database.customStatement(QStringLiteral("INSERT INTO projects VALUES (?, 'Old plant', ?, 'old', 10, 11, 12)"),
                                 {kSicProject, kSicJoiner});
        for (int i = 1; i <= kSicOldNodes; ++i) {
            database.customStatement(QStringLiteral("INSERT INTO nodes VALUES (?, ?, ?, ?, 'machine', NULL, 10, 11)"),
                                     {sicId("N", i), kSicJoiner, kSicProject, QStringLiteral("Old %1").arg(i)});
            database.customStatement(
                QStringLiteral("INSERT INTO general_datas VALUES (?, ?, ?, 'k', 'old', 5, 10, 11)"),
                {sicId("G", i), kSicJoiner, sicId("N", i)});
        }
        for (int i = 1; i <= 50; ++i) {
            database.customStatement(
                QStringLiteral(
                    "INSERT INTO changelogs VALUES (?, ?, ?, ?, 'update', 'node', ?, ?, 'name', 'a', 'b', ?, "
                    "10, NULL)"),
                {sicId("X", i), kSicProject, kSicJoiner, kSicDevice, sicId("N", i), qint64(i),
                 QString(64, QLatin1Char('c'))});
        }
    });
}

// Tables are listed so that rows refer only to ids from the same or an earlier table. names and
// tables run in parallel, so each push to one needs its push to the other.
std::vector<DbSyncChunk> sicNewCopy() {
    std::vector<Json> tables;
    std::vector<const char*> names;
    names.push_back("users");
    tables.push_back(Json::array({Json{{"id", kSicOwner},
                                       {"name", "User"},
                                       {"nickname", "u"},
                                       {"email", "u@x.y"},
                                       {"created_at", "1970-01-01T00:00:01.000Z"},
                                       {"updated_at", "1970-01-01T00:00:01.000Z"}}}));
    names.push_back("projects");
    tables.push_back(Json::array({Json{{"id", kSicProject},
                                       {"user_id", kSicOwner},
                                       {"name", "Plant"},
                                       {"description", nullptr},
                                       {"created_at", kSicTime},
                                       {"updated_at", kSicTime}}}));
    Json nodes = Json::array();
    Json general = Json::array();
    // Nodes 1 to 1500 reuse ids of the old copy under other names ("Old 7" becomes "Pump 7"), and
    // 1501 to 2000 are new, so a mixture of both copies matches neither dump.
    for (int i = 1; i <= kSicNewNodes; ++i) {
        nodes.push_back(Json{{"id", sicId("N", i)},
                             {"user_id", kSicOwner},
                             {"project_id", kSicProject},
                             {"name", QStringLiteral("Pump %1").arg(i)},
                             {"type", "machine"},
                             {"description", "new"},
                             {"created_at", kSicTime},
                             {"updated_at", kSicTime}});
        general.push_back(Json{{"id", sicId("G", i)},
                               {"user_id", kSicOwner},
                               {"node_id", sicId("N", i)},
                               {"key", "k"},
                               {"value", "new"},
                               {"created_at", kSicTime},
                               {"updated_at", kSicTime}});
    }
    names.push_back("nodes");
    tables.push_back(nodes);
    names.push_back("general_datas");
    tables.push_back(general);
    Json records = Json::array();
    for (int i = 1; i <= kSicRecords; ++i) {
        records.push_back(Json{{"id", sicId("Y", i)},
                               {"project_id", kSicProject},
                               {"user_id", kSicOwner},
                               {"origin_device_id", kSicOwnerDevice},
                               {"action_type", "create"},
                               {"object_type", "node"},
                               {"object_id", sicId("N", i)},
                               {"local_index", i},
                               {"field_name", "name"},
                               {"before_value", nullptr},
                               {"after_value", "Pump"},
                               {"hash", QString(64, QLatin1Char('d'))},
                               {"created_at", kSicTime},
                               {"received_at", nullptr}});
    }
    names.push_back("changelogs");
    tables.push_back(records);
    std::vector<DbSyncChunk> chunks;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        // Slices hold at most 100 rows: 2000 nodes give 20 chunks, while the single user gives one
        // chunk of 1 row because min() stops at the table's end.
        for (std::size_t start = 0; start < tables[t].size(); start += 100) {
            Json slice = Json::array();
            for (std::size_t i = start; i < std::min(start + 100, tables[t].size()); ++i) {
                slice.push_back(tables[t][i]);
            }
            // size() is read before the chunk is added, so numbering starts at 0 and runs on
            // across tables: users 0, projects 1, nodes 2 to 21, general_datas 22 to 41,
            // changelogs 42 and 43.
            chunks.emplace_back(QString::fromLatin1(names[t]), std::move(slice), static_cast<qint64>(chunks.size()),
                                1000);
        }
    }
    return chunks;
}

// Imports the new copy over the old one, as the joining device does, and finishes.
void sicImport(const std::shared_ptr<db::Database>& database, const QString& folder, bool announce) {
    const QString storage = QDir(folder).filePath(QStringLiteral("storage"));
    auto images = std::make_shared<ImageStorageService>([storage]() -> QCoro::Task<QString> { co_return storage; });
    test::await(images->initialize());
    // The fake clock and fixed identity keep real time and the real device out of the import,
    // since the child's rows must equal the reference rows value for value.
    DatabaseImportServiceImpl service(database, std::make_shared<test::FakeHybridClock>(),
                                      std::make_shared<test::InlineIsolateRunner>(), images,
                                      std::make_shared<test::FixedDeviceIdentity>(kSicDevice, QStringLiteral("Here")),
                                      std::make_shared<ProjectImportBackup>(database, folder));
    // Printed once the service is built, so the kill delay counts from the import and not from
    // process start. Standard output is a pipe here: without the flush the line would wait in the
    // buffer and the parent would not see it in time.
    if (announce) {
        std::printf("%s\n", kSicStarted);
        std::fflush(stdout);
    }
    // A failed ASSERT leaves only this function, so after a failed step the finalised line is not
    // printed.
    ASSERT_TRUE(test::await(service.prepareForImport(kSicJoiner, kSicProject)).isRight());
    for (DbSyncChunk& chunk : sicNewCopy()) {
        ASSERT_TRUE(test::await(service.importChunk(chunk)).isRight());
    }
    ASSERT_TRUE(test::await(service.finalizeImport()).isRight());
    if (announce) {
        std::printf("%s\n", kSicFinalised);
        std::fflush(stdout);
    }
}

// Gives one text line per row, sorted by id so that insertion order does not matter.
// changelog_field_diffs is read although no seed statement or chunk names it, so rows appearing
// there count as a difference too.
QStringList sicDump(db::Database& database) {
    static const char* const tables[] = {"users",         "projects",   "nodes",
                                         "general_datas", "changelogs", "changelog_field_diffs"};
    QStringList lines;
    for (const char* table : tables) {
        for (const db::SqlRow& row :
             database.customSelect(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(QLatin1String(table)))) {
            QStringList values;
            for (const auto& [name, value] : row.entries()) {
                values << value.toDebugString();
            }
            lines << QLatin1String(table) + QStringLiteral(": ") + values.join(QStringLiteral(", "));
        }
    }
    return lines;
}

// Runs only inside the child process the test below starts; elsewhere it is skipped.
TEST(SnapshotImportCrashChild, ImportsTheNewCopyIntoTheFileNamedByTheEnvironment) {
    const QString path = qEnvironmentVariable(kSicChildDbVariable);
    if (path.isEmpty()) {
        GTEST_SKIP() << "runs only as the child of SnapshotImportCrashTest";
    }
    auto database = std::make_shared<db::Database>(test::MigratedDatabase::options(path));
    sicImport(database, qEnvironmentVariable(kSicChildFolderVariable), true);
}

TEST(SnapshotImportCrashTest, AnImportKilledAnywhereLeavesTheOldCopyOrTheWholeNewOne) {
    QStringList oldCopy;
    QStringList newCopy;
    {
        // The expected states come from the importer itself, run without a kill. The runs below
        // therefore show that a kill does no harm, not that the imported values are right.
        const QString folder = test::makeTestSubdir(QStringLiteral("reference"));
        auto database = std::make_shared<test::MigratedDatabase>();
        sicSeedOldCopy(*database);
        oldCopy = sicDump(*database);
        sicImport(database, folder, false);
        newCopy = sicDump(*database);
    }
    // With equal dumps the either-or check below could not tell the two outcomes apart.
    ASSERT_NE(oldCopy, newCopy);
    // The fixed seed repeats the same delays with the same standard library, but where in the
    // import a delay falls still depends on the machine's speed.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> delays(0, 2500);
    const int killPoints = qEnvironmentVariableIsSet("TOVRIN_IMPORT_KILL_POINTS")
                               ? qEnvironmentVariableIntValue("TOVRIN_IMPORT_KILL_POINTS")
                               : kSicKillPoints;
    int killedBefore = 0;
    int finished = 0;
    for (int run = 0; run < killPoints; ++run) {
        const int delayMs = delays(random);
        SCOPED_TRACE(::testing::Message() << "run " << run << ", kill " << delayMs << " ms into the import");
        const QString folder = test::makeTestSubdir(QStringLiteral("run%1").arg(run));
        const QString path = folder + QStringLiteral("/velk_db.sqlite");
        {
            // The inner scope closes this connection before the child opens the file.
            test::MigratedDatabase database(path);
            sicSeedOldCopy(database);
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kSicChildDbVariable), path);
        environment.insert(QString::fromLatin1(kSicChildFolderVariable), folder);
        environment.insert(QStringLiteral("TMPDIR"), folder);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A real process is needed because kill() must end it without destructors or rollback code
        // running. The filter keeps the child from running this test again.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SnapshotImportCrashChild.*")});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        // Output may arrive in pieces and mixed with GoogleTest's own lines, so it is collected
        // until the text is complete; each wait lasts at most 60 seconds.
        while (!output.contains(kSicStarted) && child.waitForReadyRead(60000)) {
            output += child.readAllStandardOutput();
        }
        ASSERT_TRUE(output.contains(kSicStarted)) << output.toStdString();
        // A delay of 0 kills almost at once; an import that ends within its delay is not killed at
        // all.
        if (!child.waitForFinished(delayMs)) {
            child.kill();
            ASSERT_TRUE(child.waitForFinished(60000));
        }
        // Added to the earlier output because the finalised line may already have come in with the
        // started one.
        output += child.readAllStandardOutput();
        const bool finalised = output.contains(kSicFinalised);

        // The next start: the copy a marker names comes back before anything reads the project.
        auto database = std::make_shared<test::MigratedDatabase>(path);
        ProjectImportBackup(database, folder).restoreLeftBehind();
        // SQLite answers with the single row "ok" for a sound file and with rows describing the
        // problems otherwise.
        const auto integrity = database->customSelect(QStringLiteral("PRAGMA integrity_check"));
        ASSERT_EQ(integrity.size(), 1u);
        EXPECT_EQ(integrity.front().value(QStringLiteral("integrity_check")).toText(), QStringLiteral("ok"));
        const QStringList found = sicDump(*database);
        // The finalised line is printed after finalizeImport() succeeds, so it demands the new
        // copy. Its absence allows both, as the kill can fall between the import's end and the
        // print.
        if (finalised) {
            EXPECT_EQ(found, newCopy);
        } else {
            EXPECT_TRUE(found == oldCopy || found == newCopy) << found.size() << " rows, neither copy";
        }
        EXPECT_FALSE(QFileInfo::exists(
            QDir(folder).filePath(QStringLiteral("pre_import_") + kSicProject + QStringLiteral(".marker"))));
        (found == oldCopy ? killedBefore : finished) += 1;
    }
    // The split is only printed, not checked, because it varies with the speed of the machine.
    std::printf("import kills: %d left the old copy, %d the new one\n", killedBefore, finished);
}

} // namespace
} // namespace tovrin
