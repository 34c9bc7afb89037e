#include "core/infrastructure/database/database_worker.h"

#include "core/infrastructure/database/database_exception.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"

#include <QCoreApplication>
#include <QThread>

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace tovrin::db {

// What the worker's thread and the event loop share.
struct DatabaseWorker::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    // Read by the worker's connection at every statement: set, the statement fails as interrupted.
    std::atomic<bool> abort{false};
    // Answers waiting for the event loop, oldest first, and whether a delivery is already asked for.
    std::mutex answersMutex;
    std::deque<std::function<void()>> answers;
    bool deliveryAsked = false;
};

DatabaseWorker::Session::~Session() {
    // What jobs kept may still name the connection: it goes first.
    m_kept.clear();
    m_database.reset();
}

DatabaseWorker::DatabaseWorker(Settings settings)
    : m_settings(std::move(settings)), m_shared(std::make_shared<Shared>()) {}

DatabaseWorker::~DatabaseWorker() {
    stop();
}

quint64 DatabaseWorker::newKey() {
    static std::atomic<quint64> next{1};
    return next.fetch_add(1);
}

std::exception_ptr DatabaseWorker::stoppedError() {
    return std::make_exception_ptr(DatabaseException(
        QStringLiteral("The database worker stopped before the work was done"), QString(), {}, SQLITE_INTERRUPT));
}

void DatabaseWorker::handBack(const std::shared_ptr<Shared>& shared, std::function<void()> onEventLoop) {
    {
        const std::lock_guard<std::mutex> lock(shared->answersMutex);
        shared->answers.push_back(std::move(onEventLoop));
        if (std::exchange(shared->deliveryAsked, true)) {
            return;
        }
    }
    try {
        postToEventLoop([shared] { deliverAnswers(shared); }, QStringLiteral("database worker result"));
    } catch (...) {
        // The event loop is gone (the process is ending): no one is left to hear the answer, and nothing
        // may escape the worker's thread. A later answer asks again.
        const std::lock_guard<std::mutex> lock(shared->answersMutex);
        shared->deliveryAsked = false;
    }
}

void DatabaseWorker::deliverAnswers(const std::shared_ptr<Shared>& shared) {
    while (true) {
        std::function<void()> answer;
        {
            const std::lock_guard<std::mutex> lock(shared->answersMutex);
            if (shared->answers.empty()) {
                shared->deliveryAsked = false;
                return;
            }
            answer = std::move(shared->answers.front());
            shared->answers.pop_front();
        }
        runGuarded(QStringLiteral("database worker result"), answer);
    }
}

void DatabaseWorker::enqueue(Job job) {
    {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        if (m_shared->stopping) {
            lock.unlock();
            job(nullptr, stoppedError());
            return;
        }
        m_shared->jobs.push_back(std::move(job));
        if (!m_thread.joinable()) {
            // Started at the first job: a run without bulk work needs no thread and no second connection.
            m_thread = std::thread([this] { work(); });
        }
    }
    m_shared->wake.notify_one();
}

void DatabaseWorker::repeat(std::function<bool(Session&)> job) {
    auto step = std::make_shared<std::function<void(Session*, std::exception_ptr)>>();
    // The step names itself only weakly: a stop drops the queued job, and with it the step.
    *step = [this, job = std::move(job), weakStep = std::weak_ptr(step)](Session* session, std::exception_ptr refused) {
        if (refused || session == nullptr) {
            return;
        }
        bool again = false;
        try {
            again = job(*session);
        } catch (...) {
            AppLogger::db()->w(QStringLiteral("Background database work failed"), Json::object(),
                               LogError(std::current_exception()));
            return;
        }
        if (again) {
            if (const auto next = weakStep.lock()) {
                enqueue([next](Session* s, std::exception_ptr r) { (*next)(s, r); });
            }
        }
    };
    enqueue([step](Session* session, std::exception_ptr refused) { (*step)(session, refused); });
}

void DatabaseWorker::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->abort.store(true);
    }
    m_shared->wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Every job has run or been refused by now, and its answer waits here: delivered at once, the awaiting
    // coroutines have their outcomes before the database goes, and resume on the loop's next turn.
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread()) {
        deliverAnswers(m_shared);
    }
}

DatabaseWorker::Session& DatabaseWorker::openSession(std::unique_ptr<Session>& session) {
    if (!session) {
        Database::Options options;
        options.path = m_settings.path;
        options.interceptor = m_settings.interceptor;
        options.migrate = false;
        options.writeAheadLog = false; // the event loop's connection chose the mode and runs the checkpoints
        session.reset(new Session(std::make_unique<Database>(std::move(options))));
    }
    SqliteConnection& connection = session->m_database->connection();
    if (session->m_configured != &connection) {
        connection.setBusyTimeout(kBusyTimeoutMs);
        // The event loop's connection writes too: this one's transactions take the write lock first.
        connection.setImmediateTransactions(true);
        connection.abortStatementsWhen(&m_shared->abort);
        const std::shared_ptr<Shared> shared = m_shared;
        const auto changed = m_settings.changed;
        connection.setChangeListener([shared, changed](const QSet<QString>& tables) {
            if (changed) {
                handBack(shared, [changed, tables] { changed(tables); });
            }
        });
        const auto logGrew = m_settings.logGrew;
        connection.followWriteAheadLog([shared, logGrew](int pages) {
            if (logGrew) {
                handBack(shared, [logGrew, pages] { logGrew(pages); });
            }
        });
        session->m_configured = &connection;
    }
    return *session;
}

void DatabaseWorker::work() {
    const std::shared_ptr<Shared> shared = m_shared;
    std::unique_ptr<Session> session;
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (true) {
        shared->wake.wait(lock, [&] { return !shared->jobs.empty() || shared->stopping; });
        if (shared->stopping) {
            break;
        }
        Job job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        lock.unlock();
        Session* ready = nullptr;
        std::exception_ptr refused;
        try {
            ready = &openSession(session);
        } catch (...) {
            // The next job tries to open the file again.
            refused = std::current_exception();
        }
        job(ready, refused);
        job = nullptr; // what the job holds goes on this thread
        lock.lock();
    }
    std::deque<Job> left = std::move(shared->jobs);
    shared->jobs.clear();
    lock.unlock();
    for (Job& job : left) {
        job(nullptr, stoppedError());
    }
    left.clear();
    // On the thread that used it: what jobs kept, then the connection (a transaction still open rolls back).
    session.reset();
}

} // namespace tovrin::db
