// Local recording: nodes created and then renamed through the application's write path (the template
// write operations and recorder over the change-record repository, built as the registration modules
// build them), in one transaction, against a raw prepared INSERT/UPDATE of the very same node rows and
// change-record rows in one transaction on a connection with the application's own settings. Both are
// measured in the same run. The main figures run with the application's logging pipeline installed
// (logger:1); logger:0 is the same work without it.

#include "bench_support.h"
#include "core/data/models/node_model.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/changelog_factories.h"
#include "core/shared/changelog/local_index_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "core/util/isolate_runner.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"
#include "features/template/data/factories/default_template_changelog_recorder_factory.h"
#include "features/template/data/factories/default_template_operations_factory.h"
#include "qt_benchmark_main.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <optional>
#include <stdexcept>

namespace tovrin {
namespace {

const QString kRecordingProject = QString(26, QLatin1Char('p'));
const QString kRecordingUser = QString(26, QLatin1Char('u'));
const QString kRecordingDevice = QString(26, QLatin1Char('d'));
const DateTime kRecordingStart = DateTime::utc(2026, 3, 5, 9);

// A node's creation records its eight fields, its rename the name and the update time: ten records.
constexpr int kRecordsPerNode = 10;

QString nodeId(qint64 n) {
    return QStringLiteral("n%1").arg(n, 25, 10, QLatin1Char('0'));
}

struct NodeEdit {
    NodeModel created;
    NodeModel renamed;
};

QList<NodeEdit> makeEdits(int records) {
    QList<NodeEdit> edits;
    const int nodes = records / kRecordsPerNode;
    edits.reserve(nodes);
    for (int n = 0; n < nodes; ++n) {
        const DateTime created = DateTime::fromSecondsSinceEpoch(kRecordingStart.secondsSinceEpoch() + n, true);
        const DateTime renamed = DateTime::fromSecondsSinceEpoch(created.secondsSinceEpoch() + 3600, true);
        const QString id = nodeId(n);
        edits.push_back(NodeEdit{
            NodeModel(id, QStringLiteral("Pump %1").arg(n), kRecordingUser, kRecordingProject, QStringLiteral("item"),
                      QStringLiteral("Cooling loop %1").arg(n % 17), created, created),
            NodeModel(id, QStringLiteral("Pump %1 (moved)").arg(n), kRecordingUser, kRecordingProject,
                      QStringLiteral("item"), QStringLiteral("Cooling loop %1").arg(n % 17), created, renamed)});
    }
    return edits;
}

// A migrated database file holding the user and project the nodes belong to.
void migrateRecordingDatabase(const QString& path) {
    db::Database database(bench::applicationDatabaseOptions(path));
    database.insert(db::UsersCompanion::insert(kRecordingUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kRecordingStart, kRecordingStart));
    database.insert(db::ProjectsCompanion::insert(kRecordingProject, QStringLiteral("Plant"), kRecordingUser,
                                                  kRecordingStart, kRecordingStart));
}

// Each run starts from a copy of one migrated file, so the runs do not pay for the migrations.
void createRecordingDatabase(const QString& path) {
    static QTemporaryDir folder;
    static const QString migrated = [] {
        const QString file = folder.filePath(QStringLiteral("migrated.sqlite"));
        migrateRecordingDatabase(file);
        return file;
    }();
    if (!QFile::copy(migrated, path)) {
        throw std::runtime_error("cannot copy the migrated database to " + path.toStdString());
    }
}

// The write path as the changelog and template registration modules wire it.
class RecordingPath {
public:
    explicit RecordingPath(const QString& path)
        : m_database(std::make_shared<db::Database>(bench::applicationDatabaseOptions(path))) {
        auto wall = std::make_shared<SystemWallClock>();
        auto clock = std::make_shared<HlcClock>(wall);
        auto ids = std::make_shared<UlidGenerator>(wall, std::make_shared<SystemSecureRandom>());
        auto hashes = DefaultChangelogHashGeneratorFactory(std::make_shared<IsolateRunner>()).create();
        auto indexes = std::make_shared<LocalIndexProvider>(*m_database);
        auto repository = DefaultChangelogRepositoryFactory(m_database, ids, clock).create(hashes, indexes);
        auto context = std::make_shared<ProductionChangelogContextProvider>(ProductionChangelogContextProvider::Sources{
            [] { return std::optional<QString>(kRecordingUser); },
            [] { return std::optional<QString>(kRecordingProject); }, [] { return kRecordingDevice; }});
        m_recorder = DefaultTemplateChangelogRecorderFactory().create(
            context, std::make_shared<RecordInsertChangelog>(repository),
            std::make_shared<RecordUpdateChangelog>(repository), std::make_shared<RecordDeleteChangelog>(repository));
        DefaultTemplateOperationsFactory operations;
        m_queries = operations.createQueryOps(m_database);
        m_writes = operations.createWriteOps(m_recorder, m_database, m_queries);
        m_database->connection(); // opened before the clock starts, as in the running application
    }

    void record(const QList<NodeEdit>& edits) {
        m_database->transaction([&] {
            for (const NodeEdit& edit : edits) {
                m_writes->createNode(edit.created);
            }
            for (const NodeEdit& edit : edits) {
                rename(edit.renamed);
            }
        });
    }

    db::Database& database() { return *m_database; }

private:
    // What the write operations do to rename a project's main node, for any node of the project.
    void rename(const NodeModel& renamed) {
        m_database->transaction([&] {
            const db::Node current = m_database->selectSingle(m_database->nodes(), db::Where::eq("id", renamed.id()));
            m_database->update(renamed.toUpdateCompanion(), db::Where::eq("id", renamed.id()));
            m_recorder->recordNodeUpdate(renamed, current);
        });
    }

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<TemplateChangelogRecorder> m_recorder;
    std::shared_ptr<TemplateQueryOperations> m_queries;
    std::shared_ptr<TemplateWriteOperations> m_writes;
};

QString insertSql(const QString& table, const QStringList& columns) {
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + columns.join(QLatin1Char(',')) +
           QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
}

// The statements of one node's creation and rename, in the order the write path runs them.
struct RawNodeStatements {
    db::SqlParams insertNode;
    std::vector<db::SqlParams> insertRecords;
    db::SqlParams updateNode;
    std::vector<db::SqlParams> updateRecords;
};

struct RawWork {
    QString insertNodeSql;
    QString updateNodeSql;
    QString insertRecordSql;
    std::vector<RawNodeStatements> nodes;
};

// The very rows the write path stored: node rows from the same models, change records read back.
RawWork rawWorkFrom(db::Database& recorded, const QList<NodeEdit>& edits) {
    RawWork work;
    QStringList insertColumns;
    for (const auto& [name, value] : edits.front().created.toInsertCompanion().toColumns()) {
        insertColumns << name;
    }
    work.insertNodeSql = insertSql(QStringLiteral("nodes"), insertColumns);
    QStringList assignments;
    for (const auto& [name, value] : edits.front().renamed.toUpdateCompanion().toColumns()) {
        assignments << name + QStringLiteral(" = ?");
    }
    work.updateNodeSql =
        QStringLiteral("UPDATE nodes SET ") + assignments.join(QLatin1Char(',')) + QStringLiteral(" WHERE id = ?");

    QHash<QString, qsizetype> index;
    for (const NodeEdit& edit : edits) {
        RawNodeStatements node;
        for (const auto& [name, value] : edit.created.toInsertCompanion().toColumns()) {
            node.insertNode.push_back(value);
        }
        for (const auto& [name, value] : edit.renamed.toUpdateCompanion().toColumns()) {
            node.updateNode.push_back(value);
        }
        node.updateNode.push_back(db::SqlValue(edit.renamed.id()));
        index.insert(edit.created.id(), static_cast<qsizetype>(work.nodes.size()));
        work.nodes.push_back(std::move(node));
    }
    QStringList recordColumns;
    for (const db::SqlRow& row :
         recorded.connection().select(QStringLiteral("SELECT * FROM changelogs ORDER BY rowid"))) {
        if (recordColumns.isEmpty()) {
            for (const auto& [name, value] : row.entries()) {
                recordColumns << name;
            }
        }
        db::SqlParams params;
        for (const auto& [name, value] : row.entries()) {
            params.push_back(value);
        }
        RawNodeStatements& node =
            work.nodes[static_cast<std::size_t>(index.value(row.value(QStringLiteral("object_id")).toText(), -1))];
        const bool added = row.value(QStringLiteral("action_type")).toText() == QLatin1String("add");
        (added ? node.insertRecords : node.updateRecords).push_back(std::move(params));
    }
    work.insertRecordSql = insertSql(QStringLiteral("changelogs"), recordColumns);
    return work;
}

// Seconds for the raw statements in one transaction, creations first and renames after, as recorded.
double timeRawRecording(const QString& path, const RawWork& work, const bench::ConnectionSettings& settings) {
    createRecordingDatabase(path);
    bench::RawConnection raw(path, settings);
    const auto start = bench::StopWatch::now();
    raw.exec("BEGIN");
    sqlite3_stmt* insertNode = raw.prepare(work.insertNodeSql);
    sqlite3_stmt* updateNode = raw.prepare(work.updateNodeSql);
    sqlite3_stmt* insertRecord = raw.prepare(work.insertRecordSql);
    for (const RawNodeStatements& node : work.nodes) {
        raw.run(insertNode, node.insertNode);
        for (const db::SqlParams& record : node.insertRecords) {
            raw.run(insertRecord, record);
        }
    }
    for (const RawNodeStatements& node : work.nodes) {
        raw.run(updateNode, node.updateNode);
        for (const db::SqlParams& record : node.updateRecords) {
            raw.run(insertRecord, record);
        }
    }
    raw.exec("COMMIT");
    return bench::seconds(bench::StopWatch::now() - start);
}

const bench::ConnectionSettings& recordingSettings() {
    static const bench::ConnectionSettings settings = [] {
        QTemporaryDir scratch;
        return bench::applicationConnectionSettings(scratch.filePath(QStringLiteral("settings.sqlite")));
    }();
    return settings;
}

qint64 countRows(db::Database& database, const QString& table) {
    return database.connection()
        .select(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table)
        .front()
        .value(QStringLiteral("n"))
        .toInteger();
}

void BM_Recording(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const QList<NodeEdit> edits = makeEdits(records);
    QTemporaryDir folder;
    std::optional<bench::ApplicationLogging> logging;
    if (state.range(1) != 0) {
        logging.emplace(folder.path());
    }
    const qint64 expected = static_cast<qint64>(edits.size()) * kRecordsPerNode;
    bench::measureAgainstRaw(state, "recording", static_cast<double>(expected), [&](int run) {
        const QString path = folder.filePath(QStringLiteral("recording%1.sqlite").arg(run));
        createRecordingDatabase(path);
        RecordingPath app(path);
        const auto start = bench::StopWatch::now();
        app.record(edits);
        if (logging) {
            logging->flush();
        }
        bench::AgainstRaw measured;
        measured.seconds = bench::seconds(bench::StopWatch::now() - start);
        const qint64 recorded = countRows(app.database(), QStringLiteral("changelogs"));
        if (recorded != expected || countRows(app.database(), QStringLiteral("nodes")) != edits.size()) {
            throw std::runtime_error("the write path stored " + std::to_string(recorded) + " change records");
        }
        const RawWork work = rawWorkFrom(app.database(), edits);
        measured.rawSeconds =
            timeRawRecording(folder.filePath(QStringLiteral("raw%1.sqlite").arg(run)), work, recordingSettings());
        return measured;
    });
}

BENCHMARK(BM_Recording)->Apply(bench::smallRuns);
BENCHMARK(BM_Recording)->Apply(bench::largeRuns);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv, [] {
        benchmark::AddCustomContext("connection_settings",
                                    tovrin::bench::describeSettings(tovrin::recordingSettings()));
    });
}
