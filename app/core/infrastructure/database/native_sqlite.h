#pragma once

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace tovrin::db {

// One connection straight through SQLite's C interface, for work on a database file outside the
// application's connection (backups, recovery). Closed on every path out of the scope that opened it.
class NativeConnection {
public:
    // flags as for sqlite3_open_v2; throws DatabaseException when the file cannot be opened.
    NativeConnection(const QString& path, int flags);
    ~NativeConnection();
    NativeConnection(const NativeConnection&) = delete;
    NativeConnection& operator=(const NativeConnection&) = delete;

    sqlite3* handle() const { return m_db; }
    QString lastError() const;

    // Closing a freshly written file reports late failures, which must not pass silently.
    void closeChecked(const QString& path);

private:
    void close();

    sqlite3* m_db = nullptr;
};

class NativeStatement {
public:
    NativeStatement(const NativeConnection& connection, const char* sql);
    ~NativeStatement();
    NativeStatement(const NativeStatement&) = delete;
    NativeStatement& operator=(const NativeStatement&) = delete;

    sqlite3_stmt* handle() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// SQLite's text for a result code, with a clearer one where SQLite's hides the cause.
QString sqliteEngineText(int code);

// Moves a complete file into place in one step, replacing what was there; throws on failure.
void replaceFile(const QString& from, const QString& to);
// Removes the file when it exists; throws when it exists and cannot be removed.
void removeIfPresent(const QString& path);

} // namespace tovrin::db
