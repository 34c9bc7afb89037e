#pragma once

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/completer.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>

namespace tovrin {

// One awaited answer of a client: a batch's applied count, a file's acknowledgement, a resume point.
template <typename T>
struct PendingAck {
    Completer<T> answer;
    // Set by the time-out that failed the slot, so its waiter tells a time-out from any other failure.
    bool timedOut = false;
};

// Client id → answer key → the slot waiting for that answer. Shared by whoever waits and whoever
// delivers the client's answers; each keeps to its own client id.
template <typename K, typename T>
using PendingAckMap = std::map<QString, std::map<K, std::shared_ptr<PendingAck<T>>>>;

// Registers, awaits, answers and fails the server's pending answers. Every operation is given the map it
// works on, so instances are interchangeable. Whoever takes a slot out of its map first decides it: an
// answer after the time-out finds nothing, a time-out after the answer changes nothing.
class SyncPendingAckOrchestrator {
public:
    explicit SyncPendingAckOrchestrator(std::shared_ptr<Scheduler> scheduler,
                                        std::shared_ptr<CategorizedLogger> log = nullptr)
        : m_scheduler(std::move(scheduler)), m_log(log ? std::move(log) : AppLogger::sync()) {}

    // A new slot under the key; an earlier slot under the same key is dropped from the map.
    template <typename K, typename T>
    std::shared_ptr<PendingAck<T>> registerPendingAck(const K& ackKey, const QString& clientId,
                                                      PendingAckMap<K, T>& pending) const {
        auto slot = std::make_shared<PendingAck<T>>();
        pending[clientId][ackKey] = slot;
        m_log->d(QStringLiteral("ACK registered in pending map"), Json{{"clientId", clientId}, {"ackKey", ackKey}});
        return slot;
    }

    // The answer, or nothing when the time-out passed first. Any other failure of the slot (the client
    // went away) is thrown on to the caller. The map must outlive the wait.
    template <typename K, typename T>
    QCoro::Task<std::optional<T>> waitForAck(K ackKey, QString clientId, std::shared_ptr<PendingAck<T>> slot,
                                             std::shared_ptr<PendingAckMap<K, T>> pending,
                                             std::chrono::milliseconds timeout, Json timeoutLogData,
                                             std::exception_ptr timeoutError, QString timeoutLogMessage) const {
        auto log = m_log;
        Timer timer = m_scheduler->singleShot(
            timeout, [pending, clientId, ackKey, slot, timeoutError, log, timeoutLogMessage, timeoutLogData]() {
                if (!takeOut(*pending, clientId, ackKey, slot) || slot->answer.isCompleted()) {
                    return;
                }
                slot->timedOut = true;
                slot->answer.completeError(timeoutError);
                log->w(timeoutLogMessage, timeoutLogData);
            });
        std::optional<T> answer;
        try {
            answer = co_await slot->answer.future();
        } catch (...) {
            timer.cancel();
            takeOut(*pending, clientId, ackKey, slot);
            if (slot->timedOut) {
                co_return std::nullopt;
            }
            throw;
        }
        log->d(QStringLiteral("ACK completed normally"), Json{{"clientId", clientId}, {"ackKey", ackKey}});
        timer.cancel();
        if (takeOut(*pending, clientId, ackKey, slot)) {
            log->d(QStringLiteral("ACK removed from pending map"), Json{{"clientId", clientId}, {"ackKey", ackKey}});
        }
        co_return answer;
    }

    // Completes the client's slot under the key, when there is one still unanswered. Anything else (no
    // such wait, an answer for another key, a second answer) is logged at debug and dropped.
    template <typename K, typename T>
    bool deliver(const QString& clientId, const K& ackKey, T value, PendingAckMap<K, T>& pending,
                 const QString& what) const {
        const auto client = pending.find(clientId);
        if (client != pending.end()) {
            const auto found = client->second.find(ackKey);
            if (found != client->second.end() && !found->second->answer.isCompleted()) {
                found->second->answer.complete(std::move(value));
                return true;
            }
        }
        m_log->d(QStringLiteral("Unexpected answer dropped"),
                 Json{{"clientId", clientId}, {"ackKey", ackKey}, {"kind", what}});
        return false;
    }

    // Fails every unanswered slot of the client with the error and forgets the client's whole map; the
    // number failed. A slot nobody awaits any more fails quietly.
    template <typename K, typename T>
    int failAllForClient(const QString& clientId, std::exception_ptr error, PendingAckMap<K, T>& pending) const {
        const auto client = pending.find(clientId);
        if (client == pending.end()) {
            return 0;
        }
        auto slots = std::move(client->second);
        pending.erase(client);
        int failed = 0;
        for (auto& [key, slot] : slots) {
            if (!slot->answer.isCompleted()) {
                slot->answer.completeError(error);
                ++failed;
            }
        }
        return failed;
    }

    // The session is over: the client's entry goes, whatever it still holds.
    template <typename K, typename T>
    static void removeClient(const QString& clientId, PendingAckMap<K, T>& pending) {
        pending.erase(clientId);
    }

private:
    // Removes the slot when it is still the one under the key; whether it was.
    template <typename K, typename T>
    static bool takeOut(PendingAckMap<K, T>& pending, const QString& clientId, const K& ackKey,
                        const std::shared_ptr<PendingAck<T>>& slot) {
        const auto client = pending.find(clientId);
        if (client == pending.end()) {
            return false;
        }
        const auto found = client->second.find(ackKey);
        if (found == client->second.end() || found->second != slot) {
            return false;
        }
        client->second.erase(found);
        return true;
    }

    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<CategorizedLogger> m_log;
};

} // namespace tovrin
