#pragma once

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>

namespace tovrin {

class CategorizedLogger;

// Runs queued work strictly one item after another, in the order it was queued, across every client.
// A failed item is logged as a warning and the chain goes on. Each client may have a bounded number of
// items waiting, so a client cannot make the server hold its frames without end.
class SyncWorkChain {
public:
    using Work = std::function<QCoro::Task<void>()>;

    SyncWorkChain(QString failureMessage, int maxQueuedPerClient, std::shared_ptr<CategorizedLogger> log);
    ~SyncWorkChain();
    SyncWorkChain(const SyncWorkChain&) = delete;
    SyncWorkChain& operator=(const SyncWorkChain&) = delete;

    // False, and nothing queued, when the client already has its bound of items waiting or the chain
    // is closed.
    bool enqueue(const QString& clientId, Work work);
    // Queued items that have not started are dropped; the running one ends on its own. Nothing more is
    // taken.
    void close();
    // Takes work again after close().
    void reopen();
    // Nothing running and nothing queued.
    bool idle() const;

private:
    struct State;
    static QCoro::Task<void> drain(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace tovrin
