#pragma once

#include "core/infrastructure/database/database.h"
#include "core/util/completer.h"

#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

namespace tovrin::db {

// Runs database work on a thread and a connection of its own, so that a bulk write (a replayed batch of
// change records) never holds the event loop, not even for its commit's sync. Jobs run one at a time in
// the order they were given; each one's result, or what it threw, is handed back on the event loop.
//
// The connection is a second one to the application database's file, opened on the worker's thread at
// the first job with the same settings and never migrated (the event loop's connection has opened the
// file first). In write-ahead-log mode the event loop's connection goes on reading meanwhile; its writes
// wait for the worker's transaction (at most its busy timeout). After each commit of the worker the
// tables it changed are reported on the event loop (`changed`), before the job's result.
//
// A job touches nothing of the event loop: only the session's database, what it keeps in the session and
// values copied in. It may log (the logger is safe from any thread).
//
// Stopping settles every job: when stop() returns on the event loop's thread, each awaited job has its
// outcome (its result, or the failure that it could not be done), and the awaiting coroutines resume on
// the next turn of the loop; nothing waits for an answer that will never come.
class DatabaseWorker {
public:
    // How long the worker's statements wait for a lock another connection holds. Its wait holds up no
    // window, and the event loop's transactions are short.
    static constexpr int kBusyTimeoutMs = 10000;

    // What a job sees: the worker's connection, and what jobs keep there for the jobs after them.
    class Session {
    public:
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        ~Session();

        Database& database() { return *m_database; }

        // The object kept under `key` (see newKey), made by `make` (returning a std::unique_ptr<T>) at the
        // first ask. It lives and ends on the worker's thread, before the connection closes.
        template <typename T, typename Make>
        T& keep(quint64 key, Make&& make) {
            auto found = m_kept.find(key);
            if (found == m_kept.end()) {
                std::shared_ptr<T> made(make());
                found = m_kept.emplace(key, std::shared_ptr<void>(std::move(made))).first;
            }
            return *static_cast<T*>(found->second.get());
        }

    private:
        friend class DatabaseWorker;
        explicit Session(std::unique_ptr<Database> database) : m_database(std::move(database)) {}

        std::unique_ptr<Database> m_database;
        const SqliteConnection* m_configured = nullptr;
        std::map<quint64, std::shared_ptr<void>> m_kept;
    };

    struct Settings {
        // The file, already open (so at this schema) on the event loop's connection.
        QString path;
        std::shared_ptr<QueryInterceptor> interceptor;
        // Called on the event loop with the tables each commit of the worker changed.
        std::function<void(const QSet<QString>& tables)> changed;
        // Called on the event loop with the pages the write-ahead log holds after a commit of the worker.
        std::function<void(int pages)> logGrew;
    };

    explicit DatabaseWorker(Settings settings);
    // Stops first.
    ~DatabaseWorker();
    DatabaseWorker(const DatabaseWorker&) = delete;
    DatabaseWorker& operator=(const DatabaseWorker&) = delete;

    // Runs job(Session&) on the worker after the jobs given before it; its result or exception is handed
    // back on the event loop. A job the worker could not run (stopped, or the file would not open) fails
    // with a DatabaseException.
    template <typename F, typename R = std::invoke_result_t<F&, Session&>>
    QCoro::Task<R> run(F job) {
        Completer<R> done;
        enqueue([done, job = std::move(job), shared = m_shared](Session* session, std::exception_ptr refused) mutable {
            auto outcome = std::make_shared<Outcome<R>>();
            if (refused) {
                outcome->error = refused;
            } else {
                try {
                    if constexpr (std::is_void_v<R>) {
                        job(*session);
                        outcome->value.emplace();
                    } else {
                        outcome->value.emplace(job(*session));
                    }
                } catch (...) {
                    outcome->error = std::current_exception();
                }
            }
            handBack(shared, [done, outcome]() mutable {
                if (outcome->error) {
                    done.completeError(outcome->error);
                } else if constexpr (std::is_void_v<R>) {
                    done.complete();
                } else {
                    done.complete(std::move(*outcome->value));
                }
            });
        });
        if constexpr (std::is_void_v<R>) {
            co_await done.future();
        } else {
            co_return co_await done.future();
        }
    }

    // Runs job(Session&) on the worker after the jobs given before it, and again, behind the jobs given
    // meanwhile, for as long as it returns true: long background work in steps that let other work in
    // between. Nobody awaits it: what it throws ends it (logged as a warning), and a stop drops it where
    // it is (its running step rolled back like any job's), so it holds nothing that outlives the database.
    void repeat(std::function<bool(Session&)> job);

    // Fails the jobs that have not started, ends the running one (its next statement fails as interrupted,
    // so its transaction rolls back), closes the connection on the worker's thread and waits for the
    // thread. Then, on the event loop's thread, hands over every answer not yet delivered (the table notices
    // and the outcomes of the jobs), so each awaiting coroutine has its outcome and resumes on the loop's
    // next turn. Jobs given afterwards fail at once. Safe to call more than once.
    void stop();

    // A key for Session::keep that no other caller of any worker gets.
    static quint64 newKey();

private:
    template <typename R>
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        std::exception_ptr error;
    };
    // A session, or why the job cannot run.
    using Job = std::function<void(Session* session, std::exception_ptr refused)>;
    struct Shared;

    void enqueue(Job job);
    void work();
    // The session with its connection open and set up; throws when the file does not open.
    Session& openSession(std::unique_ptr<Session>& session);
    // Queues an answer for the event loop: answers are delivered in the order they were given.
    static void handBack(const std::shared_ptr<Shared>& shared, std::function<void()> onEventLoop);
    // Runs the answers waiting for the event loop, on its thread.
    static void deliverAnswers(const std::shared_ptr<Shared>& shared);
    static std::exception_ptr stoppedError();

    Settings m_settings;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace tovrin::db
