#pragma once

#include "core/shared/sync_protocol/ws_message.h"
#include "features/changelog_sync/data/server/sync_request_server_channel.h"
#include "features/changelog_sync/data/server/sync_work_chain.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class CategorizedLogger;
class Clock;
class SyncClientStateTracker;
class SyncRepository;

// The server's receipt of its clients' change-record batches and of their acknowledgements of the
// server's own batches. Batches of every client are applied one at a time in arrival order, each as its
// client's session (project and schema version) and acknowledged once its transaction committed; a
// batch whose transaction failed is not acknowledged, so the client sends it again.
class SyncBatchProcessor {
public:
    static constexpr qsizetype kMaxBatchEntries = 500;
    // A client waits for each batch's acknowledgement; more than this many waiting is not a client
    // following the protocol.
    static constexpr int kMaxQueuedBatchesPerClient = 4;

    SyncBatchProcessor(SyncRequestServerChannel server, std::shared_ptr<SyncRepository> repository,
                       std::shared_ptr<SyncClientStateTracker> clients, std::shared_ptr<Clock> clock,
                       std::shared_ptr<CategorizedLogger> log);

    // Queues the batch on the apply chain. Never throws.
    void handleBatchChangelog(const QString& clientId, const WsMessage& message);
    // Hands the client's acknowledgement to the waiting session at once. Throws for an "applied" that is
    // not an integer.
    void handleBatchAck(const QString& clientId, const WsMessage& message);

    // Batches not yet started are dropped; nothing more is taken (quit).
    void stop() { m_chain.close(); }
    void resume() { m_chain.reopen(); }
    bool idle() const { return m_chain.idle(); }

private:
    QCoro::Task<void> applyBatch(QString clientId, WsMessage message);
    QCoro::Task<void> refuse(QString clientId, int closeCode, QString reason);

    SyncRequestServerChannel m_server;
    std::shared_ptr<SyncRepository> m_repository;
    std::shared_ptr<SyncClientStateTracker> m_clients;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
    SyncWorkChain m_chain;
};

} // namespace tovrin
