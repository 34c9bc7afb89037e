// Project search: one search of a project of 10,000 nodes with a few rows of every detail kind per
// node (about 130,000 rows) through the application's search (query operations, data source and
// repository as the registration module builds them, on a database opened as the application opens its
// own), with the application's logging on as users run it. The queries: a word most texts hold ("pump"),
// its first two letters ("pu"), one letter ("e") and a word a few dozen rows hold. The baseline reads
// the columns the search tests (rowid, the searched columns, the tags) of every row of the project with
// plain SELECTs on a raw connection with the application's connection settings, stepping through every
// column. Both are measured in the same run on the same file, warm.
//
// Also what the indexes cost: building the full-text index and the indexes of the search's orders at the
// open of a file that lacks them (with the size they add), and the triggers that keep the full-text index,
// on inserting 10,000 detail rows in one transaction.

#include "bench_support.h"
#include "core/infrastructure/database/search_index.h"
#include "features/graph/data/factories/default_search_datasource_factory.h"
#include "features/graph/data/factories/default_search_operations_factory.h"
#include "features/graph/data/repositories/search_repository_impl.h"
#include "qt_benchmark_main.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <random>
#include <stdexcept>

namespace tovrin {
namespace {

const QString kSearchProject = QString(26, QLatin1Char('p'));
const QString kSearchUser = QString(26, QLatin1Char('u'));
const DateTime kSearchStart = DateTime::utc(2026, 3, 5, 9);
constexpr int kSearchNodes = 10000;
const QString kSearchWord = QStringLiteral("cavitation");

QString benchId(char kind, qint64 n) {
    return QString(QLatin1Char(kind)) + QStringLiteral("%1").arg(n, 25, 10, QLatin1Char('0'));
}

// Texts as people write them in a maintenance record.
class TextMaker {
public:
    QString pick(const QStringList& words) { return words[static_cast<qsizetype>(m_random() % words.size())]; }
    QString sentence(int words) {
        QStringList parts;
        for (int i = 0; i < words; ++i) {
            parts << pick(kWords);
        }
        parts.front()[0] = parts.front()[0].toUpper();
        return parts.join(QLatin1Char(' '));
    }
    int number(int below) { return static_cast<int>(m_random() % static_cast<unsigned>(below)); }

    const QStringList kWords = {QStringLiteral("pump"),     QStringLiteral("seal"),      QStringLiteral("bearing"),
                                QStringLiteral("replaced"), QStringLiteral("checked"),   QStringLiteral("oil"),
                                QStringLiteral("leak"),     QStringLiteral("pressure"),  QStringLiteral("valve"),
                                QStringLiteral("motor"),    QStringLiteral("vibration"), QStringLiteral("noise"),
                                QStringLiteral("filter"),   QStringLiteral("inlet"),     QStringLiteral("outlet"),
                                QStringLiteral("coupling"), QStringLiteral("alignment"), QStringLiteral("greased"),
                                QStringLiteral("worn"),     QStringLiteral("gasket"),    QStringLiteral("flange"),
                                QStringLiteral("impeller"), QStringLiteral("shaft"),     QStringLiteral("after"),
                                QStringLiteral("during"),   QStringLiteral("shutdown"),  QStringLiteral("inspection"),
                                QStringLiteral("the"),      QStringLiteral("and"),       QStringLiteral("temperature"),
                                QStringLiteral("high"),     QStringLiteral("low")};
    const QStringList kTags = {QStringLiteral("urgent"),     QStringLiteral("planned"), QStringLiteral("electrical"),
                               QStringLiteral("mechanical"), QStringLiteral("safety"),  QStringLiteral("warranty")};

private:
    std::mt19937 m_random{20260305};
};

// The detail rows of every kind, as users fill them in.
struct DetailRows {
    std::vector<db::EventsCompanion> events;
    std::vector<db::GeneralDatasCompanion> general;
    std::vector<db::MaintenanceDatasCompanion> maintenance;
    std::vector<db::RemarksCompanion> remarks;
    std::vector<db::MediaDatasCompanion> media;
    std::vector<db::PerformanceParametersCompanion> parameters;
    std::vector<db::PerformanceValuesCompanion> values;

    std::size_t size() const {
        return events.size() + general.size() + maintenance.size() + remarks.size() + media.size() + parameters.size() +
               values.size();
    }
    void insertInto(db::Database& database) const {
        database.insertMany(events);
        database.insertMany(general);
        database.insertMany(maintenance);
        database.insertMany(remarks);
        database.insertMany(media);
        database.insertMany(parameters);
        database.insertMany(values);
    }
};

// Appends one node's details: `copies` events, general data, maintenance data and remarks, one media
// entry and one parameter with two values. `describe(words)` writes the searched texts; the row ids are
// `kinds` (event, general, maintenance, remark, media, parameter, value) followed by a running number.
template <typename Describe>
void addNodeDetails(DetailRows& rows, TextMaker& text, const QString& node, const DateTime& at, int copies,
                    const char (&kinds)[8], qint64& row, Describe&& describe) {
    for (int i = 0; i < copies; ++i) {
        const QString tags = QStringLiteral("[\"%1\",\"%2\"]").arg(text.pick(text.kTags), text.pick(text.kTags));
        rows.events.push_back(db::EventsCompanion::insert(benchId(kinds[0], ++row), kSearchUser, node, text.sentence(3),
                                                          at, at, {.description = describe(12), .tags = tags}));
        rows.general.push_back(db::GeneralDatasCompanion::insert(benchId(kinds[1], ++row), kSearchUser, node,
                                                                 text.sentence(2), describe(4), at, at, {}));
        rows.maintenance.push_back(db::MaintenanceDatasCompanion::insert(benchId(kinds[2], ++row), kSearchUser, node,
                                                                         text.sentence(2), describe(6), at, at, {}));
        rows.remarks.push_back(
            db::RemarksCompanion::insert(benchId(kinds[3], ++row), kSearchUser, node, describe(15), at, {}));
    }
    rows.media.push_back(db::MediaDatasCompanion::insert(
        benchId(kinds[4], ++row), kSearchUser, node,
        describe(2).replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".jpg"), at, at, {}));
    const QString parameter = benchId(kinds[5], ++row);
    rows.parameters.push_back(
        db::PerformanceParametersCompanion::insert(parameter, kSearchUser, node, describe(2), at, at, {}));
    rows.values.push_back(db::PerformanceValuesCompanion::insert(benchId(kinds[6], ++row), parameter, kSearchUser, node,
                                                                 QString::number(text.number(500)), at, {}));
    rows.values.push_back(db::PerformanceValuesCompanion::insert(benchId(kinds[6], ++row), parameter, kSearchUser, node,
                                                                 QString::number(text.number(500)), at,
                                                                 {.description = std::optional<QString>(describe(3))}));
}

// The project on a new file: main → 10 systems → 100 subsystems → items, each node with two events,
// two general data, two maintenance data, two remarks, one media entry and one parameter with two values.
// Every 3000th detail text and every 1000th node name hold the search word: a few dozen rows.
void fillSearchDatabase(const QString& path) {
    db::Database database(bench::applicationDatabaseOptions(path));
    database.insert(db::UsersCompanion::insert(kSearchUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kSearchStart, kSearchStart));
    database.insert(db::ProjectsCompanion::insert(kSearchProject, QStringLiteral("Plant"), kSearchUser, kSearchStart,
                                                  kSearchStart));
    TextMaker text;
    qint64 row = 0;
    int placed = 0;
    // Every 3000th detail text carries the word.
    auto detail = [&](int words) {
        QString sentence = text.sentence(words);
        if (++placed % 3000 == 0) {
            sentence += QStringLiteral(" ") + kSearchWord;
        }
        return sentence;
    };
    std::vector<db::NodesCompanion> nodes;
    std::vector<db::RelationsCompanion> relations;
    DetailRows details;
    for (int n = 0; n < kSearchNodes; ++n) {
        const QString id = benchId('n', n);
        const DateTime at = DateTime::fromSecondsSinceEpoch(kSearchStart.secondsSinceEpoch() + n, true);
        const QString type = n == 0     ? QStringLiteral("main")
                             : n <= 10  ? QStringLiteral("system")
                             : n <= 110 ? QStringLiteral("subsystem")
                                        : QStringLiteral("item");
        QString name = text.pick(text.kWords) + QStringLiteral(" ") + QString::number(n);
        if (n % 1000 == 999) {
            name += QStringLiteral(" ") + kSearchWord;
        }
        name[0] = name[0].toUpper();
        nodes.push_back(db::NodesCompanion::insert(id, kSearchUser, kSearchProject, name, type, at, at, {}));
        if (n > 0) {
            const int parent = n <= 10 ? 0 : n <= 110 ? 1 + (n - 11) % 10 : 11 + (n - 111) % 100;
            relations.push_back(db::RelationsCompanion::insert(benchId('r', ++row), kSearchUser, kSearchProject,
                                                               benchId('n', parent), id, at, at, {}));
        }
        addNodeDetails(details, text, id, at, 2, "egmkdpv", row, detail);
    }
    database.transaction([&] {
        database.insertMany(nodes);
        database.insertMany(relations);
        details.insertInto(database);
    });
}

const QString& searchDatabaseFile() {
    static QTemporaryDir folder;
    static const QString file = [] {
        const QString path = folder.filePath(QStringLiteral("search.sqlite"));
        fillSearchDatabase(path);
        return path;
    }();
    return file;
}

const bench::ConnectionSettings& searchSettings() {
    static const bench::ConnectionSettings settings = [] {
        QTemporaryDir scratch;
        return bench::applicationConnectionSettings(scratch.filePath(QStringLiteral("settings.sqlite")));
    }();
    return settings;
}

// The plain reads of what the search reads: the project's nodes, then every detail row of the project.
struct RawReads {
    qint64 rows = 0;
    qint64 bytes = 0;
};

RawReads readRaw(bench::RawConnection& raw, const std::vector<sqlite3_stmt*>& statements) {
    RawReads reads;
    const QByteArray project = kSearchProject.toUtf8();
    for (sqlite3_stmt* statement : statements) {
        raw.check(
            sqlite3_bind_text(statement, 1, project.constData(), static_cast<int>(project.size()), SQLITE_TRANSIENT));
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++reads.rows;
            const int columns = sqlite3_column_count(statement);
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(statement, c) == SQLITE_TEXT) {
                    sqlite3_column_text(statement, c);
                    reads.bytes += sqlite3_column_bytes(statement, c);
                } else {
                    reads.bytes += static_cast<qint64>(sizeof(sqlite3_column_int64(statement, c)));
                }
            }
        }
        raw.check(sqlite3_reset(statement));
    }
    return reads;
}

// The detail tables and the columns the search tests in them.
const std::pair<const char*, const char*> kSearchedColumns[] = {
    {"events", "title, description, tags"},
    {"general_datas", "key, value"},
    {"maintenance_datas", "key, value"},
    {"remarks", "remark"},
    {"media_datas", "name"},
    {"performance_parameters", "name"},
    {"performance_values", "value, description"},
};

const QString kSearchQueries[] = {QStringLiteral("pump"), QStringLiteral("pu"), QStringLiteral("e"), kSearchWord};

void BM_ProjectSearch(benchmark::State& state) {
    const QString& file = searchDatabaseFile();
    const QString query = kSearchQueries[state.range(0)];
    state.SetLabel(query.toStdString());
    QTemporaryDir folder;
    std::optional<bench::ApplicationLogging> logging;
    if (state.range(1) != 0) {
        logging.emplace(folder.path());
    }
    auto database = std::make_shared<db::Database>(bench::applicationDatabaseOptions(file));
    auto repository = createSearchRepository(
        DefaultSearchDatasourceFactory(database, std::make_shared<DefaultSearchOperationsFactory>()).create());

    bench::RawConnection raw(file, searchSettings());
    std::vector<sqlite3_stmt*> statements = {
        raw.prepare(QStringLiteral("SELECT rowid, name FROM nodes WHERE project_id = ?"))};
    for (const auto& [table, columns] : kSearchedColumns) {
        statements.push_back(
            raw.prepare(QStringLiteral("SELECT rowid, ") + QString::fromLatin1(columns) + QStringLiteral(" FROM ") +
                        QString::fromLatin1(table) +
                        QStringLiteral(" WHERE node_id IN (SELECT id FROM nodes WHERE project_id = ?)")));
    }
    // Both warm: the file in the page cache, the statements prepared.
    qsizetype hits = bench::await(repository->search(kSearchProject, query)).right().size();
    RawReads reads = readRaw(raw, statements);

    double total = 0;
    double rawTotal = 0;
    int runs = 0;
    for (auto _ : state) {
        auto start = bench::StopWatch::now();
        const FailureOr<QList<SearchItem>> result = bench::await(repository->search(kSearchProject, query));
        const double seconds = bench::seconds(bench::StopWatch::now() - start);
        if (result.isLeft()) {
            state.SkipWithError(result.left().errorMessage().toStdString().c_str());
            return;
        }
        hits = result.right().size();
        if (logging) {
            logging->flush();
        }
        start = bench::StopWatch::now();
        reads = readRaw(raw, statements);
        rawTotal += bench::seconds(bench::StopWatch::now() - start);
        total += seconds;
        ++runs;
        state.SetIterationTime(seconds);
    }
    state.counters["search_ms"] = 1000.0 * total / runs;
    state.counters["raw_ms"] = 1000.0 * rawTotal / runs;
    // As in the other benchmarks: the search's speed as a share of the raw reads' speed.
    state.counters["ratio_to_raw"] = rawTotal / total;
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["rows_read"] = static_cast<double>(reads.rows);
}

BENCHMARK(BM_ProjectSearch)
    ->ArgNames({"query", "logger"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({3, 1})
    ->Args({3, 0})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What the open makes sure of that a file of an older version lacks.
enum class Missing { nothing, searchIndex, orderIndexes };

const char* const kOrderIndexes[] = {"idx_nodes_project_created", "idx_nodes_project_id", "idx_perf_values_node"};

QStringList dropSearchTriggerStatements() {
    QStringList statements;
    for (const db::SearchIndexedTable& table : db::searchIndexedTables()) {
        for (const char* suffix : {"_ai", "_au", "_ad"}) {
            statements << QStringLiteral("DROP TRIGGER ") +
                              db::quoteIdentifier(db::searchIndexName(table.table) + QString::fromLatin1(suffix));
        }
    }
    return statements;
}

// A copy of the search file without what `missing` names, compacted, as an older version left it.
QString copyWithout(const QString& folder, Missing missing, int run) {
    const QString path = QDir(folder).filePath(QStringLiteral("copy%1.sqlite").arg(run));
    QFile::remove(path);
    if (!QFile::copy(searchDatabaseFile(), path)) {
        throw std::runtime_error("cannot copy the search file");
    }
    bench::RawConnection raw(path, searchSettings());
    if (missing == Missing::searchIndex) {
        for (const QString& statement : dropSearchTriggerStatements()) {
            raw.exec(statement.toUtf8().constData());
        }
        for (const db::SearchIndexedTable& table : db::searchIndexedTables()) {
            raw.exec((QStringLiteral("DROP TABLE ") + db::quoteIdentifier(db::searchIndexName(table.table)))
                         .toUtf8()
                         .constData());
        }
    } else if (missing == Missing::orderIndexes) {
        for (const char* index : kOrderIndexes) {
            raw.exec((QStringLiteral("DROP INDEX ") + QString::fromLatin1(index)).toUtf8().constData());
        }
    }
    raw.exec("VACUUM");
    return path;
}

// The open of a file that lacks the search index or the indexes of the search's orders (built at the
// open) against the open of a file that has everything, each on a compacted copy; the size the open adds.
void BM_SearchIndexAtOpen(benchmark::State& state) {
    const Missing missing = static_cast<Missing>(state.range(0));
    state.SetLabel(missing == Missing::nothing       ? "nothing missing"
                   : missing == Missing::searchIndex ? "search index missing"
                                                     : "order indexes missing");
    QTemporaryDir folder;
    // The file with every index in place, once, so the copies below start from it.
    { db::Database(bench::applicationDatabaseOptions(searchDatabaseFile())).connection(); }
    double total = 0;
    qint64 before = 0;
    qint64 after = 0;
    int run = 0;
    for (auto _ : state) {
        const QString path = copyWithout(folder.path(), missing, ++run);
        before = QFileInfo(path).size();
        const auto start = bench::StopWatch::now();
        {
            db::Database database(bench::applicationDatabaseOptions(path));
            database.connection();
        }
        const double seconds = bench::seconds(bench::StopWatch::now() - start);
        after = QFileInfo(path).size();
        total += seconds;
        state.SetIterationTime(seconds);
        QFile::remove(path);
    }
    state.counters["open_ms"] = 1000.0 * total / run;
    state.counters["size_before_mb"] = static_cast<double>(before) / 1e6;
    state.counters["size_after_mb"] = static_cast<double>(after) / 1e6;
    state.counters["growth_mb"] = static_cast<double>(after - before) / 1e6;
}

BENCHMARK(BM_SearchIndexAtOpen)
    ->ArgNames({"missing"})
    ->Arg(static_cast<int>(Missing::nothing))
    ->Arg(static_cast<int>(Missing::searchIndex))
    ->Arg(static_cast<int>(Missing::orderIndexes))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

constexpr int kInsertedDetails = 10000;

// 10,000 more detail rows, one set per node over the first nodes, a day after the data set's.
DetailRows detailRows() {
    TextMaker text;
    DetailRows rows;
    qint64 row = 0;
    for (int n = 0; row < kInsertedDetails; ++n) {
        const DateTime at = DateTime::fromSecondsSinceEpoch(kSearchStart.secondsSinceEpoch() + 86400 + n, true);
        addNodeDetails(rows, text, benchId('n', n), at, 1, "EGMKDPV", row,
                       [&](int words) { return text.sentence(words); });
    }
    return rows;
}

// Inserting 10,000 detail rows in one transaction into the data set, with the triggers that keep the
// search index and without them (dropped once the copy is open), each on a fresh copy.
void BM_SearchIndexTriggers(benchmark::State& state) {
    const bool triggers = state.range(0) != 0;
    state.SetLabel(triggers ? "with triggers" : "without triggers");
    QTemporaryDir folder;
    { db::Database(bench::applicationDatabaseOptions(searchDatabaseFile())).connection(); }
    const DetailRows rows = detailRows();
    double total = 0;
    int run = 0;
    for (auto _ : state) {
        const QString path = copyWithout(folder.path(), Missing::nothing, ++run);
        db::Database database(bench::applicationDatabaseOptions(path));
        // Dropped after the open, which would build the index anew.
        if (!triggers) {
            for (const QString& statement : dropSearchTriggerStatements()) {
                database.connection().execute(statement);
            }
        }
        database.connection();
        const auto start = bench::StopWatch::now();
        database.transaction([&] { rows.insertInto(database); });
        const double seconds = bench::seconds(bench::StopWatch::now() - start);
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["insert_ms"] = 1000.0 * total / run;
    state.counters["rows"] = static_cast<double>(rows.size());
}

BENCHMARK(BM_SearchIndexTriggers)
    ->ArgNames({"triggers"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv, [] {
        benchmark::AddCustomContext("connection_settings", tovrin::bench::describeSettings(tovrin::searchSettings()));
    });
}
