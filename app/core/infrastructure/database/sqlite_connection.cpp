#include "core/infrastructure/database/sqlite_connection.h"

#include "core/infrastructure/database/database_exception.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tovrin::db {

namespace {

void onUpdate(void* self, int, const char*, const char* table, sqlite3_int64) {
    static_cast<SqliteConnection*>(self)->noteChange(table);
}

int onLogCommit(void* self, sqlite3*, const char* database, int pages) {
    if (std::strcmp(database, "main") == 0) {
        static_cast<SqliteConnection*>(self)->noteLogSize(pages);
    }
    return SQLITE_OK;
}

int onProgress(void* self) {
    return static_cast<const SqliteConnection*>(self)->abortRequested() ? 1 : 0;
}

// SQLite instructions between two looks at the abort flag: a few microseconds of work.
constexpr int kAbortCheckInstructions = 1000;

} // namespace

// A prepared statement borrowed from the connection's cache (or prepared when missing) and given back,
// reset, when done: parsing SQL is a large part of the cost of a small statement.
class SqliteConnection::Statement {
public:
    Statement(SqliteConnection& connection, const QString& sql) : m_connection(connection) {
        auto& cache = connection.m_statementCache;
        const auto found = cache.find(sql);
        if (found != cache.end() && !found->second.inUse) {
            m_cached = &found->second;
            m_cached->inUse = true;
            m_stmt = m_cached->statement;
            return;
        }
        const QByteArray utf8 = sql.toUtf8();
        m_code = sqlite3_prepare_v2(connection.m_db, utf8.constData(), static_cast<int>(utf8.size()), &m_stmt, nullptr);
        // A statement of the same text already in use (a nested use) is not replaced: this one goes when done.
        if (m_code == SQLITE_OK && m_stmt != nullptr && found == cache.end()) {
            if (cache.size() >= kStatementCacheSize) {
                // Full: an idle statement gives way. A cache that kept its first statements for good would
                // prepare every later one again at each run, however often it runs.
                for (auto it = cache.begin(); it != cache.end(); ++it) {
                    if (!it->second.inUse) {
                        sqlite3_finalize(it->second.statement);
                        cache.erase(it);
                        break;
                    }
                }
            }
            if (cache.size() < kStatementCacheSize) {
                m_cached = &cache.emplace(sql, CachedStatement{m_stmt, true}).first->second;
            }
        }
    }
    ~Statement() {
        if (m_stmt == nullptr) {
            return;
        }
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        if (m_cached != nullptr) {
            m_cached->inUse = false;
        } else {
            sqlite3_finalize(m_stmt);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int prepareCode() const { return m_code; }
    sqlite3_stmt* get() const { return m_stmt; }

    int bind(const SqlParams& params) {
        for (int i = 0; i < static_cast<int>(params.size()); ++i) {
            const int index = i + 1;
            const int code = std::visit(
                [&](const auto& v) -> int {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, std::monostate>) {
                        return sqlite3_bind_null(m_stmt, index);
                    } else if constexpr (std::is_same_v<V, qint64>) {
                        return sqlite3_bind_int64(m_stmt, index, v);
                    } else if constexpr (std::is_same_v<V, double>) {
                        return sqlite3_bind_double(m_stmt, index, v);
                    } else if constexpr (std::is_same_v<V, QString>) {
                        const QByteArray utf8 = v.toUtf8();
                        return sqlite3_bind_text(m_stmt, index, utf8.constData(), static_cast<int>(utf8.size()),
                                                 SQLITE_TRANSIENT);
                    } else {
                        return sqlite3_bind_blob(m_stmt, index, v.constData(), static_cast<int>(v.size()),
                                                 SQLITE_TRANSIENT);
                    }
                },
                params[static_cast<std::size_t>(i)].variant());
            if (code != SQLITE_OK) {
                return code;
            }
        }
        return SQLITE_OK;
    }

    // The column names of the current result, decoded once per run of the statement.
    const QStringList& columnNames() {
        if (m_columnNames.isEmpty()) {
            const int count = sqlite3_column_count(m_stmt);
            m_columnNames.reserve(count);
            for (int i = 0; i < count; ++i) {
                m_columnNames << QString::fromUtf8(sqlite3_column_name(m_stmt, i));
            }
        }
        return m_columnNames;
    }

    SqlRow row() {
        SqlRow result;
        const QStringList& names = columnNames();
        const int count = static_cast<int>(names.size());
        result.reserve(count);
        for (int i = 0; i < count; ++i) {
            const QString& name = names.at(i);
            switch (sqlite3_column_type(m_stmt, i)) {
            case SQLITE_INTEGER:
                result.append(name, SqlValue(static_cast<qint64>(sqlite3_column_int64(m_stmt, i))));
                break;
            case SQLITE_FLOAT:
                result.append(name, SqlValue(sqlite3_column_double(m_stmt, i)));
                break;
            case SQLITE_TEXT: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
                result.append(name, SqlValue(QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, i))));
                break;
            }
            case SQLITE_BLOB: {
                const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, i));
                result.append(name, SqlValue(QByteArray(data, sqlite3_column_bytes(m_stmt, i))));
                break;
            }
            default:
                result.append(name, SqlValue());
                break;
            }
        }
        return result;
    }

private:
    static constexpr std::size_t kStatementCacheSize = 512;

    SqliteConnection& m_connection;
    CachedStatement* m_cached = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    int m_code = SQLITE_OK;
    QStringList m_columnNames;
};

void SqliteConnection::configureLibrary() {
    // Process-wide, and only possible before SQLite's first use: no count of SQLite's memory behind a
    // global mutex at every allocation (nothing here reads it), which bulk writes on two threads contend for.
    static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    Q_UNUSED(configured);
}

SqliteConnection::SqliteConnection(const QString& path) : m_path(path) {
    configureLibrary();
    const QByteArray utf8 = path.toUtf8();
    // Used from the event loop only, so SQLite need not lock around each call.
    const int code = sqlite3_open_v2(utf8.constData(), &m_db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        const QString message =
            m_db != nullptr ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
        const int extended = m_db != nullptr ? sqlite3_extended_errcode(m_db) : code;
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseException(QStringLiteral("Cannot open %1: %2").arg(path, message), QString(), {}, extended);
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Long enough for another program's short write; longer would freeze the window before the user hears.
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    applySettings();
    sqlite3_update_hook(m_db, &onUpdate, this);
}

void SqliteConnection::applySettings() {
    // Savepoints' statement journals and temporary b-trees live in memory: they serve only the running
    // transaction, never crash recovery, and as temporary files they took half the time of a replay.
    // This one does not touch the file, so it cannot fail.
    sqlite3_exec(m_db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    // The following read the file's schema first. Where that fails (not a database, locked), the first
    // statement fails the same way and reports it; nothing is lost by going on without them.
    // 16 MB of page cache instead of 2 MB keeps the change-record indexes in memory through a large replay.
    sqlite3_exec(m_db, "PRAGMA cache_size = -16000", nullptr, nullptr, nullptr);
    // FULL (also SQLite's default here): with the rollback journal, a commit survives a power loss only
    // when the journal is synced before the file is written; in write-ahead-log mode (useWriteAheadLog)
    // only when the log is synced at the commit, which NORMAL would leave to the next checkpoint.
    sqlite3_exec(m_db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
}

bool SqliteConnection::useWriteAheadLog(LogListener onCommit) {
    return hearLogIfWal(QStringLiteral("PRAGMA journal_mode = WAL"), std::move(onCommit));
}

bool SqliteConnection::followWriteAheadLog(LogListener onCommit) {
    return hearLogIfWal(QStringLiteral("PRAGMA journal_mode"), std::move(onCommit));
}

bool SqliteConnection::hearLogIfWal(const QString& journalModePragma, LogListener onCommit) {
    const std::vector<SqlRow> rows = select(journalModePragma);
    const bool wal =
        !rows.empty() && rows.front().size() > 0 && rows.front().entries().front().second.isText() &&
        rows.front().entries().front().second.toText().compare(QStringLiteral("wal"), Qt::CaseInsensitive) == 0;
    if (wal) {
        m_logListener = std::move(onCommit);
        // Takes the place of SQLite's automatic checkpoint, which would run on this connection's thread.
        sqlite3_wal_hook(m_db, &onLogCommit, this);
    }
    return wal;
}

void SqliteConnection::setBusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(m_db, milliseconds);
}

void SqliteConnection::setImmediateTransactions(bool immediate) {
    const QString sql = immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN");
    if (m_begin.sql == sql) {
        return;
    }
    sqlite3_finalize(m_begin.statement);
    m_begin.statement = nullptr;
    m_begin.sql = sql;
}

void SqliteConnection::abortStatementsWhen(const std::atomic<bool>* flag) {
    m_abort = flag;
    sqlite3_progress_handler(m_db, flag != nullptr ? kAbortCheckInstructions : 0,
                             flag != nullptr ? &onProgress : nullptr, this);
}

void SqliteConnection::keepLogAtClose() {
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void SqliteConnection::checkWriteLock() {
    execute(QStringLiteral("BEGIN IMMEDIATE"));
    execute(QStringLiteral("ROLLBACK"));
}

void SqliteConnection::noteLogSize(int pages) {
    if (!m_logListener) {
        return;
    }
    // Called from inside SQLite's commit, which an exception must not cross. The commit stands either
    // way; the next one tells the size again.
    try {
        m_logListener(pages);
    } catch (...) {
        AppLogger::db()->w(QStringLiteral("Handling the write-ahead log's size after a commit failed"), nullptr,
                           LogError(std::current_exception()));
    }
}

SqliteConnection::~SqliteConnection() {
    for (const auto& entry : m_statementCache) {
        sqlite3_finalize(entry.second.statement);
    }
    for (ControlStatement* control : {&m_begin, &m_commit, &m_rollback}) {
        sqlite3_finalize(control->statement);
    }
    for (const std::vector<ControlStatement>& byNumber : m_savepoints) {
        for (const ControlStatement& control : byNumber) {
            sqlite3_finalize(control.statement);
        }
    }
    if (m_db != nullptr) {
        sqlite3_update_hook(m_db, nullptr, nullptr);
        sqlite3_wal_hook(m_db, nullptr, nullptr);
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        sqlite3_close_v2(m_db);
    }
}

void SqliteConnection::fail(const QString& sql, const SqlParams& params, int code) const {
    const int extended = m_db != nullptr ? sqlite3_extended_errcode(m_db) : code;
    throw DatabaseException(QString::fromUtf8(sqlite3_errmsg(m_db)), sql, params, extended != 0 ? extended : code);
}

void SqliteConnection::prepareAndBind(Statement& statement, const QString& sql, const SqlParams& params) const {
    if (statement.prepareCode() != SQLITE_OK) {
        fail(sql, params, statement.prepareCode());
    }
    if (const int code = statement.bind(params); code != SQLITE_OK) {
        fail(sql, params, code);
    }
}

std::vector<SqlRow> SqliteConnection::select(const QString& sql, const SqlParams& params) {
    std::vector<SqlRow> rows;
    const auto run = [&]() -> std::optional<qint64> {
        Statement statement(*this, sql);
        prepareAndBind(statement, sql, params);
        while (true) {
            const int code = sqlite3_step(statement.get());
            if (code == SQLITE_ROW) {
                rows.push_back(statement.row());
            } else if (code == SQLITE_DONE) {
                break;
            } else {
                fail(sql, params, code);
            }
        }
        return static_cast<qint64>(rows.size());
    };
    if (m_interceptor) {
        m_interceptor->runStatement(QueryKind::select, sql, run);
    } else {
        run();
    }
    if (m_depth == 0) {
        deliverChanges(); // a select may have written through a function or a pragma
    }
    return rows;
}

void SqliteConnection::selectEach(const QString& sql, const SqlParams& params,
                                  const std::function<void(const SqlRowView&)>& onRow) {
    selectWhile(sql, params, [&](const SqlRowView& row) {
        onRow(row);
        return true;
    });
}

void SqliteConnection::selectWhile(const QString& sql, const SqlParams& params,
                                   const std::function<bool(const SqlRowView&)>& onRow) {
    const auto run = [&]() -> std::optional<qint64> {
        Statement statement(*this, sql);
        prepareAndBind(statement, sql, params);
        const SqlRowView row(statement.get());
        qint64 count = 0;
        while (true) {
            const int code = sqlite3_step(statement.get());
            if (code == SQLITE_ROW) {
                ++count;
                if (!onRow(row)) {
                    break;
                }
            } else if (code == SQLITE_DONE) {
                break;
            } else {
                fail(sql, params, code);
            }
        }
        return count;
    };
    if (m_interceptor) {
        m_interceptor->runStatement(QueryKind::select, sql, run);
    } else {
        run();
    }
    if (m_depth == 0) {
        deliverChanges();
    }
}

int SqlRowView::size() const {
    return sqlite3_column_count(m_stmt);
}

bool SqlRowView::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool SqlRowView::isText(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_TEXT;
}

qint64 SqlRowView::integer(int column) const {
    return static_cast<qint64>(sqlite3_column_int64(m_stmt, column));
}

QByteArrayView SqlRowView::utf8(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return text != nullptr ? QByteArrayView(text, sqlite3_column_bytes(m_stmt, column)) : QByteArrayView();
}

int SqliteConnection::execute(const QString& sql, const SqlParams& params, QueryKind kind) {
    int changes = 0;
    const auto run = [&]() -> std::optional<qint64> {
        Statement statement(*this, sql);
        prepareAndBind(statement, sql, params);
        int code = SQLITE_ROW;
        while (code == SQLITE_ROW) {
            code = sqlite3_step(statement.get());
        }
        if (code != SQLITE_DONE) {
            fail(sql, params, code);
        }
        changes = sqlite3_changes(m_db);
        switch (kind) {
        case QueryKind::insert:
            return sqlite3_last_insert_rowid(m_db);
        case QueryKind::update:
        case QueryKind::deletion:
            return changes;
        case QueryKind::select:
        case QueryKind::custom:
            break;
        }
        return std::nullopt;
    };
    if (m_interceptor) {
        m_interceptor->runStatement(kind, sql, run);
    } else {
        run();
    }
    if (m_depth == 0) {
        deliverChanges();
    }
    return changes;
}

qint64 SqliteConnection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

void SqliteConnection::runBatched(int distinctStatements, const std::function<void()>& body) {
    const auto inTransaction = [&]() { transaction(body); };
    if (m_interceptor) {
        m_interceptor->runBatched(distinctStatements, inTransaction);
    } else {
        inTransaction();
    }
}

void SqliteConnection::noteChange(const char* table) {
    // Called for every changed row: the few tables of a transaction are compared as bytes, and a name is
    // copied only the first time its table changes.
    for (const QByteArray& noted : m_pendingChanges) {
        if (noted == table) {
            return;
        }
    }
    m_pendingChanges.emplace_back(table);
}

void SqliteConnection::begin() {
    if (m_depth == 0) {
        runControl(m_begin);
    } else {
        runControl(savepoint(SavepointVerb::begin, m_depth));
    }
    ++m_depth;
}

void SqliteConnection::commit() {
    if (m_depth == 1) {
        runControl(m_commit);
        m_depth = 0;
        deliverChanges();
        runAfterCommit();
    } else {
        runControl(savepoint(SavepointVerb::release, m_depth - 1));
        --m_depth;
        // A released savepoint's work now stands or falls with the transaction around it.
        for (auto& [depth, action] : m_afterCommit) {
            depth = std::min(depth, m_depth);
        }
    }
}

void SqliteConnection::afterCommit(std::function<void()> action) {
    if (!action) {
        return;
    }
    m_afterCommit.emplace_back(m_depth, std::move(action));
    if (m_depth == 0) {
        runAfterCommit();
    }
}

void SqliteConnection::runAfterCommit() {
    // Taken first: an action may write (and so commit) again.
    std::vector<std::pair<int, std::function<void()>>> due = std::exchange(m_afterCommit, {});
    for (auto& entry : due) {
        try {
            entry.second();
        } catch (...) {
            AppLogger::db()->e(QStringLiteral("An action after a commit failed"), nullptr,
                               LogError(std::current_exception()));
        }
    }
}

void SqliteConnection::rollback() {
    try {
        if (m_depth == 1) {
            m_depth = 0;
            m_pendingChanges.clear(); // rolled-back work is never reported
            m_afterCommit.clear();
            if (!sqlite3_get_autocommit(m_db)) {
                runControl(m_rollback);
            }
        } else if (m_depth > 1) {
            --m_depth;
            std::erase_if(m_afterCommit, [this](const auto& entry) { return entry.first > m_depth; });
            // Undo the savepoint's work only; the outer transaction decides about the rest. Changes
            // noted inside it stay pending: they are at worst reported once too often.
            runControl(savepoint(SavepointVerb::rollbackTo, m_depth));
            runControl(savepoint(SavepointVerb::release, m_depth));
        }
    } catch (...) {
        // The original error is what the caller must see.
    }
}

SqliteConnection::ControlStatement& SqliteConnection::savepoint(SavepointVerb verb, int number) {
    std::vector<ControlStatement>& byNumber = m_savepoints[static_cast<int>(verb)];
    const auto index = static_cast<std::size_t>(number);
    if (byNumber.size() <= index) {
        byNumber.resize(index + 1);
    }
    ControlStatement& control = byNumber[index];
    if (control.sql.isEmpty()) {
        switch (verb) {
        case SavepointVerb::begin:
            control.sql = QStringLiteral("SAVEPOINT tovrin_sp_%1").arg(number);
            break;
        case SavepointVerb::release:
            control.sql = QStringLiteral("RELEASE SAVEPOINT tovrin_sp_%1").arg(number);
            break;
        case SavepointVerb::rollbackTo:
            control.sql = QStringLiteral("ROLLBACK TO SAVEPOINT tovrin_sp_%1").arg(number);
            break;
        }
    }
    return control;
}

// Runs a transaction statement as execute() would (same interceptor report, same delivery), but from
// a statement prepared once: a replay opens a savepoint per record.
void SqliteConnection::runControl(ControlStatement& control) {
    const auto run = [&]() -> std::optional<qint64> {
        if (control.statement == nullptr) {
            const QByteArray utf8 = control.sql.toUtf8();
            const int code =
                sqlite3_prepare_v2(m_db, utf8.constData(), static_cast<int>(utf8.size()), &control.statement, nullptr);
            if (code != SQLITE_OK) {
                sqlite3_finalize(control.statement);
                control.statement = nullptr;
                fail(control.sql, {}, code);
            }
        }
        const int code = sqlite3_step(control.statement);
        if (code != SQLITE_DONE) {
            const struct Reset {
                sqlite3_stmt* statement;
                ~Reset() { sqlite3_reset(statement); }
            } reset{control.statement};
            fail(control.sql, {}, code);
        }
        sqlite3_reset(control.statement);
        return std::nullopt;
    };
    if (m_interceptor) {
        m_interceptor->runStatement(QueryKind::custom, control.sql, run);
    } else {
        run();
    }
    if (m_depth == 0) {
        deliverChanges();
    }
}

void SqliteConnection::deliverChanges() {
    if (m_pendingChanges.empty()) {
        return;
    }
    QSet<QString> changed;
    changed.reserve(static_cast<qsizetype>(m_pendingChanges.size()));
    for (const QByteArray& table : m_pendingChanges) {
        changed.insert(QString::fromUtf8(table));
    }
    m_pendingChanges.clear();
    if (m_changeListener) {
        m_changeListener(changed);
    }
}

} // namespace tovrin::db
