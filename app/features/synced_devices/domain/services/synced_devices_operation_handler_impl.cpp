/*
 * Pairs and unpairs this device by changing the stored pin and then the services that depend on
 * it: baselines, auto-sync trigger, keep-alive, announcement and pin broadcast. An unpairing reads
 * the outgoing pin first, resets that peer's counts and clears the pin last, so a failed reset
 * stops the operation with the pin in place. Counts taken out of storage are parked in memory, and
 * a later pairing writes them back or, if none fits, seeds new ones from what both sides announce.
 * Work that must not hold up or fail an operation is started as detached tasks owning their
 * collaborators.
 */
#include "features/synced_devices/domain/services/synced_devices_operation_handler_impl.h"

#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_pin_changed_broadcaster.h"
#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

#include <QSet>

#include <algorithm>
#include <exception>
#include <vector>

namespace tovrin {

namespace {

// The one reason text sent with a revocation, for a switch to another peer and for a plain
// unpairing alike.
const QString kOperationHandlerRevokeReason = QStringLiteral("switched");

// Builds the key under which counts are parked, such as "p1:devA". prepareBaselines takes it apart
// again by the ":devA" suffix and the text before the first colon, so the format and both readers
// must change together, and a project id must not contain a colon.
QString operationHandlerColdKey(const QString& projectId, const QString& peerId) {
    return projectId + QLatin1Char(':') + peerId;
}

// Awaits every task, all started before the first wait; the first failure is passed on once all ended.
QCoro::Task<void> operationHandlerAwaitAll(std::vector<QCoro::Task<void>> tasks) {
    // Stays null while nothing has failed. Leaving at the first failure would let the remaining
    // tasks run on unobserved, and resetBaselinesForPeer would then start putting counts back
    // while some of its removals were still under way.
    std::exception_ptr failure;
    for (QCoro::Task<void>& task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            // Later failures are dropped; the caller sees the one from the earliest task in the
            // list, which need not be the one that failed first in time.
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Json operationHandlerIds(const QStringList& ids) {
    // Starts as an array so that an empty id list is logged as [] and not as null.
    Json list = Json::array();
    for (const QString& id : ids) {
        list.push_back(id);
    }
    return list;
}

// What one (project, peer) holds before an unpairing, so a failed reset can put it back.
struct OperationHandlerHeldCounts {
    QString projectId;
    std::optional<qint64> peerCount;
    std::optional<qint64> ownCount;
    std::optional<QString> lastAppliedHash;
    // Held for the rollback of a failed reset only. It is not part of a parked entry, so pairing
    // the same peer again does not bring a gap back.
    std::optional<VclockGapRecord> gap;
};

} // namespace

SyncedDevicesOperationHandlerImpl::SyncedDevicesOperationHandlerImpl(Collaborators collaborators)
    : m_c(std::move(collaborators)), m_logger(AppLogger::tag(QStringLiteral("SyncedDevicesOperationHandler"))) {}

SyncedDevicesOperationHandlerImpl::~SyncedDevicesOperationHandlerImpl() = default;

void SyncedDevicesOperationHandlerImpl::runSideEffect(const std::shared_ptr<TaggedLogger>& logger, const QString& label,
                                                      SideEffect action) {
    // The lambda captures nothing and takes its inputs by value: a coroutine's parameters live in
    // its frame, while captures would die with the closure as soon as this function returns. The
    // frame also keeps the action, and whatever that captured, until its task has ended.
    auto guarded = [](std::shared_ptr<TaggedLogger> log, QString name, SideEffect run) -> QCoro::Task<void> {
        // The call of the action is inside the try as well, so an action that throws before it
        // returns a task is logged in the same way as one that fails later.
        try {
            auto task = run();
            co_await std::move(task);
        } catch (...) {
            log->w(QStringLiteral("Side effect failed"), Json{{"action", name}},
                   LogError(std::current_exception(), currentStackTrace()));
        }
    };
    detach(guarded(logger, label, std::move(action)), QStringLiteral("SyncedDevicesOperationHandler"));
}

void SyncedDevicesOperationHandlerImpl::startSideEffect(const QString& label, SideEffect action) {
    runSideEffect(m_logger, label, std::move(action));
}

std::optional<QString> SyncedDevicesOperationHandlerImpl::currentPin(const std::optional<QString>& projectId) const {
    if (projectId) {
        // The project's own pin: the global pin may stand for another project's peer.
        return strictPinForProject(*m_c.storage, *projectId);
    }
    // Without a project the operation is device-wide and works on the global pin. No pin gives an
    // empty result, which the callers treat as nothing to reset or revoke.
    return m_c.storage->getPinnedDeviceId();
}

QCoro::Task<void> SyncedDevicesOperationHandlerImpl::setPin(const QString& deviceId,
                                                            const std::optional<QString>& projectId) {
    // Both parameters are references, so the caller has to keep them alive until this task ends.
    // pairDevice does so by holding them in its own frame while it waits.
    if (projectId) {
        auto pinning = m_c.storage->pinDeviceForProject(*projectId, deviceId);
        co_await std::move(pinning);
    } else {
        auto pinning = m_c.storage->pinDevice(deviceId);
        co_await std::move(pinning);
    }
}

QCoro::Task<void> SyncedDevicesOperationHandlerImpl::clearPin(const std::optional<QString>& projectId) {
    // Uses the same choice of scope as currentPin and setPin, so an operation clears the pin in
    // the scope it read. A change to one of the three must be made in the others.
    if (projectId) {
        auto clearing = m_c.storage->unpinDeviceForProject(*projectId);
        co_await std::move(clearing);
    } else {
        auto clearing = m_c.storage->unpinDevice();
        co_await std::move(clearing);
    }
}

QStringList SyncedDevicesOperationHandlerImpl::revocationProjects(const QString& peerId,
                                                                  const std::optional<QString>& projectId) const {
    if (projectId) {
        // With a project given the store is not consulted: the revocation concerns that project
        // even if the peer is pinned in others too.
        return {*projectId};
    }
    // Device-wide: each project whose own pin names the peer, and no other project.
    QStringList projects;
    for (const auto& [project, device] : m_c.storage->getAllPinnedDevicesByProject()) {
        // With pins p1→A, p2→B and p3→A, revoking A gives p1 and p3. A peer that holds just the
        // global pin gives an empty list, and maybeSendPairRevoked then sends nothing.
        if (device == peerId && !projects.contains(project)) {
            projects.append(project);
        }
    }
    return projects;
}

void SyncedDevicesOperationHandlerImpl::maybeSendPairRevoked(const QString& previous, const QStringList& projects) {
    // Fetched at the moment of sending because the dispatcher can be registered after this handler
    // was built. The local pin has already been changed by now, so a missing dispatcher costs the
    // message but not the operation.
    const std::shared_ptr<PairMessageDispatcher> dispatcher = m_c.dispatcher ? m_c.dispatcher() : nullptr;
    if (!dispatcher) {
        m_logger->d(QStringLiteral("pair_revoked skipped — PairMessageDispatcher not wired"),
                    Json{{"previousPinnedId", previous}});
        return;
    }
    if (projects.isEmpty()) {
        m_logger->w(QStringLiteral("pair_revoked skipped — no project context available"),
                    Json{{"previousPinnedId", previous}});
        return;
    }
    // A revocation names one project, so a peer pinned in two projects is sent two messages. They
    // are started without waiting for delivery.
    for (const QString& project : projects) {
        m_logger->i(
            QStringLiteral("Sending pair_revoked to previous peer (local pair switch)"),
            Json{{"previousPinnedId", previous}, {"projectId", project}, {"reason", kOperationHandlerRevokeReason}});
        // Undelivered revocations are the dispatcher's to redeliver.
        detach(dispatcher->sendPairRevoked(project, kOperationHandlerRevokeReason, previous),
               QStringLiteral("SyncedDevicesOperationHandler pair_revoked"));
    }
}

QCoro::Task<void> SyncedDevicesOperationHandlerImpl::pairDevice(QString deviceId, std::optional<QString> projectId) {
    // Must come before setPin, which overwrites the pin that tells whether this is a switch.
    const std::optional<QString> previous = currentPin(projectId);
    // With A stored, pairing B is a switch and A gets a revocation; pairing A again is not, and
    // neither is a first pairing with no pin stored.
    const bool isSwitch = previous && *previous != deviceId;
    // Read before the new pin is stored: the device-wide revocation follows the pins as they were.
    const QStringList revoked = isSwitch ? revocationProjects(*previous, projectId) : QStringList();
    auto pinning = setPin(deviceId, projectId);
    co_await std::move(pinning);
    m_logger->i(QStringLiteral("[STATUS-LOCAL] Device paired"), Json{{"deviceId", deviceId},
                                                                     {"previousPinnedId", jsonOrNull(previous)},
                                                                     {"isSwitch", isSwitch},
                                                                     {"projectId", jsonOrNull(projectId)}});
    // Sent after the new pin is stored: if storing fails, the exception leaves this method and the
    // former peer is not told of a switch that did not happen.
    if (isSwitch) {
        maybeSendPairRevoked(*previous, revoked);
    }
    // Waited for before the trigger is armed, so that a sync it sets off finds the counts written
    // here. A failure inside is logged there and does not reach this method.
    auto preparing = onDevicePaired(deviceId);
    co_await std::move(preparing);
    try {
        m_c.autoTrigger->restart();
    } catch (...) {
        // The pairing stands; the trigger is armed again at the next start.
        m_logger->w(QStringLiteral("Auto-sync re-arm after pair failed"), Json::object(),
                    LogError(std::current_exception(), currentStackTrace()));
    }
    // The tasks below may outlast this handler, so they capture their own shared pointers and
    // copies of the ids instead of this.
    const auto tasks = m_c.foregroundTasks;
    const auto discovery = m_c.discovery;
    const auto broadcaster = m_c.broadcaster;
    // Empty for a first pairing and for pairing the same peer again, so the broadcast names a
    // previous peer only when one was really replaced.
    const std::optional<QString> previousForBroadcast = isSwitch ? previous : std::nullopt;
    startSideEffect(QStringLiteral("start paired keep-alive"), [tasks] { return tasks->startPairedKeepAlive(); });
    startSideEffect(QStringLiteral("refresh announcement after pair"),
                    [discovery, deviceId] { return discovery->refreshAnnouncementWithPinnedDeviceId(deviceId); });
    startSideEffect(QStringLiteral("republish after pair"), [discovery] { return discovery->republishNow(); });
    startSideEffect(QStringLiteral("broadcast pair pin change"),
                    [broadcaster, deviceId, projectId, previousForBroadcast] {
                        return broadcaster->broadcastPinChanged(deviceId, projectId, previousForBroadcast);
                    });
    startSideEffect(QStringLiteral("refresh peers after pair"),
                    [discovery] { return discovery->refreshPeerDiscovery(); });
}

QCoro::Task<void> SyncedDevicesOperationHandlerImpl::unpairDevice(std::optional<QString> projectId) {
    const std::optional<QString> previous = currentPin(projectId);
    // Read while the pin is still stored: after clearPin the device-wide search would no longer
    // find the projects that name this peer.
    const QStringList revoked = previous ? revocationProjects(*previous, projectId) : QStringList();
    // Has to come before clearPin. If it throws, the counts have been put back as far as possible,
    // the pin is still set, and neither the revocation nor the steps below take place.
    auto resetting = resetBaselinesForPeer(previous, projectId);
    co_await std::move(resetting);
    auto clearing = clearPin(projectId);
    co_await std::move(clearing);
    m_logger->i(QStringLiteral("[STATUS-LOCAL] Device unpaired"),
                Json{{"outgoingPinnedId", jsonOrNull(previous)}, {"projectId", jsonOrNull(projectId)}});
    if (previous) {
        maybeSendPairRevoked(*previous, revoked);
    }
    try {
        // The pin is already gone here, so a trigger that cannot be stopped is logged and the
        // unpairing goes on to its side effects.
        m_c.autoTrigger->stop();
    } catch (...) {
        m_logger->w(QStringLiteral("Auto-sync stop after unpair failed"), Json::object(),
                    LogError(std::current_exception(), currentStackTrace()));
    }
    const auto tasks = m_c.foregroundTasks;
    const auto discovery = m_c.discovery;
    const auto broadcaster = m_c.broadcaster;
    startSideEffect(QStringLiteral("stop paired keep-alive"), [tasks] { return tasks->stopPairedKeepAlive(); });
    startSideEffect(QStringLiteral("refresh announcement after unpair"),
                    [discovery] { return discovery->refreshAnnouncementWithPinnedDeviceId(std::nullopt); });
    startSideEffect(QStringLiteral("republish after unpair"), [discovery] { return discovery->republishNow(); });
    startSideEffect(QStringLiteral("broadcast unpair pin change"), [broadcaster, projectId, previous] {
        // The peer id was copied before the pin was cleared; the store can no longer supply it at
        // this point.
        return broadcaster->broadcastPinChanged(std::nullopt, projectId, previous);
    });
    startSideEffect(QStringLiteral("refresh peers after unpair"),
                    [discovery] { return discovery->refreshPeerDiscovery(); });
}

QCoro::Task<void> SyncedDevicesOperationHandlerImpl::clearPinAndStop(std::optional<QString> projectId) {
    const std::optional<QString> previous = currentPin(projectId);
    // Same order as in unpairDevice, counts first and pin second, but no pair_revoked is sent on
    // this path; peers learn of it from the announcement and the pin broadcast.
    auto resetting = resetBaselinesForPeer(previous, projectId);
    co_await std::move(resetting);
    auto clearing = clearPin(projectId);
    co_await std::move(clearing);
    // Waited for here, unlike in unpairDevice, so the stop has ended when the caller resumes. Its
    // failure reaches the caller, with the pin already cleared.
    auto stopping = m_c.foregroundTasks->stopPairedKeepAlive();
    co_await std::move(stopping);
    const auto discovery = m_c.discovery;
    const auto broadcaster = m_c.broadcaster;
    startSideEffect(QStringLiteral("refresh announcement after unpair"),
                    [discovery] { return discovery->refreshAnnouncementWithPinnedDeviceId(std::nullopt); });
    startSideEffect(QStringLiteral("republish after unpair"), [discovery] { return discovery->republishNow(); });
    startSideEffect(QStringLiteral("broadcast unpair pin change"), [broadcaster, projectId, previous] {
        return broadcaster->broadcastPinChanged(std::nullopt, projectId, previous);
    });
    try {
        m_c.autoTrigger->stop();
    } catch (...) {
        m_logger->w(QStringLiteral("Auto-sync stop after unpair failed"), Json::object(),
                    LogError(std::current_exception(), currentStackTrace()));
    }
}

QCoro::Task<void> SyncedDevicesOperationHandlerImpl::performAutoUnpair(std::optional<QString> projectId,
                                                                       bool skipBroadcast) {
    m_logger->i(QStringLiteral("[STATUS-LOCAL] Auto-unpairing: connection invalidated"),
                Json{{"reason", "peerDrop"}, {"skipBroadcast", skipBroadcast}, {"projectId", jsonOrNull(projectId)}});
    // Read before the pin is cleared, since both the reset and the later broadcast need the id.
    // With no pin stored the reset does nothing and the remaining steps still run.
    const std::optional<QString> previous = currentPin(projectId);
    m_logger->d(QStringLiteral("Skipping pre-unpair flush — peer already unpaired (peerDrop)"),
                Json{{"peerId", jsonOrNull(previous)}});
    auto resetting = resetBaselinesForPeer(previous, projectId);
    co_await std::move(resetting);
    auto clearing = clearPin(projectId);
    co_await std::move(clearing);
    auto stopping = m_c.foregroundTasks->stopPairedKeepAlive();
    co_await std::move(stopping);
    try {
        // Awaited one after the other, so the republishing starts only when the announcement has
        // been refreshed without a pin. A failure of either is logged and the local unpairing
        // stands.
        auto refreshing = m_c.discovery->refreshAnnouncementWithPinnedDeviceId(std::nullopt);
        co_await std::move(refreshing);
        auto republishing = m_c.discovery->republishNow();
        co_await std::move(republishing);
    } catch (...) {
        m_logger->w(QStringLiteral("Pin=null re-announce after auto-unpair failed (local unpin still applied)"),
                    Json::object(), LogError(std::current_exception()));
    }
    if (skipBroadcast) {
        // The peer ended the pairing itself; echoing the unpin back would start a cascade of pin changes.
        m_logger->d(QStringLiteral("Suppressed pin_changed(null) broadcast (BUG-6 cascade prevention)"),
                    Json{{"peerId", jsonOrNull(previous)}});
    } else {
        const auto broadcaster = m_c.broadcaster;
        startSideEffect(QStringLiteral("broadcast auto-unpair pin change"), [broadcaster, projectId, previous] {
            return broadcaster->broadcastPinChanged(std::nullopt, projectId, previous);
        });
    }
    try {
        m_c.autoTrigger->stop();
    } catch (...) {
        m_logger->w(QStringLiteral("Auto-sync stop after unpair failed"), Json::object(),
                    LogError(std::current_exception(), currentStackTrace()));
    }
}

QCoro::Task<void> SyncedDevicesOperationHandlerImpl::toggleAutoSync(bool enabled) {
    // Saved before the trigger is touched: if saving fails, the exception leaves with the trigger
    // as it was. Failures of the trigger also reach the caller, unlike during pairing.
    auto saving = m_c.storage->setAutoSyncEnabled(enabled);
    co_await std::move(saving);
    m_logger->i(QStringLiteral("Auto-sync toggled"), Json{{"enabled", enabled}});
    if (enabled) {
        m_c.autoTrigger->restart();
    } else {
        m_c.autoTrigger->stop();
    }
}

QCoro::Task<void> SyncedDevicesOperationHandlerImpl::ensurePairedKeepAlive() {
    // Either kind of pin is reason enough: a device with one project pin and no global pin still
    // needs the keep-alive.
    if (m_c.storage->getAllPinnedDevicesByProject().isEmpty() && !m_c.storage->getPinnedDeviceId()) {
        co_return;
    }
    auto starting = m_c.foregroundTasks->startPairedKeepAlive();
    co_await std::move(starting);
}

QCoro::Task<void> SyncedDevicesOperationHandlerImpl::resetBaselinesForPeer(std::optional<QString> peerId,
                                                                           std::optional<QString> projectId) {
    // Nobody was pinned, so there are no counts to park or clear, and the caller goes on to clear
    // the pin.
    if (!peerId) {
        co_return;
    }
    QStringList projects;
    if (projectId) {
        projects.append(*projectId);
    } else {
        const std::optional<LocalDeviceInfo> local = m_c.discovery->currentAnnouncement();
        // Device-wide there is no list of projects to hand, so it is gathered from what this
        // device announces and from what the peer is currently seen to have. With p1, p2 here and
        // p2, p3 at the peer the result is p1, p2, p3.
        if (local && local->changelogCounts()) {
            projects.append(local->changelogCounts()->keys());
        }
        const QList<Peer> peers = m_c.discovery->currentPeers();
        for (const Peer& peer : peers) {
            if (peer.id.value() == *peerId) {
                projects.append(peer.projectIds);
            }
        }
        // More than tidiness: a project handled twice would find its own fresh entry on the second
        // pass and record that as the replaced one, so a rollback would no longer restore the
        // earlier parking.
        projects.removeDuplicates();
    }
    if (projects.isEmpty()) {
        m_logger->d(QStringLiteral("Baseline reset skipped — no known projects"), Json{{"peerId", *peerId}});
        co_return;
    }

    // Read once, so entries parked by one unpairing share an age and expire together.
    const DateTime now = m_c.wallClock->now();
    std::vector<OperationHandlerHeldCounts> held;
    // The entries this reset replaced, so a failed reset leaves the parking as it was.
    QHash<QString, std::optional<ColdBaseline>> replaced;
    for (const QString& project : projects) {
        OperationHandlerHeldCounts counts{project, m_c.storage->getSyncedPeerCount(project, *peerId),
                                          m_c.storage->getOwnSyncedCount(project, *peerId),
                                          m_c.storage->getLastAppliedHash(project, *peerId),
                                          m_c.storage->getVclockGap(project, *peerId)};
        // Tests whether a count exists, not its value: a stored 0 is parked too. A project with
        // just a hash or a gap gets no entry, but its gap is still held for the rollback.
        if (counts.peerCount || counts.ownCount) {
            const QString key = operationHandlerColdKey(project, *peerId);
            const auto old = m_coldBaselines.constFind(key);
            // An empty value records that the key was unused, which tells the rollback to remove
            // the new entry rather than restore one. The iterator is read before the insert below,
            // which could invalidate it.
            replaced.insert(key, old == m_coldBaselines.cend() ? std::nullopt : std::optional<ColdBaseline>(*old));
            m_coldBaselines.insert(key, ColdBaseline{counts.peerCount, counts.ownCount, counts.lastAppliedHash, now});
        }
        held.push_back(std::move(counts));
    }

    std::vector<QCoro::Task<void>> removals;
    for (const QString& project : projects) {
        // Three removals for a project, so two projects start six tasks. No removal is requested
        // for the last applied hash, which is why the rollback has no write for it either.
        removals.push_back(m_c.storage->clearSyncedPeerCount(project, *peerId));
        removals.push_back(m_c.storage->clearOwnSyncedCount(project, *peerId));
        removals.push_back(m_c.storage->clearVclockGap(project, *peerId));
    }
    std::exception_ptr failure;
    try {
        auto removing = operationHandlerAwaitAll(std::move(removals));
        co_await std::move(removing);
    } catch (...) {
        // Kept for later because C++ does not allow co_await inside a catch block, and the
        // rollback has to wait for its writes.
        failure = std::current_exception();
    }
    if (failure) {
        // The pin is still set: its counts go back, so no pin is left without them.
        for (const OperationHandlerHeldCounts& counts : held) {
            // One try for a project, so that a project whose counts cannot be written back does
            // not keep the others from being restored.
            try {
                std::vector<QCoro::Task<void>> restores;
                if (counts.peerCount) {
                    restores.push_back(m_c.storage->setSyncedPeerCount(counts.projectId, *peerId, *counts.peerCount));
                }
                if (counts.ownCount) {
                    restores.push_back(m_c.storage->setOwnSyncedCount(counts.projectId, *peerId, *counts.ownCount));
                }
                if (counts.gap) {
                    restores.push_back(m_c.storage->setVclockGap(counts.projectId, *peerId, *counts.gap));
                }
                auto restoring = operationHandlerAwaitAll(std::move(restores));
                co_await std::move(restoring);
            } catch (...) {
                m_logger->e(QStringLiteral("Baselines could not be put back after a failed unpair reset"),
                            Json{{"peerId", *peerId}, {"projectId", counts.projectId}},
                            LogError(std::current_exception()));
            }
        }
        // Undoes just the keys this reset touched. Restoring a copy of the whole table would also
        // discard entries that other operations changed during the waits.
        for (auto it = replaced.cbegin(); it != replaced.cend(); ++it) {
            if (it.value()) {
                m_coldBaselines.insert(it.key(), *it.value());
            } else {
                m_coldBaselines.remove(it.key());
            }
        }
        // The original failure goes on to the caller, not one from the rollback, and keeps it from
        // clearing the pin.
        std::rethrow_exception(failure);
    }
    m_logger->i(QStringLiteral("Per-(project, peer) baselines reset on unpair"),
                Json{{"peerId", *peerId},
                     {"projectCount", projects.size()},
                     {"projectIds", operationHandlerIds(projects)},
                     {"coldStored", m_coldBaselines.size()}});
}

QCoro::Task<void> SyncedDevicesOperationHandlerImpl::onDevicePaired(QString deviceId) {
    // Missing baselines do not undo a pairing: the pin is already stored when pairDevice calls
    // this, so a failure ends here as a warning.
    try {
        auto preparing = prepareBaselines(deviceId);
        co_await std::move(preparing);
    } catch (...) {
        m_logger->w(QStringLiteral("Failed to save pairing baselines"), Json::object(),
                    LogError(std::current_exception()));
    }
}

QCoro::Task<void> SyncedDevicesOperationHandlerImpl::prepareBaselines(const QString& deviceId) {
    const QString suffix = QLatin1Char(':') + deviceId;
    const DateTime now = m_c.wallClock->now();
    int restoredCount = 0;
    // Walks a copy of the keys, since entries are removed in the loop and other operations may
    // change the table while a write is awaited. For the same reason the entry is looked up again
    // below.
    const QStringList keys = m_coldBaselines.keys();
    for (const QString& key : keys) {
        if (!key.endsWith(suffix)) {
            continue;
        }
        const auto found = m_coldBaselines.constFind(key);
        if (found == m_coldBaselines.cend()) {
            continue;
        }
        // Copied out of the table because the iterator would not be reliable after the wait.
        const ColdBaseline parked = *found;
        // Whole seconds, rounded down: 86400.9 s counts as 86400 and is still restored, 86401 s is
        // dropped. If the clock was set back the age is negative and the entry is kept.
        const qint64 ageSeconds = (now.microsecondsSinceEpoch() - parked.parkedAt.microsecondsSinceEpoch()) / 1000000;
        if (ageSeconds > kColdBaselineMaxAgeSeconds) {
            m_coldBaselines.remove(key);
            continue;
        }
        const QString project = key.section(QLatin1Char(':'), 0, 0);
        // A count already in storage wins over the parked one. The entry is left in place and goes
        // when it has aged out or the next unpairing replaces it.
        if (m_c.storage->getSyncedPeerCount(project, deviceId)) {
            continue;
        }
        std::vector<QCoro::Task<void>> writes;
        if (parked.parkedPeerCount) {
            writes.push_back(m_c.storage->setSyncedPeerCount(project, deviceId, *parked.parkedPeerCount));
        }
        if (parked.parkedOwnCount) {
            writes.push_back(m_c.storage->setOwnSyncedCount(project, deviceId, *parked.parkedOwnCount));
        }
        if (parked.parkedLastAppliedHash) {
            writes.push_back(m_c.storage->setLastAppliedHash(project, deviceId, *parked.parkedLastAppliedHash));
        }
        // Dropped only once written back: a failed write keeps the entry for the next pairing.
        auto writing = operationHandlerAwaitAll(std::move(writes));
        co_await std::move(writing);
        m_coldBaselines.remove(key);
        ++restoredCount;
    }
    // A single restored project is enough to end here, so the seeding below runs only if nothing
    // at all was brought back.
    if (restoredCount > 0) {
        m_logger->i(QStringLiteral("Restored cold-stored baselines on re-pair"),
                    Json{{"deviceId", deviceId}, {"restoredCount", restoredCount}});
        co_return;
    }

    QList<Peer> peers;
    try {
        auto reading = m_c.discovery->getDiscoveredPeers();
        const FailureOr<QList<Peer>> result = co_await std::move(reading);
        if (result.isRight()) {
            // A failed lookup and an exception both leave the list empty, which ends the method
            // just below without writing any counts.
            peers = result.right();
        }
    } catch (...) {
        peers.clear();
    }
    const auto peer =
        std::find_if(peers.cbegin(), peers.cend(), [&](const Peer& p) { return p.id.value() == deviceId; });
    if (peer == peers.cend()) {
        co_return;
    }
    const std::optional<LocalDeviceInfo> announcement = m_c.discovery->currentAnnouncement();
    const ProjectCounts local =
        announcement && announcement->changelogCounts() ? *announcement->changelogCounts() : ProjectCounts();
    const ProjectCounts remote = peer->changelogCounts.value_or(ProjectCounts());
    int shared = 0;
    int seeded = 0;
    std::vector<QCoro::Task<void>> writes;
    for (auto it = remote.cbegin(); it != remote.cend(); ++it) {
        // Only a project that both sides announce is counted as shared; one known to a single side
        // has no second count to compare with.
        const auto mine = local.constFind(it.key());
        if (mine == local.cend()) {
            continue;
        }
        ++shared;
        // An existing count is kept, though the project still counts as shared: three shared
        // projects of which one has a count are logged as 3 shared and 2 new.
        if (m_c.storage->getSyncedPeerCount(it.key(), deviceId)) {
            continue;
        }
        // The smaller count is the most that both sides can have in common: with 40 at the peer
        // and 55 here the baseline is 40. The own count starts at 0.
        writes.push_back(m_c.storage->setSyncedPeerCount(it.key(), deviceId, std::min(it.value(), mine.value())));
        writes.push_back(m_c.storage->setOwnSyncedCount(it.key(), deviceId, 0));
        ++seeded;
    }
    auto seeding = operationHandlerAwaitAll(std::move(writes));
    co_await std::move(seeding);
    m_logger->d(QStringLiteral("Pairing baselines saved"), Json{{"deviceId", deviceId},
                                                                {"sharedProjectCount", shared},
                                                                {"peerAdvertisedCount", remote.size()},
                                                                {"new", seeded}});
}

} // namespace tovrin
