#pragma once

#include "core/domain/services/sync/sync_applied_changes_source.h"
#include "core/util/subscription.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

// Reloads what a node-details screen shows from storage after a sync of the node's project applied
// change records: the nameplate parameters, the performance data and the events, once each. Photos,
// remarks and maintenance data are left as they are.
class NodeInfoSyncReactivityCoordinator final {
public:
    // Starts one reload; the task completes when the reload has. An empty function is a part the
    // screen does not show (yet) and is skipped.
    using Reload = std::function<QCoro::Task<void>()>;

    struct Reloads {
        Reload eventsRefresh;
        Reload nameplateReload;
        Reload performanceReload;
    };

    // The rule: a sync that applied at least one change record starts the nameplate reload, the
    // performance reload and the events refresh, in this order and all at once, and completes when
    // all three have; one that applied nothing starts nothing.
    static QCoro::Task<void> refresh(Reloads reloads, int appliedCount);

    // Listens to the finished syncs until it is stopped or destroyed; only those of `projectId` count.
    NodeInfoSyncReactivityCoordinator(const SyncAppliedChangesSource& source, QString projectId, Reloads reloads);
    ~NodeInfoSyncReactivityCoordinator();
    NodeInfoSyncReactivityCoordinator(const NodeInfoSyncReactivityCoordinator&) = delete;
    NodeInfoSyncReactivityCoordinator& operator=(const NodeInfoSyncReactivityCoordinator&) = delete;

    // No reload starts after this; one already running finishes.
    void stop();
    bool isStopped() const { return m_stopped; }

private:
    void onApplied(const SyncAppliedChanges& applied);

    QString m_projectId;
    Reloads m_reloads;
    Subscription m_subscription;
    bool m_stopped = false;
};

} // namespace tovrin
