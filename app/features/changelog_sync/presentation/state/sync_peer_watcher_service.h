#pragma once

#include "core/util/date_time.h"
#include "features/changelog_sync/presentation/state/sync_subscription_manager.h"

#include <QString>

#include <functional>
#include <optional>

namespace tovrin {

// The part of the sync status holder that watches the peers of the open project: it keeps the event
// subscriptions, evaluates the peers whenever something relevant changes and hands the holder its idle state.
class SyncPeerWatcherService {
public:
    virtual ~SyncPeerWatcherService() = default;

    virtual std::optional<QString> projectId() const = 0;
    virtual void setProjectId(const QString& projectId) = 0;

    virtual void subscribeToPeers() = 0;
    virtual void subscribeToIncomingData(SyncSubscriptionManager::OnCompleted onCompleted) = 0;
    virtual void subscribeToAutoSync(SyncSubscriptionManager::OnCompleted onCompleted,
                                     std::function<void()> onDataActivity,
                                     std::function<void(const SyncProgress&)> onAutoSyncProgressActivity,
                                     std::function<void(const Peer&, const QString&)> recordAutoSyncContext) = 0;
    virtual void subscribeToPinChanges() = 0;

    // Evaluates the peers of the current discovery state.
    virtual void refreshFromCurrentState() = 0;
    // The next evaluation is handed on even when nothing changed; re-reads the unsynced count.
    virtual void invalidateDbUnsyncedSubscription(bool afterSyncCompleted) = 0;
    // Publishes the idle state held back while a finished sync was shown, or a fresh one.
    virtual void flushPendingIdle() = 0;
    virtual void markSyncCompleted(const DateTime& at) = 0;
    // This device's id from its current announcement, none before the first one.
    virtual std::optional<QString> getCurrentLocalDeviceId() const = 0;
    // The peer with that id in the current discovery state.
    virtual std::optional<Peer> findPeerById(const QString& peerId) const = 0;
    virtual void dispose() = 0;
};

} // namespace tovrin
