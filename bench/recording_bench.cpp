// Local recording as a user does it: nodes created under the project's main node and then renamed, each
// action through the graph repository's createNode / editNode (the repository, data source, write
// operations and change recorder built as the graph and changelog registration modules build them), each
// action its own transaction. Baseline, in the same run: the same database work without change recording,
// that is the very same node and relation row inserts and node row updates, one transaction per action,
// with prepared statements on a raw connection with the application's own settings.
// Reported: per-action p50 and p99 of both, in µs; the mean per action of the path including what its
// logging writes meanwhile; ratio_to_raw, the path's actions per second as a share of the baseline's
// (from the means), and ratio_p50 the same from the medians. The main figures run with the application's
// logging pipeline installed (logger:1); logger:0 is the same work without it.

#include "bench_support.h"
#include "core/data/models/node_model.h"
#include "core/data/models/relation_model.h"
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
#include "features/graph/data/factories/default_graph_changelog_recorder_factory.h"
#include "features/graph/data/factories/default_graph_datasource_factory.h"
#include "features/graph/data/factories/default_graph_operations_factory.h"
#include "features/graph/data/repositories/graph_repository_impl.h"
#include "qt_benchmark_main.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

// Ids are 26 characters long. These four repeat one letter each, while recordingId starts its ids
// with n or r, so generated ids never meet the fixed ones.
const QString kRecordingProject = QString(26, QLatin1Char('p'));
const QString kRecordingUser = QString(26, QLatin1Char('u'));
const QString kRecordingDevice = QString(26, QLatin1Char('d'));
const QString kMainNode = QString(26, QLatin1Char('m'));
const DateTime kRecordingStart = DateTime::utc(2026, 3, 5, 9);

QString recordingId(QChar kind, qint64 n) {
    // One letter and the number padded with zeros to 25 digits: kind n with 42 gives n, 23 zeros
    // and 42. Different numbers of one kind thus give different ids of equal length.
    return QString(kind) + QStringLiteral("%1").arg(n, 25, 10, QLatin1Char('0'));
}

// One node's creation (the node and its relation from the main node) and its later rename.
struct UserEdit {
    // All three parts carry the same node id: the relation points at the created node, and the
    // renamed node is a copy of it. An edit can therefore only be applied after its creation.
    Node created;
    Relation relation;
    Node renamed;
};

std::vector<UserEdit> makeUserEdits(int nodes) {
    std::vector<UserEdit> edits;
    edits.reserve(static_cast<std::size_t>(nodes));
    for (int n = 0; n < nodes; ++n) {
        // Times follow from n alone, so the data is the same in each run: node 2 is created at
        // 09:00:02 and renamed at 10:00:02. With 500 nodes the last creation, at 09:08:19, still
        // comes before the first rename at 10:00:00, matching the order in which the benchmark
        // carries the actions out.
        const DateTime created = DateTime::fromSecondsSinceEpoch(kRecordingStart.secondsSinceEpoch() + n, true);
        const DateTime renamed = DateTime::fromSecondsSinceEpoch(created.secondsSinceEpoch() + 3600, true);
        const QString id = recordingId(QLatin1Char('n'), n);
        const Node node(NodeId(id), NodeName(QStringLiteral("Pump %1").arg(n)), kRecordingUser, kRecordingProject,
                        NodeType::item, NodeNumber(QStringLiteral("1")), std::nullopt, created, created, {});
        const Relation relation(recordingId(QLatin1Char('r'), n), kMainNode, id, kRecordingUser, kRecordingProject,
                                std::nullopt, created, created);
        edits.push_back(UserEdit{
            node, relation,
            node.copyWith(std::nullopt, NodeName(QStringLiteral("Pump %1 (moved)").arg(n)), std::nullopt, renamed)});
    }
    return edits;
}

// A migrated database file holding the user, the project and its main node.
void migrateRecordingDatabase(const QString& path) {
    // The object lives only in this function, so it is destroyed before createRecordingDatabase
    // copies the file. The rows go in by dependency: the project names the user, and the main node
    // names both.
    db::Database database(bench::applicationDatabaseOptions(path));
    database.insert(db::UsersCompanion::insert(kRecordingUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kRecordingStart, kRecordingStart));
    database.insert(db::ProjectsCompanion::insert(kRecordingProject, QStringLiteral("Plant"), kRecordingUser,
                                                  kRecordingStart, kRecordingStart));
    database.insert(NodeModel(kMainNode, QStringLiteral("Plant"), kRecordingUser, kRecordingProject,
                              QStringLiteral("main"), std::nullopt, kRecordingStart, kRecordingStart)
                        .toInsertCompanion());
}

// Each run starts from a copy of one migrated file, so the runs do not pay for the migrations.
void createRecordingDatabase(const QString& path) {
    // Static, so the folder and its migrated file last until the program ends. It has to be
    // declared before the path below, whose initialiser writes into it on the first call.
    static QTemporaryDir folder;
    static const QString migrated = [] {
        const QString file = folder.filePath(QStringLiteral("migrated.sqlite"));
        migrateRecordingDatabase(file);
        return file;
    }();
    // QFile::copy does not overwrite: it returns false when the target exists. Callers must pass a
    // new path each time, which the benchmark does by numbering its files.
    if (!QFile::copy(migrated, path)) {
        throw std::runtime_error("cannot copy the migrated database to " + path.toStdString());
    }
}

// The graph's repository as the changelog and graph registration modules wire it.
class GraphPath {
public:
    explicit GraphPath(const QString& path)
        : m_database(std::make_shared<db::Database>(bench::applicationDatabaseOptions(path))) {
        // One system clock feeds both the hybrid clock and the id generator.
        auto wall = std::make_shared<SystemWallClock>();
        auto clock = std::make_shared<HlcClock>(wall);
        auto ids = std::make_shared<UlidGenerator>(wall, std::make_shared<SystemSecureRandom>());
        auto hashes = DefaultChangelogHashGeneratorFactory(std::make_shared<IsolateRunner>()).create();
        auto indexes = std::make_shared<LocalIndexProvider>(*m_database);
        auto changes = DefaultChangelogRepositoryFactory(m_database, ids, clock).create(hashes, indexes);
        // Stand in for the application's session: the user, project and device that change records
        // are attributed to are asked for through these functions, and here they are constants
        // matching the rows of the migrated file.
        auto context = std::make_shared<ProductionChangelogContextProvider>(ProductionChangelogContextProvider::Sources{
            [] { return std::optional<QString>(kRecordingUser); },
            [] { return std::optional<QString>(kRecordingProject); }, [] { return kRecordingDevice; }});
        // The three recording use cases share one changelog repository, which works on the same
        // database object as the data source.
        auto datasource = DefaultGraphDatasourceFactory(std::make_shared<DefaultGraphChangelogRecorderFactory>(),
                                                        std::make_shared<DefaultGraphOperationsFactory>())
                              .create(clock, context, m_database, ids, std::make_shared<RecordDeleteChangelog>(changes),
                                      std::make_shared<RecordInsertChangelog>(changes),
                                      std::make_shared<RecordUpdateChangelog>(changes));
        m_graph = createGraphRepository(datasource);
        m_database->connection(); // opened before the clock starts, as in the running application
    }

    // Waits until the repository's task has finished, so the time around this call covers the
    // whole action. A failure becomes an exception, which keeps a failed action from being counted
    // as a fast one.
    void create(const UserEdit& edit) { check(bench::await(m_graph->createNode(edit.created, edit.relation))); }
    void edit(const UserEdit& edit) { check(bench::await(m_graph->editNode(edit.renamed))); }

    db::Database& database() { return *m_database; }

private:
    // Turns the repository's left result into an exception that carries its message; BM_Recording
    // catches it and marks the run as failed.
    static void check(const FailureOr<Unit>& outcome) {
        if (outcome.isLeft()) {
            throw std::runtime_error("the graph repository failed: " + outcome.left().errorMessage().toStdString());
        }
    }

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<GraphRepository> m_graph;
};

// Names and placeholders are collected in one pass, in column order. Columns id and name of table
// nodes give INSERT INTO nodes (id,name) VALUES (?,?). The parameters must come in that same
// order, which valuesOf keeps.
QString insertSql(const QString& table, const db::SqlColumns& columns) {
    QStringList names;
    QStringList marks;
    for (const auto& [name, value] : columns) {
        names << name;
        marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + names.join(QLatin1Char(',')) +
           QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
}

db::SqlParams valuesOf(const db::SqlColumns& columns) {
    db::SqlParams params;
    for (const auto& [name, value] : columns) {
        params.push_back(value);
    }
    return params;
}

// The rows the path writes for each action, as statements and their parameters.
struct RawActions {
    // The three lists run parallel to the edits: entry i of each belongs to edit i. The statements
    // are shared by all entries, so each entry must have its values in the statement's column
    // order.
    QString insertNodeSql;
    QString insertRelationSql;
    QString updateNodeSql;
    std::vector<db::SqlParams> insertNode;
    std::vector<db::SqlParams> insertRelation;
    std::vector<db::SqlParams> updateNode;
};

RawActions rawActionsFrom(const std::vector<UserEdit>& edits) {
    RawActions actions;
    for (const UserEdit& edit : edits) {
        const db::SqlColumns node = NodeModel::fromEntity(edit.created).toInsertCompanion().toColumns();
        const db::SqlColumns relation = RelationModel::fromEntity(edit.relation).toInsertCompanion().toColumns();
        const db::SqlColumns update = NodeModel::fromEntity(edit.renamed).toUpdateCompanion().toColumns();
        // The SQL is built from the first edit only and then serves all the others. That holds as
        // long as the edits fill the same fields, as makeUserEdits does; an edit with other
        // columns would bind its values to the wrong places.
        if (actions.insertNodeSql.isEmpty()) {
            actions.insertNodeSql = insertSql(QStringLiteral("nodes"), node);
            actions.insertRelationSql = insertSql(QStringLiteral("relations"), relation);
            QStringList assignments;
            for (const auto& [name, value] : update) {
                assignments << name + QStringLiteral(" = ?");
            }
            // The id's placeholder comes last, after the assignments, so the id is appended to the
            // update values below as the final parameter.
            actions.updateNodeSql = QStringLiteral("UPDATE nodes SET ") + assignments.join(QLatin1Char(',')) +
                                    QStringLiteral(" WHERE id = ?");
        }
        actions.insertNode.push_back(valuesOf(node));
        actions.insertRelation.push_back(valuesOf(relation));
        db::SqlParams updateParams = valuesOf(update);
        updateParams.push_back(db::SqlValue(edit.renamed.id().value()));
        actions.updateNode.push_back(std::move(updateParams));
    }
    return actions;
}

const bench::ConnectionSettings& recordingSettings() {
    // Read once, from a scratch database whose folder is deleted when the lambda returns; only the
    // settings are kept. The main function asks for them before the benchmarks start, so this work
    // falls in no timed stretch.
    static const bench::ConnectionSettings settings = [] {
        QTemporaryDir scratch;
        return bench::applicationConnectionSettings(scratch.filePath(QStringLiteral("settings.sqlite")));
    }();
    return settings;
}

qint64 countRows(db::Database& database, const QString& table) {
    // The table name goes into the SQL as it is, so pass only fixed names. A COUNT query gives one
    // row even for an empty table, which is why front() can be taken directly.
    return database.connection()
        .select(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table)
        .front()
        .value(QStringLiteral("n"))
        .toInteger();
}

// The seconds of each action, creations first and renames after.
std::vector<double> timeRawActions(const QString& path, const RawActions& actions) {
    createRecordingDatabase(path);
    bench::RawConnection raw(path, recordingSettings());
    // Prepared once, before any clock starts, so the baseline pays only for binding and running
    // the statements.
    sqlite3_stmt* insertNode = raw.prepare(actions.insertNodeSql);
    sqlite3_stmt* insertRelation = raw.prepare(actions.insertRelationSql);
    sqlite3_stmt* updateNode = raw.prepare(actions.updateNodeSql);
    std::vector<double> times;
    times.reserve(actions.insertNode.size() + actions.updateNode.size());
    for (std::size_t i = 0; i < actions.insertNode.size(); ++i) {
        // The clock covers BEGIN to COMMIT, since the commit is part of what a single action
        // costs. Node and relation share one transaction because they form one user action.
        const auto start = bench::StopWatch::now();
        raw.exec("BEGIN");
        raw.run(insertNode, actions.insertNode[i]);
        raw.run(insertRelation, actions.insertRelation[i]);
        raw.exec("COMMIT");
        times.push_back(bench::seconds(bench::StopWatch::now() - start));
    }
    // Renames run after all the insertions, as on the path, so each update finds its row in a
    // table of full size. The result holds two times per node: 1,000 for 500 nodes.
    for (const db::SqlParams& update : actions.updateNode) {
        const auto start = bench::StopWatch::now();
        raw.exec("BEGIN");
        raw.run(updateNode, update);
        raw.exec("COMMIT");
        times.push_back(bench::seconds(bench::StopWatch::now() - start));
    }
    return times;
}

// Takes its values by copy, since sorting must not disturb the caller's list, where BM_Recording
// finds a run's times by position. The list must not be empty, because size() - 1 would wrap
// around.
double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    // Adding 0.5 before the cut rounds to the nearest position. For 3,000 times, a share of 0.50
    // gives 1499.5 + 0.5, so position 1500, and 0.99 gives 2969.01 + 0.5, so position 2969, both
    // counted from 0.
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

double sum(const std::vector<double>& values) {
    double total = 0;
    for (const double value : values) {
        total += value;
    }
    return total;
}

void BM_Recording(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const std::vector<UserEdit> edits = makeUserEdits(nodes);
    const RawActions rawActions = rawActionsFrom(edits);
    QTemporaryDir folder;
    // Declared after the folder, so it is destroyed first and the logging ends before its folder
    // is removed.
    std::optional<bench::ApplicationLogging> logging;
    if (state.range(1) != 0) {
        logging.emplace(folder.path());
    }
    // These lists and totals grow over all iterations, so the percentiles are taken from the
    // actions of all runs together and not averaged from one run to the next.
    std::vector<double> pathTimes;
    std::vector<double> rawTimes;
    double pathTotal = 0;
    double rawTotal = 0;
    int run = 0;
    for (auto _ : state) {
        // An exception must not leave the benchmark function, as it would end the whole program;
        // it is reported as this benchmark's error instead, and no counters are set.
        try {
            ++run;
            const QString path = folder.filePath(QStringLiteral("recording%1.sqlite").arg(run));
            createRecordingDatabase(path);
            GraphPath app(path);
            // Seconds spent between actions and on the final flush. They count towards the mean
            // and the iteration time but not towards the percentiles, which describe the single
            // action alone.
            double besides = 0;
            const auto act = [&](const std::function<void()>& action) {
                const auto start = bench::StopWatch::now();
                action();
                pathTimes.push_back(bench::seconds(bench::StopWatch::now() - start));
                // The event loop's turn between a user's actions: the logging writes its lines meanwhile.
                const auto idle = bench::StopWatch::now();
                QCoreApplication::processEvents();
                besides += bench::seconds(bench::StopWatch::now() - idle);
            };
            // Marks where this run's times begin in the shared list: with 500 nodes the second run
            // starts at 1,000. The sum further down adds up only the entries from here on.
            const std::size_t before = pathTimes.size();
            for (const UserEdit& edit : edits) {
                act([&] { app.create(edit); });
            }
            for (const UserEdit& edit : edits) {
                act([&] { app.edit(edit); });
            }
            if (logging) {
                // Log lines still waiting are part of the path's cost, so writing them is timed
                // here, before the run's seconds are summed.
                const auto start = bench::StopWatch::now();
                logging->flush();
                besides += bench::seconds(bench::StopWatch::now() - start);
            }
            const double seconds =
                sum(std::vector<double>(pathTimes.begin() + static_cast<std::ptrdiff_t>(before), pathTimes.end())) +
                besides;
            // With manual time only the path's seconds are reported; copying the file, the row
            // checks and the baseline stay out of the figure.
            state.SetIterationTime(seconds);
            pathTotal += seconds;
            const qint64 stored = countRows(app.database(), QStringLiteral("nodes"));
            const qint64 recorded = countRows(app.database(), QStringLiteral("changelogs"));
            // Guards against timing work that was not done. For 500 nodes there must be 501 node
            // rows, the main node included, and at least 1,000 change records, one for each
            // creation and rename; more are accepted.
            if (stored != nodes + 1 || recorded < 2 * static_cast<qint64>(nodes)) {
                throw std::runtime_error("the path stored " + std::to_string(stored) + " nodes and " +
                                         std::to_string(recorded) + " change records");
            }
            // The baseline runs within the same iteration, on its own fresh copy of the migrated
            // file, so both sides start from equal data and meet similar conditions on the
            // machine.
            const std::vector<double> raw =
                timeRawActions(folder.filePath(QStringLiteral("raw%1.sqlite").arg(run)), rawActions);
            rawTotal += sum(raw);
            rawTimes.insert(rawTimes.end(), raw.begin(), raw.end());
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    // Also divides the baseline's total below, which is right because timeRawActions returns one
    // time for each action of the path.
    const double actions = static_cast<double>(pathTimes.size());
    state.counters["path_p50_us"] = 1e6 * percentile(pathTimes, 0.50);
    state.counters["path_p99_us"] = 1e6 * percentile(pathTimes, 0.99);
    state.counters["path_mean_us"] = 1e6 * pathTotal / actions;
    state.counters["raw_p50_us"] = 1e6 * percentile(rawTimes, 0.50);
    state.counters["raw_p99_us"] = 1e6 * percentile(rawTimes, 0.99);
    state.counters["raw_mean_us"] = 1e6 * rawTotal / actions;
    // The action counts are equal, so the share of actions per second reduces to the inverse ratio
    // of the totals: 200 µs raw against 500 µs on the path gives 0.4. A value below 1 means the
    // path is slower.
    state.counters["ratio_to_raw"] = rawTotal / pathTotal;
    // Built from action times alone, so unlike ratio_to_raw it leaves out the event loop turns and
    // the log flush.
    state.counters["ratio_p50"] = percentile(rawTimes, 0.50) / percentile(pathTimes, 0.50);
    state.counters["actions"] = actions;
}

// 500 nodes created and renamed: 1,000 actions, three times.
BENCHMARK(BM_Recording)
    ->ArgNames({"nodes", "logger"})
    ->Args({500, 1})
    ->Args({500, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv, [] {
        // Puts the baseline connection's settings into the report, so results can be compared
        // knowing what they ran with. This first call also fills the cached settings.
        benchmark::AddCustomContext("connection_settings",
                                    tovrin::bench::describeSettings(tovrin::recordingSettings()));
    });
}
