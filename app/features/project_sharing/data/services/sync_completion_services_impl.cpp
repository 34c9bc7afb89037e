/*
 * Finishes both ends of a project hand-over after the initial transfer. The owner's and the
 * joiner's class each hold a SyncCompletionSteps with its own log tag and leave pinning and the
 * announcement refresh to it. The baseline writes are done here, through the collaborators that
 * object holds. Each coroutine copies the shared pointers it needs before it first suspends, so
 * its work can go on even if the service is destroyed meanwhile. What the baseline and pairing
 * calls throw is caught and logged, so a caller can await one step after another without handling
 * errors.
 */
#include "features/project_sharing/data/services/sync_completion_services_impl.h"

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/synced_devices_operation_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"

namespace tovrin {

namespace {

// Call it only inside a catch block: std::current_exception() is null when no exception is being
// handled.
QString shareCompletionError() {
    return describeException(std::current_exception());
}

} // namespace

// ---- owner ----

ShareSyncCompletionServiceImpl::ShareSyncCompletionServiceImpl(SyncCompletionCollaborators collaborators)
    : m_steps(std::make_shared<SyncCompletionSteps>(std::move(collaborators),
                                                    AppLogger::tag(QStringLiteral("ShareProjectCubit")))) {}

// The parameters are taken by value because the coroutine frame then owns them; a reference could
// dangle after the first suspension.
QCoro::Task<void> ShareSyncCompletionServiceImpl::autoPinJoinerDevice(std::optional<QString> joinerDeviceId,
                                                                      QString projectId) {
    // Holding the steps in the frame matters because `this` may be gone when the coroutine
    // resumes; m_steps must not be read after a co_await.
    const std::shared_ptr<SyncCompletionSteps> steps = m_steps;
    // The check has to precede *joinerDeviceId below, since dereferencing an empty optional is
    // undefined. An empty projectId is let through: pinPartner then pins globally.
    if (!joinerDeviceId || joinerDeviceId->isEmpty()) {
        co_return;
    }
    auto pinning = steps->pinPartner(
        *joinerDeviceId, projectId,
        {QStringLiteral("Replacing existing pin with joined device after initial transfer"),
         QStringLiteral("joinerDeviceId"), QStringLiteral("Auto-pinned joiner device after initial transfer"),
         QStringLiteral("Failed to auto-pin joiner device")});
    co_await std::move(pinning);
}

// No coroutine, so m_steps is used directly. Failures are caught and logged inside
// refreshAnnouncedCounts, with the text given here.
void ShareSyncCompletionServiceImpl::refreshDiscoveryAfterSharing(QString projectId) {
    m_steps->refreshAnnouncedCounts(projectId, QStringLiteral("Failed to update discovery after sharing"));
}

// Records that both sides stand level: the project's action count is read once and stored as the
// joiner's count and as our own. With 42 actions both become 42. Unlike the pinning, this also
// ends on an empty projectId, because each value is stored under the project.
QCoro::Task<void> ShareSyncCompletionServiceImpl::setSyncBaseline(std::optional<QString> joinerDeviceId,
                                                                  QString projectId) {
    const std::shared_ptr<SyncCompletionSteps> steps = m_steps;
    if (!joinerDeviceId || joinerDeviceId->isEmpty() || projectId.isEmpty()) {
        co_return;
    }
    const QString joiner = *joinerDeviceId;
    // The reference points into the object `steps` owns and stays valid across the awaits only
    // because that local pointer keeps it alive.
    const SyncCompletionCollaborators& c = steps->collaborators();
    try {
        // Read before the first write, so a failing count leaves the stored baselines as they
        // were.
        auto counting = c.changelog->getLogicalActionCount(projectId);
        const qint64 count = co_await std::move(counting);
        // The writes run one after another. If one throws, the later ones are skipped and the
        // earlier ones are not undone here.
        auto peerCount = c.pins->setSyncedPeerCount(projectId, joiner, count);
        co_await std::move(peerCount);
        auto ownCount = c.pins->setOwnSyncedCount(projectId, joiner, count);
        co_await std::move(ownCount);
        auto lastSynced = c.pins->setLastSyncedAt(projectId, c.clock->now());
        co_await std::move(lastSynced);
        // The clock is read anew, so the grace runs from the end of the earlier writes, not from
        // the start of the method: reached at 12:00:05, it lasts until 12:00:35.
        auto grace = c.pins->setInitialTransferGraceUntil(projectId, joiner, c.clock->now().add(kTransferGrace));
        co_await std::move(grace);
        steps->log()->i(QStringLiteral("Sync baseline set after initial transfer"),
                        Json{{"projectId", projectId}, {"joinerDeviceId", joiner}, {"baselineCount", count}});
    } catch (...) {
        steps->log()->w(QStringLiteral("Failed to set sync baseline"), Json{{"error", shareCompletionError()}});
    }
}

// ---- joiner ----

JoinSyncCompletionServiceImpl::JoinSyncCompletionServiceImpl(
    SyncCompletionCollaborators collaborators, std::shared_ptr<SyncedDevicesOperationHandler> pairedDevices)
    : m_steps(std::make_shared<SyncCompletionSteps>(std::move(collaborators),
                                                    AppLogger::tag(QStringLiteral("JoinProjectCubit")))),
      m_pairedDevices(std::move(pairedDevices)) {}

// Takes the peer alone, no project. It belongs before setSyncBaselines, since clearing afterwards
// could drop what that method has just written for the same peer.
QCoro::Task<void> JoinSyncCompletionServiceImpl::clearStaleBaselinesForPeer(QString peerId) {
    const std::shared_ptr<SyncCompletionSteps> steps = m_steps;
    if (peerId.isEmpty()) {
        co_return;
    }
    try {
        auto clearing = steps->collaborators().pins->clearAllBaselinesForPeer(peerId);
        co_await std::move(clearing);
        steps->log()->i(QStringLiteral("[SYNC_JOIN_BASELINE] Stale baselines cleared"), Json{{"peerId", peerId}});
    } catch (...) {
        steps->log()->w(QStringLiteral("[SYNC_JOIN_BASELINE] Failed to clear stale baselines"),
                        Json{{"peerId", peerId}, {"error", shareCompletionError()}});
    }
}

// Stores a timestamp for the project and, if the owner is known, the same timestamp for the owner
// plus equal action counts for both sides. Without a projectId there is no key to store under, so
// nothing is written.
QCoro::Task<void> JoinSyncCompletionServiceImpl::setSyncBaselines(QString ownerDeviceId, QString projectId) {
    const std::shared_ptr<SyncCompletionSteps> steps = m_steps;
    if (projectId.isEmpty()) {
        co_return;
    }
    const SyncCompletionCollaborators& c = steps->collaborators();
    try {
        auto newest = c.changelog->getMaxCreatedAtForProject(projectId);
        const std::optional<DateTime> latest = co_await std::move(newest);
        // The baseline is the later of the local clock and the newest record received. With the
        // clock at 10:00:00 and a newest record of 10:00:07, perhaps stamped by a device whose
        // clock runs ahead, it becomes 10:00:07; with 09:58:00 it stays 10:00:00. Otherwise a
        // record just transferred could lie after the baseline.
        DateTime baseline = c.clock->now();
        if (latest && latest->toUtc().isAfter(baseline)) {
            baseline = latest->toUtc();
        }
        auto projectBaseline = c.pins->setLastSyncedAt(projectId, baseline);
        co_await std::move(projectBaseline);
        steps->log()->i(QStringLiteral("Project-level baseline set after initial transfer"),
                        Json{{"projectId", projectId},
                             {"baseline_timestamp", baseline.toIso8601String()},
                             {"was_from_max_created_at", latest.has_value()}});
        // The project baseline above is already stored here, so an empty owner id costs only the
        // values kept per peer.
        if (!ownerDeviceId.isEmpty()) {
            auto peerBaseline = c.pins->setPeerLastSyncedAt(projectId, ownerDeviceId, baseline);
            co_await std::move(peerBaseline);
            // Counted after the timestamps are written: if this throws, both timestamps stay and
            // the two counts are not set.
            auto counting = c.changelog->getLogicalActionCount(projectId);
            const qint64 count = co_await std::move(counting);
            auto peerCount = c.pins->setSyncedPeerCount(projectId, ownerDeviceId, count);
            co_await std::move(peerCount);
            auto ownCount = c.pins->setOwnSyncedCount(projectId, ownerDeviceId, count);
            co_await std::move(ownCount);
        }
        steps->log()->i(QStringLiteral("Sync baseline set after initial transfer"),
                        Json{{"projectId", projectId},
                             {"ownerDeviceId", ownerDeviceId},
                             {"baseline_timestamp", baseline.toIso8601String()}});
    } catch (...) {
        // The first regular sync then starts from what it finds; the pin and the completion still follow.
        steps->log()->w(QStringLiteral("Failed to set sync baselines after initial transfer"),
                        Json{{"projectId", projectId}, {"error", shareCompletionError()}});
    }
}

// Needs no checks of its own: pinPartner ends at once on an empty owner id and pins globally on an
// empty projectId. Both ids are moved because they are not used again here.
QCoro::Task<void> JoinSyncCompletionServiceImpl::autoPinOwnerDevice(QString ownerDeviceId, QString projectId) {
    const std::shared_ptr<SyncCompletionSteps> steps = m_steps;
    auto pinning =
        steps->pinPartner(std::move(ownerDeviceId), std::move(projectId),
                          {QStringLiteral("Replacing existing pin with project owner"), QStringLiteral("ownerDeviceId"),
                           QStringLiteral("Auto-pinned owner device after initial transfer"),
                           QStringLiteral("Failed to auto-pin owner device")});
    co_await std::move(pinning);
}

QCoro::Task<void> JoinSyncCompletionServiceImpl::seedPairingBaselines(QString peerId) {
    const std::shared_ptr<SyncCompletionSteps> steps = m_steps;
    // Copied for the same reason as the steps: the handler has to outlive the suspension in
    // onDevicePaired, whatever happens to this service.
    const std::shared_ptr<SyncedDevicesOperationHandler> pairedDevices = m_pairedDevices;
    if (peerId.isEmpty()) {
        co_return;
    }
    try {
        auto seeding = pairedDevices->onDevicePaired(peerId);
        co_await std::move(seeding);
        steps->log()->i(QStringLiteral("[SYNC_JOIN_BASELINE] Pairing baselines seeded for shared projects"),
                        Json{{"peerId", peerId}});
    } catch (...) {
        steps->log()->w(QStringLiteral("[SYNC_JOIN_BASELINE] onDevicePaired threw — continuing"),
                        Json{{"peerId", peerId}, {"error", shareCompletionError()}});
    }
}

// The import's counterpart to refreshDiscoveryAfterSharing; only the text logged on failure
// differs.
void JoinSyncCompletionServiceImpl::refreshDiscoveryAfterImport(QString projectId) {
    m_steps->refreshAnnouncedCounts(projectId, QStringLiteral("Failed to update discovery after import"));
}

} // namespace tovrin
