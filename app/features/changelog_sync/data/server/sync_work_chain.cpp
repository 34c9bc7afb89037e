/*
 * Runs the work of all clients through one queue and one drain coroutine. enqueue() starts a drain
 * when none is running; otherwise the current one picks the item up. The drain holds its own
 * reference to State, so it can finish its running item after the chain object is destroyed.
 */
#include "features/changelog_sync/data/server/sync_work_chain.h"

#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"

namespace tovrin {

struct SyncWorkChain::State {
    struct Item {
        QString clientId;
        Work work;
    };

    QString failureMessage;
    int maxQueuedPerClient = 0;
    std::shared_ptr<CategorizedLogger> log;
    std::deque<Item> queue;
    QHash<QString, int> queuedPerClient;
    bool running = false;
    bool closed = false;
};

SyncWorkChain::SyncWorkChain(QString failureMessage, int maxQueuedPerClient, std::shared_ptr<CategorizedLogger> log)
    : m_state(std::make_shared<State>()) {
    m_state->failureMessage = std::move(failureMessage);
    m_state->maxQueuedPerClient = maxQueuedPerClient;
    m_state->log = std::move(log);
}

SyncWorkChain::~SyncWorkChain() {
    close();
}

bool SyncWorkChain::enqueue(const QString& clientId, Work work) {
    if (m_state->closed || m_state->queuedPerClient.value(clientId) >= m_state->maxQueuedPerClient) {
        return false;
    }
    m_state->queue.push_back(State::Item{clientId, std::move(work)});
    ++m_state->queuedPerClient[clientId];
    if (!m_state->running) {
        // Set before the drain starts, because a QCoro task runs at once up to its first
        // suspension and may already have cleared the flag when detach() returns.
        m_state->running = true;
        detach(drain(m_state), QStringLiteral("sync work chain"));
    }
    return true;
}

// The running flag is left alone: after a reopen() while an item is still going, enqueue() must
// not start a second drain beside the first.
void SyncWorkChain::close() {
    m_state->closed = true;
    m_state->queue.clear();
    m_state->queuedPerClient.clear();
}

void SyncWorkChain::reopen() {
    m_state->closed = false;
}

bool SyncWorkChain::idle() const {
    return !m_state->running && m_state->queue.empty();
}

QCoro::Task<void> SyncWorkChain::drain(std::shared_ptr<State> state) {
    while (!state->queue.empty()) {
        // Moved into the coroutine frame so that the callable and its captures live until the work
        // has finished.
        State::Item item = std::move(state->queue.front());
        state->queue.pop_front();
        // Counted down before the work starts, so the bound covers waiting items: with a bound of
        // 2, a client can have one running and two waiting.
        if (--state->queuedPerClient[item.clientId] <= 0) {
            state->queuedPerClient.remove(item.clientId);
        }
        std::exception_ptr failure;
        try {
            co_await item.work();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            state->log->w(state->failureMessage, Json{{"error", describeException(failure)}});
        }
    }
    state->running = false;
}

} // namespace tovrin
