#include "core/infrastructure/database/sqlite_connection.h"

#include "core/infrastructure/database/database_exception.h"

#include <sqlite3.h>

namespace tovrin::db {

namespace {

void onUpdate(void* self, int, const char*, const char* table, sqlite3_int64) {
    static_cast<SqliteConnection*>(self)->noteChange(table);
}

} // namespace

// A prepared statement borrowed from the connection's cache (or prepared when missing) and given back,
// reset, when done: parsing SQL is a large part of the cost of a small statement.
class SqliteConnection::Statement {
public:
    Statement(SqliteConnection& connection, const QString& sql) : m_connection(connection), m_sql(sql) {
        m_stmt = connection.m_statementCache.take(sql);
        if (m_stmt == nullptr) {
            const QByteArray utf8 = sql.toUtf8();
            m_code =
                sqlite3_prepare_v2(connection.m_db, utf8.constData(), static_cast<int>(utf8.size()), &m_stmt, nullptr);
        }
    }
    ~Statement() {
        if (m_stmt == nullptr) {
            return;
        }
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        auto& cache = m_connection.m_statementCache;
        if (m_code != SQLITE_OK || cache.size() >= kStatementCacheSize) {
            sqlite3_finalize(m_stmt);
            return;
        }
        const qsizetype before = cache.size();
        sqlite3_stmt*& slot = cache[m_sql]; // one lookup: finds or makes the slot
        if (cache.size() == before) {
            // A statement of the same text given back meanwhile (a nested use) stays; this one goes.
            sqlite3_finalize(m_stmt);
        } else {
            slot = m_stmt;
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
    static constexpr qsizetype kStatementCacheSize = 128;

    SqliteConnection& m_connection;
    QString m_sql;
    sqlite3_stmt* m_stmt = nullptr;
    int m_code = SQLITE_OK;
    QStringList m_columnNames;
};

SqliteConnection::SqliteConnection(const QString& path) : m_path(path) {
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
    sqlite3_update_hook(m_db, &onUpdate, this);
}

SqliteConnection::~SqliteConnection() {
    for (sqlite3_stmt* statement : std::as_const(m_statementCache)) {
        sqlite3_finalize(statement);
    }
    if (m_db != nullptr) {
        sqlite3_update_hook(m_db, nullptr, nullptr);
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
    m_pendingChanges.insert(QString::fromUtf8(table));
}

void SqliteConnection::begin() {
    if (m_depth == 0) {
        execute(QStringLiteral("BEGIN"));
    } else {
        execute(QStringLiteral("SAVEPOINT tovrin_sp_%1").arg(m_depth));
    }
    ++m_depth;
}

void SqliteConnection::commit() {
    if (m_depth == 1) {
        execute(QStringLiteral("COMMIT"));
        m_depth = 0;
        deliverChanges();
    } else {
        execute(QStringLiteral("RELEASE SAVEPOINT tovrin_sp_%1").arg(m_depth - 1));
        --m_depth;
    }
}

void SqliteConnection::rollback() {
    try {
        if (m_depth == 1) {
            m_depth = 0;
            m_pendingChanges.clear(); // rolled-back work is never reported
            if (!sqlite3_get_autocommit(m_db)) {
                execute(QStringLiteral("ROLLBACK"));
            }
        } else if (m_depth > 1) {
            --m_depth;
            // Undo the savepoint's work only; the outer transaction decides about the rest. Changes
            // noted inside it stay pending: they are at worst reported once too often.
            execute(QStringLiteral("ROLLBACK TO SAVEPOINT tovrin_sp_%1").arg(m_depth));
            execute(QStringLiteral("RELEASE SAVEPOINT tovrin_sp_%1").arg(m_depth));
        }
    } catch (...) {
        // The original error is what the caller must see.
    }
}

void SqliteConnection::deliverChanges() {
    if (m_pendingChanges.isEmpty()) {
        return;
    }
    const QSet<QString> changed = std::move(m_pendingChanges);
    m_pendingChanges.clear();
    if (m_changeListener) {
        m_changeListener(changed);
    }
}

} // namespace tovrin::db
