/*
 * Waits for finished syncs, filters them by project and count, and starts the screen's reloads for
 * those that pass. The static refresh does the reloading on its own copy of the functions, so a
 * run that has started no longer depends on the coordinator.
 */
#include "features/node_info/presentation/state/node_info_sync_reactivity_coordinator.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"

#include <optional>
#include <utility>
#include <vector>

namespace tovrin {

namespace {

// Calling an empty std::function throws, so a missing reload becomes nullopt. A QCoro task runs as
// soon as it is called, so returning it means the reload has begun.
std::optional<QCoro::Task<void>> startReload(const NodeInfoSyncReactivityCoordinator::Reload& reload) {
    if (!reload) {
        return std::nullopt;
    }
    return reload();
}

} // namespace

QCoro::Task<void> NodeInfoSyncReactivityCoordinator::refresh(Reloads reloads, int appliedCount) {
    if (appliedCount <= 0) {
        co_return;
    }
    // Started together, before any of them is awaited, so the three run side by side.
    std::vector<QCoro::Task<void>> running;
    // Pointers avoid copying the functions; this list, not the field order of Reloads, sets the
    // start order.
    for (const Reload* reload : {&reloads.nameplateReload, &reloads.performanceReload, &reloads.eventsRefresh}) {
        if (std::optional<QCoro::Task<void>> task = startReload(*reload)) {
            running.push_back(std::move(*task));
        }
    }
    for (QCoro::Task<void>& task : running) {
        co_await std::move(task);
    }
}

NodeInfoSyncReactivityCoordinator::NodeInfoSyncReactivityCoordinator(const SyncAppliedChangesSource& source,
                                                                     QString projectId, Reloads reloads)
    : m_projectId(std::move(projectId)), m_reloads(std::move(reloads)) {
    // The lambda holds a bare this, so the subscription has to be cancelled before the object
    // goes.
    m_subscription = source.appliedChanges().listen([this](const SyncAppliedChanges& applied) { onApplied(applied); });
}

NodeInfoSyncReactivityCoordinator::~NodeInfoSyncReactivityCoordinator() {
    stop();
}

void NodeInfoSyncReactivityCoordinator::stop() {
    // Set before the cancel, so a call that still arrives is turned away in onApplied.
    m_stopped = true;
    m_subscription.cancel();
}

void NodeInfoSyncReactivityCoordinator::onApplied(const SyncAppliedChanges& applied) {
    if (m_stopped || applied.projectId != m_projectId || applied.count <= 0) {
        return;
    }
    AppLogger::tag(QStringLiteral("NodeInfoSyncReactivityCoordinator"))
        ->d(QStringLiteral("Reloading after a sync that applied ") + QString::number(applied.count) +
            QStringLiteral(" change records"));
    detach(refresh(m_reloads, applied.count), QStringLiteral("NodeInfoSyncReactivityCoordinator.refresh"));
}

} // namespace tovrin
