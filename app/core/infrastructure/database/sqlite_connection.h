#pragma once

#include "core/infrastructure/database/sql_value.h"
#include "core/infrastructure/database/synchronous_body.h"
#include "core/shared/logger/query_interceptor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tovrin::db {

// One result row while its statement stands on it, read in place: valid only during the call that
// receives it.
class SqlRowView {
public:
    explicit SqlRowView(sqlite3_stmt* statement) : m_stmt(statement) {}

    int size() const;
    bool isNull(int column) const;
    bool isText(int column) const;
    // 0 for NULL.
    qint64 integer(int column) const;
    // A text's UTF-8 bytes as stored; empty for NULL.
    QByteArrayView utf8(int column) const;

private:
    sqlite3_stmt* m_stmt;
};

// One SQLite connection through the C API. Statements are prepared and bound from parameters,
// never from spliced text. Changes are collected per table while a transaction runs and handed to
// the change listener only after COMMIT; a rollback drops them. Nested transactions are savepoints.
class SqliteConnection {
public:
    using ChangeListener = std::function<void(const QSet<QString>& tables)>;
    // How long a statement waits for another program's lock before failing as busy.
    static constexpr int kBusyTimeoutMs = 1000;

    // Opens (and creates) the file; ":memory:" for a private in-memory database.
    explicit SqliteConnection(const QString& path);
    // The library's process-wide settings, before its first use (the first connection does it too).
    static void configureLibrary();
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    const QString& path() const { return m_path; }

    void setInterceptor(std::shared_ptr<QueryInterceptor> interceptor) { m_interceptor = std::move(interceptor); }
    void setChangeListener(ChangeListener listener) { m_changeListener = std::move(listener); }

    // Hears, after each commit, how many pages the write-ahead log holds.
    using LogListener = std::function<void(int pages)>;
    // Puts the file in write-ahead-log mode (kept in the file) and returns whether it is in it now: a
    // file system without shared memory, or another program's lock, leaves the rollback journal. In that
    // mode each commit appends to the log and syncs it (synchronous stays FULL, so a commit is durable),
    // and this connection never checkpoints by itself: `onCommit` hears the log's size and whoever it
    // is copies the log into the file. Not for a transaction in progress.
    bool useWriteAheadLog(LogListener onCommit);
    // For a second connection to a file another connection of this process has put in write-ahead-log
    // mode: hands the log's size after each commit to `onCommit` (that connection's checkpointer copies
    // it) instead of checkpointing here. Never changes the file's mode; false when it is not in that mode.
    bool followWriteAheadLog(LogListener onCommit);
    // Closing leaves the write-ahead log as it is instead of copying it into the file, for a file this
    // program must not change (one it refused to open).
    void keepLogAtClose();
    // Takes the write lock and lets it go at once, writing nothing; throws (busy) when another program
    // holds it. With the write-ahead log another program's writer does not stop reads, so a start that
    // must know whether it may write asks this. Not inside a transaction.
    void checkWriteLock();
    // How long a statement waits for another connection's lock (kBusyTimeoutMs unless set).
    void setBusyTimeout(int milliseconds);
    // Transactions take the write lock when they begin (BEGIN IMMEDIATE), waiting for it as any writer
    // does, from the next one on. Needed while another connection of this process writes at the same time:
    // a transaction that read first and writes afterwards would otherwise fail at its first write without
    // waiting (SQLite cannot wait there), or because the other connection committed after its read.
    void setImmediateTransactions(bool immediate);
    // Every statement running or started while *flag holds fails as interrupted (so the transaction
    // around it rolls back). The flag may be set from any thread; it must outlive the connection.
    void abortStatementsWhen(const std::atomic<bool>* flag);

    std::vector<SqlRow> select(const QString& sql, const SqlParams& params = {});
    // Hands each result row to onRow as the statement reaches it, keeping none: for reads of many rows
    // of which few are kept. An exception from onRow ends the statement and reaches the caller.
    void selectEach(const QString& sql, const SqlParams& params, const std::function<void(const SqlRowView&)>& onRow);
    // As selectEach, but stops stepping when onRow returns false.
    void selectWhile(const QString& sql, const SqlParams& params, const std::function<bool(const SqlRowView&)>& onRow);
    // Runs one statement and returns the number of rows it changed.
    int execute(const QString& sql, const SqlParams& params = {}, QueryKind kind = QueryKind::custom);
    qint64 lastInsertRowId() const;

    // Runs body in a transaction (a savepoint when one is already open): commits when it returns,
    // rolls back and rethrows when it throws. A body that is a coroutine does not compile.
    template <typename F>
    auto transaction(F&& body) -> decltype(body()) {
        requireSynchronousTransactionBody<F>();
        begin();
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                commit();
            } else {
                auto result = body();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }
    bool inTransaction() const { return m_depth > 0; }
    // Runs action once the outermost transaction has committed, after its change notices; a rollback
    // of that transaction, or of the savepoint the action was asked in, drops it. Outside a transaction
    // it runs at once. An exception from the action is logged and goes no further: the commit stands.
    void afterCommit(std::function<void()> action);

    // For the interceptor's batch report: runs body as one batch of distinctStatements statements.
    void runBatched(int distinctStatements, const std::function<void()>& body);

    // Called by SQLite's hooks; not for other use.
    void noteChange(const char* table);
    void noteLogSize(int pages);
    bool abortRequested() const { return m_abort != nullptr && m_abort->load(std::memory_order_relaxed); }

private:
    class Statement;
    struct CachedStatement {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };
    struct SqlHash {
        std::size_t operator()(const QString& sql) const noexcept { return qHash(sql); }
    };
    // A transaction statement (BEGIN, COMMIT, a savepoint of one depth…), prepared at its first use.
    struct ControlStatement {
        QString sql;
        sqlite3_stmt* statement = nullptr;
    };
    enum class SavepointVerb { begin, release, rollbackTo };
    // Runs the journal-mode pragma and, when the file is in write-ahead-log mode, hands the log's size
    // after each commit to `onCommit` instead of checkpointing on this connection.
    bool hearLogIfWal(const QString& journalModePragma, LogListener onCommit);

    void applySettings();
    void prepareAndBind(Statement& statement, const QString& sql, const SqlParams& params) const;
    void begin();
    void commit();
    void rollback();
    ControlStatement& savepoint(SavepointVerb verb, int number);
    void runControl(ControlStatement& control);
    void deliverChanges();
    void runAfterCommit();
    [[noreturn]] void fail(const QString& sql, const SqlParams& params, int code) const;

    QString m_path;
    sqlite3* m_db = nullptr;
    // Node-based, so a borrowed entry stays put while other statements are added.
    std::unordered_map<QString, CachedStatement, SqlHash> m_statementCache;
    ControlStatement m_begin{QStringLiteral("BEGIN")};
    ControlStatement m_commit{QStringLiteral("COMMIT")};
    ControlStatement m_rollback{QStringLiteral("ROLLBACK")};
    // By savepoint number, one list per verb.
    std::vector<ControlStatement> m_savepoints[3];
    int m_depth = 0;
    // Names of the tables changed since the last delivery, as SQLite spells them, each once.
    std::vector<QByteArray> m_pendingChanges;
    // Actions waiting for the outermost commit, each with the depth it was asked at.
    std::vector<std::pair<int, std::function<void()>>> m_afterCommit;
    std::shared_ptr<QueryInterceptor> m_interceptor;
    ChangeListener m_changeListener;
    LogListener m_logListener;
    const std::atomic<bool>* m_abort = nullptr;
};

} // namespace tovrin::db
