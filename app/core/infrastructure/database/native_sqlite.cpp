/*
 * Wraps an SQLite connection and a prepared statement so that leaving the scope releases them, and
 * turns SQLite and file errors into exceptions. A statement works on its connection's handle, so
 * declare it after the connection. For a newly written file, call closeChecked before moving it
 * with replaceFile, since the destructor ignores close errors.
 */
#include "core/infrastructure/database/native_sqlite.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/database/database_exception.h"

#include <QFile>

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace tovrin::db {

namespace {

// Rides out a short lock held by another process instead of failing at once.
constexpr int kBusyTimeoutMs = 2000;

} // namespace

QString sqliteEngineText(int code) {
    if (code == SQLITE_READONLY_ROLLBACK) {
        // SQLite's own text ("attempt to write a readonly database") hides the cause.
        return QStringLiteral("the file has a hot journal of an interrupted write, which only a writing connection "
                              "may roll back");
    }
    return QString::fromUtf8(sqlite3_errstr(code));
}

NativeConnection::NativeConnection(const QString& path, int flags) {
    const int code = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (code != SQLITE_OK) {
        const QString reason = m_db != nullptr ? QString::fromUtf8(sqlite3_errmsg(m_db)) : sqliteEngineText(code);
        // SQLite usually hands out a handle even when opening fails, and a throwing constructor
        // runs no destructor, so it is closed here, after its message was read.
        close();
        throw DatabaseException(QStringLiteral("Cannot open %1: %2").arg(path, reason), {}, {}, code);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

NativeConnection::~NativeConnection() {
    close();
}

// Describes the connection's latest failed call, so read it before making another.
QString NativeConnection::lastError() const {
    const int code = sqlite3_extended_errcode(m_db);
    return code == SQLITE_READONLY_ROLLBACK ? sqliteEngineText(code) : QString::fromUtf8(sqlite3_errmsg(m_db));
}

// sqlite3_close refuses with SQLITE_BUSY while a statement is still unfinalized. The handle then
// stays set and the destructor closes it.
void NativeConnection::closeChecked(const QString& path) {
    const int code = sqlite3_close(m_db);
    if (code != SQLITE_OK) {
        throw DatabaseException(QStringLiteral("Cannot close %1: %2").arg(path, lastError()), {}, {}, code);
    }
    m_db = nullptr;
}

void NativeConnection::close() {
    if (m_db != nullptr) {
        // Unlike sqlite3_close, this accepts unfinalized statements and finishes closing once the
        // last is finalized.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

NativeStatement::NativeStatement(const NativeConnection& connection, const char* sql) {
    const int code = sqlite3_prepare_v2(connection.handle(), sql, -1, &m_statement, nullptr);
    if (code != SQLITE_OK) {
        throw DatabaseException(connection.lastError(), QString::fromUtf8(sql), {}, code);
    }
}

NativeStatement::~NativeStatement() {
    sqlite3_finalize(m_statement);
}

void replaceFile(const QString& from, const QString& to) {
    std::error_code error;
    // The rename replaces an existing target but cannot cross file systems, so keep both paths on
    // one volume.
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            error);
    if (error) {
        throw TovrinException(
            QStringLiteral("Cannot move %1 to %2: %3").arg(from, to, QString::fromStdString(error.message())));
    }
}

void removeIfPresent(const QString& path) {
    QFile file(path);
    if (file.exists() && !file.remove()) {
        throw TovrinException(QStringLiteral("Cannot remove %1: %2").arg(path, file.errorString()));
    }
}

} // namespace tovrin::db
