#include "core/infrastructure/database/database_checkpointer.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"

#include <sqlite3.h>

#include <algorithm>

namespace tovrin::db {

// What the worker and the event loop share. `delivering` is the event loop's alone.
struct DatabaseCheckpointer::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool requested = false;
    bool stopping = false;
    // The worker's connection while it is open; closed by the worker, under the mutex, so stop() can
    // interrupt it safely.
    sqlite3* connection = nullptr;
    bool delivering = true;
};

DatabaseCheckpointer::DatabaseCheckpointer(QString path, Settings settings)
    : m_path(std::move(path)), m_settings(std::move(settings)), m_shared(std::make_shared<Shared>()),
      m_nextAt(std::max(1, m_settings.pages)) {
    if (!m_settings.run) {
        m_settings.run = &DatabaseCheckpointer::passiveCheckpoint;
    }
}

DatabaseCheckpointer::~DatabaseCheckpointer() {
    stop();
}

DatabaseCheckpointer::Outcome DatabaseCheckpointer::passiveCheckpoint(sqlite3* connection) {
    Outcome outcome;
    outcome.code = sqlite3_wal_checkpoint_v2(connection, "main", SQLITE_CHECKPOINT_PASSIVE, &outcome.logFrames,
                                             &outcome.checkpointedFrames);
    return outcome;
}

void DatabaseCheckpointer::logGrew(int pages) {
    if (pages >= m_nextAt) {
        request();
    }
}

void DatabaseCheckpointer::request() {
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->stopping) {
            return;
        }
        m_shared->requested = true;
        if (!m_thread.joinable()) {
            // Started at the first checkpoint: a database whose log never grows that far needs no thread.
            m_thread = std::thread([this] { work(); });
        }
    }
    m_shared->wake.notify_one();
}

void DatabaseCheckpointer::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stopping = true;
        if (m_shared->connection != nullptr) {
            // A checkpoint ends at its next page; the pages it copied are copied again next time.
            sqlite3_interrupt(m_shared->connection);
        }
    }
    m_shared->wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_shared->delivering = false;
}

void DatabaseCheckpointer::work() {
    const QByteArray path = m_path.toUtf8();
    const Run run = m_settings.run;
    const std::shared_ptr<Shared> shared = m_shared;
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (true) {
        shared->wake.wait(lock, [&] { return shared->requested || shared->stopping; });
        if (shared->stopping) {
            break;
        }
        shared->requested = false;
        Outcome outcome;
        if (shared->connection == nullptr) {
            lock.unlock();
            sqlite3* opened = nullptr;
            // The file exists (the event loop's connection has it open): never create one.
            outcome.code =
                sqlite3_open_v2(path.constData(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
            if (outcome.code == SQLITE_OK) {
                sqlite3_extended_result_codes(opened, 1);
                // A checkpoint syncs the log before it copies and the file after it.
                sqlite3_exec(opened, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
            } else {
                sqlite3_close_v2(opened);
                opened = nullptr;
            }
            lock.lock();
            shared->connection = opened;
            if (shared->stopping) {
                break;
            }
        }
        if (shared->connection != nullptr) {
            sqlite3* connection = shared->connection;
            lock.unlock();
            outcome = run(connection);
            lock.lock();
            if (shared->stopping) {
                break;
            }
        }
        postToEventLoop(
            [this, shared, outcome] {
                if (shared->delivering) {
                    deliver(outcome);
                }
            },
            QStringLiteral("database checkpoint"));
    }
    if (shared->connection != nullptr) {
        sqlite3_close_v2(shared->connection);
        shared->connection = nullptr;
    }
}

void DatabaseCheckpointer::deliver(const Outcome& outcome) {
    ++m_finished;
    Json data = Json::object();
    data["logFrames"] = outcome.logFrames;
    data["checkpointedFrames"] = outcome.checkpointedFrames;
    if (outcome.code == SQLITE_OK || outcome.code == SQLITE_BUSY) {
        // Busy: another program's checkpoint ran meanwhile, which does the same work.
        m_nextAt = std::max(1, m_settings.pages);
        AppLogger::db()->d(QStringLiteral("Write-ahead log checkpointed"), data);
        return;
    }
    ++m_failed;
    // Asked for again once the log has grown by another checkpoint's worth.
    m_nextAt = std::max(m_nextAt, outcome.logFrames) + std::max(1, m_settings.pages);
    data["code"] = outcome.code;
    data["error"] = QString::fromUtf8(sqlite3_errstr(outcome.code));
    data["path"] = m_path;
    AppLogger::db()->w(QStringLiteral("Checkpoint of the write-ahead log failed; commits go on into the log"), data);
}

} // namespace tovrin::db
