/*
 * Serves a project's snapshot as a stream of chunks that the caller pulls until it gets nothing.
 * The first pull loads the tables in one transaction and fixes the total number of chunks; later
 * pulls only cut slices from the loaded rows. The statistics arrive at a chunk total by counting
 * rows in the database and applying the same rounding, without loading them. The query helpers are
 * made at first use, and the one for rows is shared with the readers.
 */
#include "features/project_sharing/data/services/database_export_service_impl.h"

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "features/project_sharing/data/services/database_export_count_queries.h"
#include "features/project_sharing/data/services/database_export_row_queries.h"
#include "features/project_sharing/data/services/database_row_converters.h"

#include <utility>
#include <vector>

namespace tovrin {

namespace {

const QString& dbExportTag() {
    static const QString kTag = QStringLiteral("DbExport");
    return kTag;
}

// How a table appears in log data: "ExportTable." and the value's name.
QString dbExportTableLogName(ExportTable table) {
    // Indexed by the enum's numeric value, so the names must stay in the order of the ExportTable
    // values and cover all of them; a gap or swap would mislabel tables in the log.
    static const char* const kNames[] = {
        "users",
        "projects",
        "nodes",
        "relations",
        "generalDatas",
        "maintenanceDatas",
        "remarks",
        "mediaDatas",
        "images",
        "mediaDataImages",
        "performanceParameters",
        "performanceValues",
        "events",
        "eventAttachments",
        "changelogs",
        "changelogFieldDiffs",
    };
    return QStringLiteral("ExportTable.") + QLatin1String(kNames[table.value()]);
}

// Rounds up, so a partly filled last chunk counts. With a chunk size of 100, 250 rows give 349 /
// 100 = 3 chunks, 200 rows give 299 / 100 = 2, and 0 rows give 0.
qint64 dbExportChunksOf(ExportTable table, qint64 rows) {
    return (rows + table.chunkSize() - 1) / table.chunkSize();
}

// Reads every table at the first call, then hands out one chunk per call. Rows move out of the loaded
// tables into their chunks, so what is held shrinks as the snapshot is read.
class DbExportSnapshotReader final : public ProjectSnapshotReader {
public:
    DbExportSnapshotReader(std::shared_ptr<db::Database> database, std::shared_ptr<DatabaseExportRowQueries> queries,
                           std::shared_ptr<CategorizedLogger> log, QString projectId)
        : m_database(std::move(database)), m_queries(std::move(queries)), m_log(std::move(log)),
          m_projectId(std::move(projectId)) {}

    // Moves from unread through reading to finished, and keeps returning nothing once finished.
    // Two positions track the progress: the table being cut and the next row within it.
    std::optional<DbSyncChunk> next() override {
        if (m_state == State::finished) {
            return std::nullopt;
        }
        if (m_state == State::unread) {
            // A selection that throws leaves the reader finished.
            m_state = State::finished;
            load();
            m_state = State::reading;
        }
        // Steps past tables whose rows have all been handed out. Replacing the table's JSON with
        // null frees its emptied rows at once instead of holding them until the end.
        while (m_tableAt < m_tables.size() && m_rowAt >= m_tables[m_tableAt].second.size()) {
            m_tables[m_tableAt].second = Json();
            ++m_tableAt;
            m_rowAt = 0;
        }
        if (m_tableAt >= m_tables.size()) {
            m_state = State::finished;
            m_tables.clear();
            m_log->i(QStringLiteral("Export completed"), Json{{"projectId", m_projectId}, {"totalChunks", m_produced}},
                     dbExportTag());
            return std::nullopt;
        }
        auto& [table, rows] = m_tables[m_tableAt];
        Json::array_t& source = rows.get_ref<Json::array_t&>();
        // The last chunk of a table is cut short: with 250 rows and a chunk size of 100, the
        // slices end at 100, 200 and 250. A chunk never mixes rows of two tables.
        const std::size_t end = std::min(source.size(), m_rowAt + static_cast<std::size_t>(table.chunkSize()));
        Json slice = Json::array();
        Json::array_t& sliceRows = slice.get_ref<Json::array_t&>();
        sliceRows.reserve(end - m_rowAt);
        for (std::size_t at = m_rowAt; at < end; ++at) {
            // Leaves a null behind in the loaded table, which is harmless because the row position
            // only moves forward.
            sliceRows.push_back(std::move(source[at]));
        }
        m_rowAt = end;
        const qint64 index = m_produced;
        const int rowCount = static_cast<int>(sliceRows.size());
        // The checksum has to be taken before the next line, which moves the slice into the chunk
        // and leaves nothing to hash.
        QString checksum = DatabaseRowConverters::calculateChecksum(slice);
        DbSyncChunk chunk(table.wireName(), std::move(slice), index, m_totalChunks, std::move(checksum));
        if (m_log->isEnabled(LogLevel::debug)) {
            m_log->d(QStringLiteral("Chunk created"),
                     Json{{"table", dbExportTableLogName(table)}, {"chunkIndex", index}, {"rowCount", rowCount}},
                     dbExportTag());
        }
        ++m_produced;
        return chunk;
    }

private:
    enum class State { unread, reading, finished };

    // Collects into a local list and touches the members only after the transaction has returned,
    // so a failed read leaves no partial tables in the reader.
    void load() {
        m_log->i(QStringLiteral("Starting export"), Json{{"projectId", m_projectId}, {"chunkSize", 100}},
                 dbExportTag());
        std::vector<std::pair<ExportTable, Json>> tables;
        m_database->transaction([&] {
            for (const ExportTable table : DatabaseExportServiceImpl::exportTableOrder()) {
                Json rows = m_queries->getTableRows(table, m_projectId);
                // Tables without rows are dropped, so they produce no chunk and do not count
                // towards tableCount.
                if (!rows.empty()) {
                    tables.emplace_back(table, std::move(rows));
                }
            }
        });
        qint64 total = 0;
        for (const auto& [table, rows] : tables) {
            total += dbExportChunksOf(table, static_cast<qint64>(rows.size()));
        }
        m_tables = std::move(tables);
        m_totalChunks = total;
        m_log->d(QStringLiteral("Pre-loaded all tables"),
                 Json{{"totalChunks", m_totalChunks}, {"tableCount", m_tables.size()}}, dbExportTag());
    }

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<DatabaseExportRowQueries> m_queries;
    std::shared_ptr<CategorizedLogger> m_log;
    QString m_projectId;
    State m_state = State::unread;
    std::vector<std::pair<ExportTable, Json>> m_tables;
    std::size_t m_tableAt = 0;
    std::size_t m_rowAt = 0;
    // Fixed by load and written into each chunk, so a receiver can tell from the first one how
    // many will follow.
    qint64 m_totalChunks = 0;
    // Runs over all tables without restarting, and serves both as the index of the next chunk and
    // as the number already handed out.
    qint64 m_produced = 0;
};

} // namespace

DatabaseExportServiceImpl::DatabaseExportServiceImpl(std::shared_ptr<db::Database> database,
                                                     std::shared_ptr<ImageStorageService> images)
    : m_database(std::move(database)), m_images(std::move(images)), m_log(AppLogger::crud()) {}

// Defined here, where DatabaseExportCountQueries is a complete type; the header only declares it,
// and destroying the unique_ptr to it needs the full definition.
DatabaseExportServiceImpl::~DatabaseExportServiceImpl() = default;

const std::array<ExportTable, 16>& DatabaseExportServiceImpl::exportTableOrder() {
    return ExportTable::all();
}

// Made at the first call and then reused. Readers hold their own shared pointer to it, so a reader
// can outlive this service.
const std::shared_ptr<DatabaseExportRowQueries>& DatabaseExportServiceImpl::rowQueries() {
    if (!m_rowQueries) {
        m_rowQueries = std::make_shared<DatabaseExportRowQueries>(m_database, m_images);
    }
    return m_rowQueries;
}

DatabaseExportCountQueries& DatabaseExportServiceImpl::countQueries() {
    if (!m_countQueries) {
        m_countQueries = std::make_unique<DatabaseExportCountQueries>(m_database);
    }
    return *m_countQueries;
}

// Reads nothing yet, so a database error surfaces from the reader's first next() and not from this
// call.
std::unique_ptr<ProjectSnapshotReader> DatabaseExportServiceImpl::exportProject(const QString& projectId) {
    return std::make_unique<DbExportSnapshotReader>(m_database, rowQueries(), m_log, projectId);
}

// Sums the counts table by table. Chunks are rounded up per table, not over the grand total: two
// tables of 50 rows with chunk sizes of 100 make 2 chunks, not 1. Any exception becomes a Failure,
// so callers have no exception to catch.
QCoro::Task<FailureOr<ExportStats>> DatabaseExportServiceImpl::getExportStats(QString projectId) {
    try {
        ExportStats stats;
        for (const ExportTable table : exportTableOrder()) {
            const qint64 rows = countQueries()._countTableRows(table, projectId);
            stats.totalRows += rows;
            if (rows > 0) {
                stats.totalChunks += dbExportChunksOf(table, rows);
            }
        }
        m_log->d(QStringLiteral("Computed export stats"),
                 Json{{"projectId", projectId}, {"totalRows", stats.totalRows}, {"totalChunks", stats.totalChunks}},
                 dbExportTag());
        co_return FailureOr<ExportStats>::right(stats);
    } catch (...) {
        const QString error = describeException(std::current_exception());
        m_log->e(QStringLiteral("Failed to compute export stats"), Json{{"projectId", projectId}}, LogError(error),
                 dbExportTag());
        co_return FailureOr<ExportStats>::left(Failure(QStringLiteral("Failed to compute export stats: ") + error));
    }
}

// Unlike the statistics, this has no handler: an exception from the queries passes through the
// task to whoever awaits it.
QCoro::Task<ProjectFileIds> DatabaseExportServiceImpl::getProjectFileIds(QString projectId) {
    co_return rowQueries()->getProjectFileIds(projectId);
}

std::shared_ptr<DatabaseExportService> createDatabaseExportService(std::shared_ptr<db::Database> database,
                                                                   std::shared_ptr<ImageStorageService> images) {
    return std::make_shared<DatabaseExportServiceImpl>(std::move(database), std::move(images));
}

} // namespace tovrin
