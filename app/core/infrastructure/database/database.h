#pragma once

#include "core/infrastructure/database/database_checkpointer.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/migration_services.h"
#include "core/infrastructure/database/schema_sql.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/infrastructure/database/table.h"
#include "core/infrastructure/database/tables.h"
#include "core/infrastructure/database/watched_query.h"
#include "core/infrastructure/database/where.h"
#include "core/util/stream.h"

#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tovrin {
class WallClock;
}

namespace tovrin::db {

class DatabaseBackupService;
class DatabaseWorker;

enum class InsertMode { insert, insertOrIgnore, insertOrReplace };

// The application database: one SQLite file at schema version 15 behind typed tables. The file is
// opened, created or upgraded at the first statement; a failed open fails that statement and is
// tried again at the next one. All calls are synchronous and throw DatabaseException (or
// InvalidDataException before anything is written).
class Database {
public:
    struct Options {
        QString path; // ":memory:" for a private in-memory database
        // When set, runs once before the file is first opened and gives the path to open (path is then
        // ignored); a failure reaches the statement that wanted the file, and the next one tries again.
        std::function<QString()> prepare;
        std::shared_ptr<QueryInterceptor> interceptor;
        // Looked up at open; the registry's services when not set.
        std::function<MigrationServices()> migrationServices;
        // A file database runs in write-ahead-log mode once it is at this schema: a commit appends to the
        // log and syncs it, and a checkpointer copies the log into the file on a thread of its own, so
        // the event loop never waits for a checkpoint. Off, the file keeps the rollback journal.
        bool writeAheadLog = true;
        DatabaseCheckpointer::Settings checkpoints;
        // Off for a second connection to a file another Database of this process has opened (and so
        // brought to this schema): it is then opened as found, and keeps the journal mode it is in.
        bool migrate = true;
    };

    static constexpr const char* kFileName = "velk_db.sqlite";
    // An empty database file is kept beside the new one as "velk_db_empty_<epoch ms>.sqlite".
    static constexpr const char* kEmptyAsidePrefix = "velk_db_empty_";
    static constexpr qint64 kSlowStatementMs = 100;

    explicit Database(Options options);

    // The application's database: "velk_db.sqlite" in the application-support folder. Its prepare
    // routine (SQLite's temporary folder, then the pre-migration backup when the file is older than
    // this schema) is scheduled for the next turn of the event loop and in any case finishes before
    // the first statement opens the file. Statements go through the logging query interceptor. Both
    // services are required: the clock names a file kept aside, the backup service takes the backup.
    static std::unique_ptr<Database> openConnection(std::shared_ptr<const WallClock> clock,
                                                    std::shared_ptr<DatabaseBackupService> backups);
    // The database file's path (not created).
    static QString resolveDatabaseFile();
    // Points SQLite's process-wide temporary folder at the platform's; never fails.
    static void configureSqlite();
    // Takes a pre-migration backup when the file's stored version is below this schema's.
    static void backupBeforeUpgrade(const QString& databaseFile, DatabaseBackupService& backups);
    // Moves a zero-byte database file aside with a warning, so it is not silently taken for a new one.
    static void keepEmptyFileAside(const QString& databaseFile, const WallClock& clock);

    // Runs the prepare routine now unless it has run; opening does this by itself.
    void prepare();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The file's path once known (for the application database, after the prepare routine).
    QString path() const { return m_preparedPath.value_or(m_options.path); }
    bool isOpen() const { return m_connection != nullptr; }
    // The open connection; opens and migrates the file first when needed.
    SqliteConnection& connection();
    // Closes the file; the next statement opens it again. The worker stops first (its running work rolled
    // back, its waiting work failed), then the checkpointer, so the closing connection is the file's last
    // and copies what is left of the write-ahead log into it: a closed file stands alone, without a "-wal"
    // beside it.
    void close();
    // The write-ahead log's checkpointer while the file is open in that mode; none otherwise.
    const DatabaseCheckpointer* checkpointer() const { return m_checkpointer.get(); }
    // Whether the database is a file another connection can open too (not a private in-memory one).
    bool isFile() const;
    // The worker that runs bulk writes on a thread and a connection of its own, started when first asked
    // for (the file is opened here first, so it is at this schema). Its committed changes reach
    // tableUpdates() like this connection's, and from then on this connection's transactions take the
    // write lock when they begin (see SqliteConnection::setImmediateTransactions). close() stops it.
    // Only for a file database (isFile()).
    DatabaseWorker& worker();
    // Reports tables changed by another connection's committed transaction to tableUpdates(), as this
    // connection's own commits are. On the event loop's thread.
    void notifyTablesChanged(const QSet<QString>& tables);

#define TOVRIN_DB_TABLE_GETTER(Row, Record, hasRecord, getter, sqlName, pk, COLUMNS)                                   \
    const Table<Row>& getter() const {                                                                                 \
        return m_##getter;                                                                                             \
    }
    TOVRIN_DB_TABLES(TOVRIN_DB_TABLE_GETTER)
#undef TOVRIN_DB_TABLE_GETTER

#define TOVRIN_DB_INDEX_GETTER(getter, name, table, columns, unique)                                                   \
    static const IndexInfo& getter() {                                                                                 \
        return schemaIndex(name);                                                                                      \
    }
    TOVRIN_DB_INDEXES(TOVRIN_DB_INDEX_GETTER)
#undef TOVRIN_DB_INDEX_GETTER

    // --- typed statements -------------------------------------------------------------------------

    template <typename Row>
    std::vector<Row> select(const Table<Row>& table, const Where& where = {}, const QString& orderBy = QString(),
                            std::optional<int> limit = std::nullopt) {
        QString sql = QStringLiteral("SELECT * FROM ") + quoteIdentifier(table.entityName());
        if (!where.sql.isEmpty()) {
            sql += QStringLiteral(" WHERE ") + where.sql;
        }
        if (!orderBy.isEmpty()) {
            sql += QStringLiteral(" ORDER BY ") + orderBy;
        }
        if (limit) {
            sql += QStringLiteral(" LIMIT ") + QString::number(*limit);
        }
        std::vector<Row> rows;
        for (const SqlRow& row : connection().select(sql, where.params)) {
            rows.push_back(table.map(row));
        }
        return rows;
    }

    // The one row the condition matches, or none; more than one is an error.
    template <typename Row>
    std::optional<Row> selectSingleOrNull(const Table<Row>& table, const Where& where) {
        std::vector<Row> rows = select(table, where, QString(), 2);
        if (rows.size() > 1) {
            throw DatabaseException(QStringLiteral("Expected at most one row of %1").arg(table.entityName()));
        }
        return rows.empty() ? std::nullopt : std::optional<Row>(std::move(rows.front()));
    }

    template <typename Row>
    Row selectSingle(const Table<Row>& table, const Where& where) {
        std::optional<Row> row = selectSingleOrNull(table, where);
        if (!row) {
            throw DatabaseException(QStringLiteral("Expected one row of %1, found none").arg(table.entityName()));
        }
        return std::move(*row);
    }

    // Whether a row with this primary key exists (reads nothing else).
    template <typename Row>
    bool exists(const Table<Row>& table, const SqlValue& key) {
        return !connection()
                    .select(QStringLiteral("SELECT 1 FROM ") + quoteIdentifier(table.entityName()) +
                                QStringLiteral(" WHERE ") + quoteIdentifier(table.primaryKey()) +
                                QStringLiteral(" = ? LIMIT 1"),
                            {key})
                    .empty();
    }

    // Inserts the present slots of the record after checking them; returns the row id.
    template <typename Record>
    qint64 insert(const Record& record, InsertMode mode = InsertMode::insert) {
        const SqlColumns columns = record.toColumns();
        validateColumns(Record::tableInfo(), Record::tableInfo().recordName, columns, true);
        return insertColumns(Record::tableInfo(), columns, mode, false);
    }

    // Inserts columns of a record whose type is known only at run time (checked like any record).
    qint64 insertColumns(const TableInfo& table, const char* recordName, const SqlColumns& columns,
                         InsertMode mode = InsertMode::insert) {
        validateColumns(table, recordName, columns, true);
        return insertColumns(table, columns, mode, false);
    }

    // Inserts a whole row value (its null fields left to their defaults).
    template <typename Row>
    qint64 insertRow(const Row& row, InsertMode mode = InsertMode::insert) {
        const SqlColumns columns = row.toColumns();
        validateColumns(Row::tableInfo(), Row::tableInfo().rowTypeName, columns, true);
        return insertColumns(Row::tableInfo(), columns, mode, false);
    }

    // Inserts every record in one transaction.
    template <typename Record>
    void insertAll(const std::vector<Record>& records, InsertMode mode = InsertMode::insert) {
        connection().runBatched(records.empty() ? 0 : 1, [&]() {
            for (const Record& record : records) {
                insert(record, mode);
            }
        });
    }

    // Inserts every record, each checked like a single insert, in one transaction and with as few
    // statements as possible: records of one shape go many rows to a statement. Returns the number of
    // rows inserted (with insert-or-ignore, the ones not dropped).
    template <typename Record>
    int insertMany(const std::vector<Record>& records, InsertMode mode = InsertMode::insert) {
        std::vector<SqlColumns> rows;
        rows.reserve(records.size());
        for (const Record& record : records) {
            rows.push_back(record.toColumns());
            validateColumns(Record::tableInfo(), Record::tableInfo().recordName, rows.back(), true);
        }
        return insertRows(Record::tableInfo(), rows, mode);
    }

    // Inserts, or on a clash of the primary key updates the present slots of the existing row.
    template <typename Record>
    void upsert(const Record& record) {
        const SqlColumns columns = record.toColumns();
        validateColumns(Record::tableInfo(), Record::tableInfo().recordName, columns, true);
        insertColumns(Record::tableInfo(), columns, InsertMode::insert, true);
    }

    // Writes the present slots into the rows the condition matches; a record without present slots
    // runs nothing and reports 0.
    template <typename Record>
    int update(const Record& record, const Where& where) {
        const SqlColumns columns = record.toColumns();
        validateColumns(Record::tableInfo(), Record::tableInfo().recordName, columns, false);
        return updateColumns(Record::tableInfo(), columns, where);
    }

    template <typename Row>
    int deleteWhere(const Table<Row>& table, const Where& where) {
        QString sql = QStringLiteral("DELETE FROM ") + quoteIdentifier(table.entityName());
        if (!where.sql.isEmpty()) {
            sql += QStringLiteral(" WHERE ") + where.sql;
        }
        return connection().execute(sql, where.params, QueryKind::deletion);
    }

    std::vector<SqlRow> customSelect(const QString& sql, const SqlParams& params = {}) {
        return connection().select(sql, params);
    }
    // Runs a statement and returns the number of rows it changed.
    int customUpdate(const QString& sql, const SqlParams& params = {}) {
        return connection().execute(sql, params, QueryKind::update);
    }
    void customStatement(const QString& sql, const SqlParams& params = {}) {
        connection().execute(sql, params, QueryKind::custom);
    }

    // Runs body in one transaction; nested calls join it as savepoints. Never await inside body: a body
    // that is a coroutine does not compile.
    template <typename F>
    auto transaction(F&& body) -> decltype(body()) {
        requireSynchronousTransactionBody<F>();
        return connection().transaction(std::forward<F>(body));
    }

    // Deletes the files of stored paths (images.local_path, event_attachments.file_path) that no row
    // names any more. Set once by the application; without one, files of deleted rows stay on the disk
    // until the start-up sweep finds them.
    using StoredFileReleaser = std::function<void(const QStringList& storedPaths)>;
    void setStoredFileReleaser(StoredFileReleaser releaser) {
        m_storedFileReleaser = std::move(releaser);
    }
    // The files named by rows a delete removes: handed to the releaser once the outermost transaction
    // has committed, never when it rolls back. The releaser keeps every file a remaining row names.
    void releaseStoredFilesAfterCommit(QStringList storedPaths);

    // The names of the tables changed by each committed transaction (or statement outside one),
    // delivered on a later turn of the event loop; rolled-back work is never reported.
    Stream<QSet<QString>> tableUpdates() const {
        return m_tableUpdates.stream();
    }

    // Runs query now and after every committed change to one of `tables` (SQL table names).
    template <typename T>
    std::unique_ptr<WatchedQuery<T>> watch(QSet<QString> tables, std::function<T()> query) const {
        return std::make_unique<WatchedQuery<T>>(tableUpdates(), std::move(tables), std::move(query));
    }

private:
    void open();
    qint64 insertColumns(const TableInfo& table, const SqlColumns& columns, InsertMode mode, bool upsert);
    int insertRows(const TableInfo& table, const std::vector<SqlColumns>& rows, InsertMode mode);
    // The insert statement for `rows` rows of the columns' shape, built once per shape.
    const QString& insertStatement(const TableInfo& table, const SqlColumns& columns, int rows, InsertMode mode,
                                   bool upsert);
    static QString insertSql(const TableInfo& table, const SqlColumns& columns, int rows, InsertMode mode, bool upsert);
    int updateColumns(const TableInfo& table, const SqlColumns& columns, const Where& where);

    Options m_options;
    std::optional<QString> m_preparedPath;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<SqliteConnection> m_connection;
    std::unique_ptr<DatabaseCheckpointer> m_checkpointer;
    std::unique_ptr<DatabaseWorker> m_worker;
    StreamController<QSet<QString>> m_tableUpdates;
    StoredFileReleaser m_storedFileReleaser;
    // Insert statement texts by shape (table, mode, upsert, column names), found through a hash of the
    // shape and confirmed by comparing it, so no key text is built per row.
    struct InsertShape {
        const TableInfo* table;
        InsertMode mode;
        bool upsert;
        int rows;
        QStringList columns;
        QString sql;
    };
    std::unordered_multimap<std::size_t, InsertShape> m_insertSql;

#define TOVRIN_DB_TABLE_MEMBER(Row, Record, hasRecord, getter, sqlName, pk, COLUMNS) Table<Row> m_##getter{this};
    TOVRIN_DB_TABLES(TOVRIN_DB_TABLE_MEMBER)
#undef TOVRIN_DB_TABLE_MEMBER
};

} // namespace tovrin::db
