#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace tovrin::db {

// Copies the committed pages of a database's write-ahead log back into the database file, on a thread
// and a connection of its own: the event loop's connection only appends to the log (one sync per
// commit) and never waits for a checkpoint's writes and syncs. That connection tells, after each
// commit, how many pages the log holds (logGrew); at `pages` a checkpoint is asked for, and after a
// failed one only once the log has grown by as many again, so a lasting fault is not retried at every
// commit. Checkpoints are PASSIVE: they neither wait for nor hold up the event loop's reads and writes,
// and the writer starts the log over once a checkpoint has copied all of it. A failure is logged as a
// warning on the event loop; the commits go on into the log, which keeps them durable.
//
// A thread of its own rather than the background-worker runner: a checkpoint can take long on a slow
// disk, and its connection must be closed on the thread that used it before the file is let go.
class DatabaseCheckpointer {
public:
    // SQLite's own size for an automatic checkpoint.
    static constexpr int kDefaultPages = 1000;

    struct Outcome {
        int code = 0;                // SQLite's result code
        int logFrames = -1;          // frames in the log
        int checkpointedFrames = -1; // of them, copied into the file
    };
    // Runs one checkpoint on the worker's connection (a PASSIVE one unless a test puts another here).
    // Called on the worker thread only: nothing of the event loop may be touched, nothing logged.
    using Run = std::function<Outcome(sqlite3* connection)>;

    struct Settings {
        int pages = kDefaultPages;
        Run run;
    };

    DatabaseCheckpointer(QString path, Settings settings);
    // Stops first.
    ~DatabaseCheckpointer();
    DatabaseCheckpointer(const DatabaseCheckpointer&) = delete;
    DatabaseCheckpointer& operator=(const DatabaseCheckpointer&) = delete;

    // From the event loop's connection after a commit: the log holds `pages` pages.
    void logGrew(int pages);
    // Asks for a checkpoint now. Does nothing once stopped.
    void request();
    // Ends a running checkpoint early (one cut short leaves the file as sound as one never started),
    // waits for the thread and closes its connection, so the file can be closed, copied or replaced.
    // No outcome is delivered after it returns. Safe to call more than once.
    void stop();

    // How many checkpoints have finished, and how many of them failed (on the event loop, as delivered).
    int finished() const { return m_finished; }
    int failed() const { return m_failed; }

    // The checkpoint the worker runs by default.
    static Outcome passiveCheckpoint(sqlite3* connection);

private:
    struct Shared;
    void work();
    void deliver(const Outcome& outcome);

    QString m_path;
    Settings m_settings;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    // Event-loop state: the log size at which the next checkpoint is asked for.
    int m_nextAt;
    int m_finished = 0;
    int m_failed = 0;
};

} // namespace tovrin::db
