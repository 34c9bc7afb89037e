/*
 * Drives the state of the paired-devices screen from discovery updates, pair messages, peers' pin
 * changes and the user's own operations. They end in emitLoaded, which fills unchanged fields from
 * the previous state and skips identical results. Discovery and pin changes are first gathered
 * behind separate timers, and a newer source drops what the other still holds. init() must run
 * first, because the handlers ignore events until a loaded state exists; close() cancels
 * subscriptions and timers. Coroutines hold a guarded pointer and check it after a wait before
 * touching members.
 */
#include "features/synced_devices/presentation/state/synced_devices_cubit.h"

#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/pair_response_handler.h"
#include "core/domain/services/sync/pair_revoked_handler.h"
#include "core/domain/services/sync/pin_changed_handler.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/domain/services/sync/synced_devices_operation_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/secure_random.h"
#include "core/util/stack_trace.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "features/synced_devices/domain/services/pair_notification_bus.h"
#include "features/synced_devices/domain/services/pin_state_probe_service.h"

#include <QPointer>

#include <algorithm>
#include <array>

namespace tovrin {

namespace {

// 128 random bits: pair-request ids must not be guessable from the time.
constexpr int kSyncedDevicesRequestIdBytes = 16;
// A pairing key is 32 bytes.
constexpr int kSyncedDevicesPairKeyBytes = 32;
// One minute in microseconds, the unit of the clock differences it is compared with. It limits how
// often an unchanged device list and a skipped identical state are logged.
constexpr qint64 kSyncedDevicesLogRepeatUs = 60LL * 1000 * 1000;
// Set when a pairing after an accepted request could not be stored here.
const char* const kSyncedDevicesLocalPinFailed = "local_pin_failed";

Json syncedDevicesText(const std::optional<QString>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// "PeerStatus.online" → "online".
QString syncedDevicesEnumName(const QString& text) {
    // Cuts at the last dot, so "a.b.c" gives "c"; a text without a dot comes back unchanged.
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.mid(dot + 1);
}

QString syncedDevicesErrorText(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to reach the message inside an exception pointer. The pointer must
        // not be null: rethrowing a null one is undefined behaviour.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

Json syncedDevicesPinMap(const std::optional<ProjectPins>& pins) {
    // Null means the peer supplied no per-project pins, while an empty object means it supplied a
    // map without entries. The log keeps the two apart.
    if (!pins) {
        return Json(nullptr);
    }
    Json map = Json::object();
    for (auto it = pins->cbegin(); it != pins->cend(); ++it) {
        map[it.key().toStdString()] = it.value();
    }
    return map;
}

Json syncedDevicesPeerDiagnostics(const SyncedDevicesLoaded& state, const Peer& peer) {
    const std::optional<QString>& project = state.activeProjectId;
    // Stays null without an active project. With one it becomes true or false, where false also
    // covers a peer that has no confirmation map or no entry for the project.
    Json confirmedForProject = nullptr;
    if (project) {
        confirmedForProject =
            peer.remotePinConfirmedNullByProject && peer.remotePinConfirmedNullByProject->value(*project);
    }
    // Gathers the inputs behind a status label, so that a label change can be explained from the
    // log. isOldBuildPinning is true for a global pin with no per-project map at all; an empty map
    // already makes it false.
    return Json{
        {"peerId", peer.id.value()},
        {"peerName", peer.peerName},
        {"status", state.statusLabel(peer)},
        {"peerConnState", syncedDevicesEnumName(toString(peer.status))},
        {"activeProjectId", syncedDevicesText(project)},
        {"localDeviceId", syncedDevicesText(state.localDeviceId)},
        {"pairedDeviceId", syncedDevicesText(state.pairedDeviceId)},
        {"remotePinnedForProject", project ? syncedDevicesText(peer.remotePinnedForProject(*project)) : Json(nullptr)},
        {"remotePinnedGlobal", syncedDevicesText(peer.remotePinnedDeviceId)},
        {"perProjectPins", syncedDevicesPinMap(peer.remotePinnedDevicesByProject)},
        {"pinConfirmedNullForProject", confirmedForProject},
        {"remotePinConfirmedNull", peer.remotePinConfirmedNull},
        {"announcementEpoch", peer.announcementEpoch ? Json(*peer.announcementEpoch) : Json(nullptr)},
        {"isOldBuildPinning", peer.remotePinnedDeviceId.has_value() && !peer.remotePinnedDevicesByProject},
        {"isBusy", state.isBusy(peer)},
        {"isMutuallyPaired", state.isMutuallyPaired(peer)}};
}

} // namespace

SyncedDevicesCubit::SyncedDevicesCubit(std::optional<QString> projectId, Deps deps)
    : Cubit<SyncedDevicesState>(SyncedDevicesState()), m_projectId(std::move(projectId)), m_deps(std::move(deps)),
      m_log(AppLogger::tag(QStringLiteral("SyncedDevicesCubit"))),
      m_detector(m_deps.pins, m_deps.discoveryRepository, m_deps.wallClock) {}

SyncedDevicesCubit::~SyncedDevicesCubit() = default;

// ---------------------------------------------------------------------------------------------------
// Reads

std::optional<QString> SyncedDevicesCubit::announcedLocalDeviceId() const {
    const std::optional<LocalDeviceInfo> info = m_deps.discoveryRepository->currentAnnouncement();
    // An empty id counts as not announced. Callers then fall back on the id in the loaded state,
    // so a gap in the announcement does not blank the local device.
    if (!info || info->deviceId().isEmpty()) {
        return std::nullopt;
    }
    return info->deviceId();
}

std::optional<QString> SyncedDevicesCubit::currentPin() const {
    return m_projectId ? m_deps.pins->getPinnedDeviceIdForProject(*m_projectId) : m_deps.pins->getPinnedDeviceId();
}

QList<Peer> SyncedDevicesCubit::extractPeers(const DiscoveryState& state) {
    // Outside the searching state there are no peers to show, so the list comes back empty and the
    // raw count is 0.
    const QList<Peer> raw = state.isSearching() ? state.peers() : QList<Peer>();
    QList<Peer> shown;
    QStringList hidden;
    for (const Peer& candidate : raw) {
        // A peer still on probation is shown only once it actually syncs.
        if (candidate.pendingVerification && candidate.status != PeerStatus::syncing) {
            hidden.append(candidate.peerName + QStringLiteral(" — pendingVerification (probation)"));
            continue;
        }
        Peer peer = candidate;
        // A peer that the probe could not reach is shown offline even if discovery still lists it
        // as online. A running sync is stronger evidence of contact and keeps its status.
        if (peer.probeUnreachable && peer.status != PeerStatus::syncing && peer.status != PeerStatus::offline) {
            peer.status = PeerStatus::offline;
        }
        // With an active project, peers that do not share it are left out; without one this filter
        // does not apply.
        if (m_projectId && !peer.projectIds.contains(*m_projectId)) {
            hidden.append(peer.peerName + QStringLiteral(" — not in active project"));
            continue;
        }
        shown.append(peer);
    }
    // Kept for logSnapshot, which is why this method is not const. Five raw peers, one on
    // probation and one from another project, give 3 shown, a raw count of 5 and two reasons.
    m_rawPeerCount = static_cast<int>(raw.size());
    m_hiddenReasons = hidden;
    return shown;
}

QString SyncedDevicesCubit::peerNameOf(const QString& peerId) const {
    // Falls back on the id when no state is loaded, the peer is not in the list or its name is
    // empty, so a notification has something to show.
    if (const SyncedDevicesLoaded* loaded = state().loaded()) {
        for (const Peer& peer : loaded->peers) {
            if (peer.id.value() == peerId && !peer.peerName.isEmpty()) {
                return peer.peerName;
            }
        }
    }
    return peerId;
}

std::optional<qint64> SyncedDevicesCubit::elapsedMsSince(const std::optional<DateTime>& time) const {
    if (!time) {
        return std::nullopt;
    }
    // The difference is in microseconds: 1,500,000 gives 1500 ms. Callers that dereference the
    // result have just passed a limit check, which is true only when the time is set.
    return m_deps.wallClock->now().difference(*time).count() / 1000;
}

bool SyncedDevicesCubit::isWithinOperationRateLimit() const {
    // False before the first operation. Once the gap has fully passed the next operation is
    // allowed; a clock set back gives a negative difference and keeps the limit in force.
    return m_timing.lastOperationAt &&
           m_deps.wallClock->now().difference(*m_timing.lastOperationAt).count() < kOperationGapUs;
}

bool SyncedDevicesCubit::isWithinPairCooldown() const {
    // Separate from the operation limit because pairDevice alone sets lastPairAt, whereas
    // unpairings also set lastOperationAt. It is used to ignore unpin messages that arrive soon
    // after a pairing.
    return m_timing.lastPairAt && m_deps.wallClock->now().difference(*m_timing.lastPairAt).count() < kPairCooldownUs;
}

// ---------------------------------------------------------------------------------------------------
// Emission

void SyncedDevicesCubit::emitLoaded(const LoadedChanges& changes) {
    // Points into the current state and is valid until safeEmit replaces it, so the emission has
    // to remain the last step.
    const SyncedDevicesLoaded* previous = state().loaded();
    SyncedDevicesLoaded next;
    next.peers = changes.peers ? *changes.peers : (previous ? previous->peers : QList<Peer>());
    // An empty pairedDeviceId in the changes means keep, not remove. With A shown, an empty value
    // leaves A; removal needs the clear flag, which also wins over a value given with it. The
    // pending device below follows the same rule.
    if (!changes.clearPairedDevice) {
        next.pairedDeviceId =
            changes.pairedDeviceId ? changes.pairedDeviceId : (previous ? previous->pairedDeviceId : std::nullopt);
    }
    next.localDeviceId = changes.localDeviceId;
    // Three sources in order: the id given by the caller, the one announced now, then the one last
    // shown.
    if (!next.localDeviceId) {
        next.localDeviceId = announcedLocalDeviceId();
    }
    if (!next.localDeviceId && previous) {
        next.localDeviceId = previous->localDeviceId;
    }
    // The store is read for the first loaded state only. Later states carry the shown value along
    // until a caller passes another.
    next.isAutoSyncEnabled = changes.isAutoSyncEnabled
                                 ? *changes.isAutoSyncEnabled
                                 : (previous ? previous->isAutoSyncEnabled : m_deps.pins->isAutoSyncEnabled());
    if (!changes.clearPendingDevice) {
        next.pendingDeviceId =
            changes.pendingDeviceId ? changes.pendingDeviceId : (previous ? previous->pendingDeviceId : std::nullopt);
    }
    // Read from the store at each emission rather than carried over, so a new pin time can by
    // itself make the state differ from the previous one.
    next.localPinSetAt =
        m_projectId ? m_deps.pins->localPinSetAtForProject(*m_projectId) : m_deps.pins->localPinSetAt();
    next.activeProjectId = m_projectId;

    // Placed before the comparison below, so it is reported even when the state turns out to be
    // identical and nothing is emitted.
    m_deps.gateTelemetry->noteGranted(QString::fromLatin1(kSurface));

    if (previous && *previous == next) {
        const DateTime now = m_deps.wallClock->now();
        // The first skip is logged, then at most one a minute while nothing changes. A real
        // emission resets the time, so the next skip is logged at once.
        if (!m_lastSkipLogAt || now.difference(*m_lastSkipLogAt).count() >= kSyncedDevicesLogRepeatUs) {
            m_lastSkipLogAt = now;
            m_log->d(QStringLiteral("[STATUS-EMIT] skip identical state"),
                     Json{{"pairedDeviceId", syncedDevicesText(next.pairedDeviceId)},
                          {"pendingDeviceId", syncedDevicesText(next.pendingDeviceId)},
                          {"peerCount", next.peers.size()}});
        }
        return;
    }
    if (isClosed()) {
        return;
    }
    m_lastSkipLogAt.reset();
    logSnapshot(next);
    // Has to run before the emission: it compares against previous, which refers to the state
    // about to be replaced.
    logTransitions(previous, next);
    safeEmit(SyncedDevicesState(std::move(next)));
}

void SyncedDevicesCubit::updateLoaded(const LoadedChanges& changes) {
    // Changes an existing loaded state and never creates the first one; init() does that by
    // calling emitLoaded directly.
    if (isClosed() || !state().isLoaded()) {
        return;
    }
    // Ties the watchdog to the pending device: setting one starts the timer and clearing it stops
    // the timer. A change that touches neither, such as the auto-sync switch, leaves a running
    // watchdog alone.
    if (changes.clearPendingDevice) {
        m_pendingWatchdog.cancel();
    } else if (changes.pendingDeviceId) {
        m_pendingWatchdog = m_deps.scheduler->singleShot(kPendingWatchdog, [this] { onPendingWatchdog(); });
    }
    emitLoaded(changes);
}

void SyncedDevicesCubit::onPendingWatchdog() {
    const SyncedDevicesLoaded* loaded = state().loaded();
    // The pending device may have been cleared by an emission that did not go through
    // updateLoaded, in which case there is nothing left to release.
    if (loaded == nullptr || !loaded->pendingDeviceId) {
        return;
    }
    m_log->w(QStringLiteral("pendingDeviceId watchdog fired — force-clearing stuck Connecting"),
             Json{{"pendingDeviceId", *loaded->pendingDeviceId}});
    LoadedChanges changes;
    // Releases the pending mark alone; the paired device stays as shown. Without this a lost
    // completion would block pairDevice and unpairDevice for good, as both return while a device
    // is pending.
    changes.clearPendingDevice = true;
    emitLoaded(changes);
}

void SyncedDevicesCubit::notify(const SyncedDevicesNotification& notification) {
    // After closing, neither the screen's own stream nor the bus gets the notification, so a late
    // answer cannot announce anything for a closed screen.
    if (isClosed()) {
        return;
    }
    if (!m_notifications.isClosed()) {
        m_notifications.add(notification);
    }
    m_deps.bus->emit(notification);
}

void SyncedDevicesCubit::showStoredPairing() {
    LoadedChanges changes;
    changes.clearPendingDevice = true;
    changes.pairedDeviceId = currentPin();
    // An empty pin alone would mean keep what is shown, so an absent stored pin has to be turned
    // into the clear flag.
    changes.clearPairedDevice = !changes.pairedDeviceId.has_value();
    updateLoaded(changes);
}

// ---------------------------------------------------------------------------------------------------
// Init and discovery

QCoro::Task<void> SyncedDevicesCubit::init() {
    if (m_initialised) {
        m_log->d(QStringLiteral("SyncedDevicesCubit.init: already initialised — skipping"));
        co_return;
    }
    // Set before the first wait, so a second call made while the first is suspended returns at
    // once. It stays set after a failure too, so init() cannot be used to try again.
    m_initialised = true;
    m_permissionSubscription = m_deps.permissionState->changes().listen([this](const Unit&) { onPermissionChanged(); });
    // Becomes null when this object is destroyed. It is tested after the waits below because the
    // coroutine frame can outlive the cubit.
    const QPointer<SyncedDevicesCubit> guard(this);
    std::exception_ptr failure;
    try {
        if (const std::optional<LocalDeviceInfo> info = m_deps.discoveryRepository->currentAnnouncement();
            info && !info->availableProjectIds().isEmpty()) {
            // Must finish before the pin is read below, otherwise the screen would start from pins
            // that the migration is about to move. It needs the announced project ids and is
            // skipped without them.
            auto migration = m_deps.pins->migrateGlobalPinToPerProject(info->availableProjectIds());
            co_await std::move(migration);
            if (!guard) {
                co_return;
            }
        }
        const std::optional<QString> pinned = currentPin();
        const DiscoveryState discovery = m_deps.discovery->state();
        const QList<Peer> peers = extractPeers(discovery);
        const std::optional<QString> localDeviceId = announcedLocalDeviceId();
        const bool unpair = m_detector.shouldAutoUnpair(localDeviceId, pinned, peers, m_projectId);
        if (unpair) {
            m_log->i(QStringLiteral("Auto-unpairing on init: paired peer re-pinned"));
            // Awaited before the state is built, so the first state is shown without a pairing
            // only once the pin has really been cleared.
            auto clearing = m_deps.operations->clearPinAndStop(m_projectId);
            co_await std::move(clearing);
            if (!guard) {
                co_return;
            }
        } else if (pinned && !peers.isEmpty() &&
                   std::none_of(peers.cbegin(), peers.cend(),
                                [&pinned](const Peer& peer) { return peer.id.value() == *pinned; })) {
            // Absence from discovery is no proof that the pairing ended, so it is only logged; the
            // detector above decides about unpairing.
            m_log->i(QStringLiteral("Paired peer not in discovery on init — keeping pin (peer may be unresolvable or "
                                    "asleep)"),
                     Json{{"pinnedDeviceId", *pinned}});
        }
        LoadedChanges changes;
        changes.peers = peers;
        changes.pairedDeviceId = unpair ? std::nullopt : pinned;
        changes.clearPairedDevice = unpair;
        changes.localDeviceId = localDeviceId;
        // The first loaded state comes before the subscriptions, since the discovery and pin
        // handlers return early while none exists.
        emitLoaded(changes);
        if (!unpair && pinned) {
            // A pairing kept from an earlier run needs its keep-alive again. When the pin was just
            // cleared there is nothing to keep alive.
            auto keepAlive = m_deps.operations->ensurePairedKeepAlive();
            co_await std::move(keepAlive);
            if (!guard) {
                co_return;
            }
        }
        detach(m_deps.discoveryRepository->refreshPeerDiscovery(), QStringLiteral("paired devices: peer refresh"));

        m_discoverySubscription =
            m_deps.discovery->stream().listen([this](const DiscoveryState& next) { onDiscoveryState(next); });
        m_pinSubscription = m_deps.pinChanges->events().listen([this](const PinChangedEvent& event) {
            detach(onPinChanged(event), QStringLiteral("paired devices: pin change"));
        });
        // Both sources of pair messages are optional; without one the screen works but does not
        // react to that kind of message.
        if (m_deps.pairRevocations) {
            m_revokedSubscription = m_deps.pairRevocations->events().listen([this](const PairRevokedEvent& event) {
                detach(onPairRevoked(event), QStringLiteral("paired devices: revocation"));
            });
        }
        if (m_deps.pairResponses) {
            m_responseSubscription = m_deps.pairResponses->events().listen(
                [this](const PairResponseEvent& event) { onPairResponse(event); });
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing is reported if the object went away meanwhile. Otherwise the error state replaces
    // the list, and since it is not a loaded state, the event handlers ignore what arrives.
    if (failure && guard) {
        m_log->e(QStringLiteral("Failed to initialise SyncedDevicesCubit, ex: ") + syncedDevicesErrorText(failure) +
                     QStringLiteral(", stackTrace: ") + currentStackTrace(),
                 Json::object());
        safeEmit(SyncedDevicesState(SyncedDevicesError{tovrin::tr(QStringLiteral("failedToLoadSyncedDevices"))}));
    }
}

void SyncedDevicesCubit::onPermissionChanged() {
    if (isClosed() || !state().isLoaded()) {
        return;
    }
    // Empty changes rebuild the state from what is shown and stored, which also reports the
    // permission as granted to the telemetry. If nothing differs, no state is emitted.
    emitLoaded(LoadedChanges{});
}

void SyncedDevicesCubit::onDiscoveryState(const DiscoveryState& discovery) {
    if (!state().isLoaded()) {
        return;
    }
    const QList<Peer> peers = extractPeers(discovery);
    std::optional<QString> localDeviceId = announcedLocalDeviceId();
    if (!localDeviceId) {
        localDeviceId = state().loaded()->localDeviceId;
    }
    // Checked on the fresh peers before any gathering, so a pairing that has ended is not held
    // back by the timer.
    if (m_detector.shouldAutoUnpair(localDeviceId, currentPin(), peers, m_projectId)) {
        m_discoveryTimer.cancel();
        // The stash is dropped with its timer: a flush during the unpairing would show an older
        // list just before the result replaces it.
        m_stashedDiscovery.reset();
        detach(autoUnpairFromDiscovery(peers, localDeviceId), QStringLiteral("paired devices: automatic unpair"));
        return;
    }
    m_stashedDiscovery = discovery;
    m_discoveryTimer.cancel();
    const DateTime now = m_deps.wallClock->now();
    if (!m_burstStartedAt) {
        m_burstStartedAt = now;
    }
    // A quiet change shows after 250 ms; a continuous burst still shows at least every 600 ms.
    if (now.difference(*m_burstStartedAt).count() / 1000 < kDiscoveryBurstFlush.count()) {
        // Changes at 0, 200 and 400 ms each move the timer on; one at 600 ms fails the test 600 <
        // 600 and is shown at once.
        m_discoveryTimer = m_deps.scheduler->singleShot(kDiscoveryCoalesce, [this] { flushDiscovery(); });
    } else {
        flushDiscovery();
    }
}

QCoro::Task<void> SyncedDevicesCubit::autoUnpairFromDiscovery(QList<Peer> peers, std::optional<QString> localDeviceId) {
    const QPointer<SyncedDevicesCubit> guard(this);
    try {
        // Called without the second argument, so the broadcast is not suppressed: the conclusion
        // was drawn here from discovery, and the peer has not announced the end itself.
        auto unpairing = m_deps.operations->performAutoUnpair(m_projectId);
        co_await std::move(unpairing);
    } catch (...) {
        if (guard) {
            m_log->w(QStringLiteral("Automatic unpairing after a discovery change failed"),
                     Json{{"projectId", syncedDevicesText(m_projectId)}}, LogError(std::current_exception()));
        }
        // Ends without an emission, so the pairing stays visible when it could not be removed.
        co_return;
    }
    if (!guard) {
        co_return;
    }
    // The peers and the local id are those that led to the decision, passed by value because the
    // handler that received them returned long ago.
    LoadedChanges changes;
    changes.peers = peers;
    changes.clearPairedDevice = true;
    changes.localDeviceId = localDeviceId;
    emitLoaded(changes);
}

void SyncedDevicesCubit::flushDiscovery() {
    m_discoveryTimer.cancel();
    m_burstStartedAt.reset();
    // A moved-from optional still counts as holding a value, so the member is reset explicitly;
    // otherwise the next flush would show an emptied state.
    std::optional<DiscoveryState> stashed = std::move(m_stashedDiscovery);
    m_stashedDiscovery.reset();
    const SyncedDevicesLoaded* loaded = state().loaded();
    if (!stashed || loaded == nullptr) {
        return;
    }
    // These peers are newer than the list waiting for the pin timer. Left in place, that timer
    // would later put the older list back on screen.
    dropPendingPinEmission();
    // Copied before the emission, which replaces the state that loaded points into.
    const bool autoSync = loaded->isAutoSyncEnabled;
    std::optional<QString> localDeviceId = announcedLocalDeviceId();
    if (!localDeviceId) {
        localDeviceId = loaded->localDeviceId;
    }
    // Extracted again rather than taken from onDiscoveryState, so the raw count and hidden reasons
    // that the snapshot logs belong to the list being shown.
    const QList<Peer> peers = extractPeers(*stashed);
    probeNewlyOnline(peers, localDeviceId);
    LoadedChanges changes;
    changes.peers = peers;
    changes.pairedDeviceId = currentPin();
    changes.localDeviceId = localDeviceId;
    changes.isAutoSyncEnabled = autoSync;
    emitLoaded(changes);
}

void SyncedDevicesCubit::probeNewlyOnline(const QList<Peer>& peers, const std::optional<QString>& localDeviceId) {
    QSet<QString> online;
    QList<Peer> newcomers;
    for (const Peer& peer : peers) {
        const QString id = peer.id.value();
        // The local device is left out; an unknown local id equals no peer id, so nothing is
        // excluded on that ground.
        if (!isOnlineLike(peer.status) || id == localDeviceId) {
            continue;
        }
        online.insert(id);
        // Reacts to the change to online and not to being online: with A in the last set and A, B
        // now, just B is probed. At the first flush the set is empty, so each online peer counts
        // as new.
        if (!m_onlineAtLastFlush.contains(id)) {
            newcomers.append(peer);
        }
    }
    // Replaced as a whole, so a peer that went offline drops out and is probed again when it
    // returns.
    m_onlineAtLastFlush = online;
    if (newcomers.isEmpty()) {
        return;
    }
    m_log->d(QStringLiteral("Peer(s) came online — probing authoritative pin state"),
             Json{{"peerCount", newcomers.size()}});
    detach(m_deps.probe->probePeers(newcomers, localDeviceId), QStringLiteral("paired devices: pin probe"));
}

QCoro::Task<void> SyncedDevicesCubit::refreshPeerList() {
    m_log->i(QStringLiteral("Manual peer list refresh requested"), Json::object());
    const QPointer<SyncedDevicesCubit> guard(this);
    auto refresh = m_deps.discoveryRepository->forceRediscovery();
    co_await std::move(refresh);
    // The wait may have outlived the object or the loaded state. The peers for the probe are read
    // after it, so the probe works on the list shown by then.
    if (!guard || !state().isLoaded()) {
        co_return;
    }
    auto probe = m_deps.probe->probePeers(state().loaded()->peers, state().loaded()->localDeviceId);
    co_await std::move(probe);
}

QCoro::Task<void> SyncedDevicesCubit::autoRefreshPeers() {
    const QPointer<SyncedDevicesCubit> guard(this);
    // Uses the milder refresh instead of a forced rediscovery, and writes no log line of its own;
    // the probe afterwards is the same as in refreshPeerList.
    auto refresh = m_deps.discoveryRepository->refreshPeerDiscovery();
    co_await std::move(refresh);
    if (!guard || !state().isLoaded()) {
        co_return;
    }
    auto probe = m_deps.probe->probePeers(state().loaded()->peers, state().loaded()->localDeviceId);
    co_await std::move(probe);
}

// ---------------------------------------------------------------------------------------------------
// The user's operations

QCoro::Task<void> SyncedDevicesCubit::pairDevice(QString deviceId, std::optional<QString> projectId) {
    // A pending device means another operation or request is unfinished, and starting a second
    // would mix their states. onPairResponse therefore clears its mark before it comes here.
    if (const SyncedDevicesLoaded* loaded = state().loaded(); loaded && loaded->pendingDeviceId) {
        co_return;
    }
    if (isWithinOperationRateLimit()) {
        m_log->d(QStringLiteral("Pair throttled — too soon after last operation"),
                 Json{{"deviceId", deviceId}, {"elapsedMs", *elapsedMsSince(m_timing.lastOperationAt)}});
        co_return;
    }
    const DateTime now = m_deps.wallClock->now();
    // Stamped before the wait, so that a second tap or a peer's message arriving during the
    // pairing already meets the limits. The times stay in force if the pairing fails.
    m_timing.lastPairAt = now;
    m_timing.lastOperationAt = now;
    m_detector.resetMismatchTracking();
    LoadedChanges shown;
    shown.pairedDeviceId = deviceId;
    shown.pendingDeviceId = deviceId;
    // Shows the device as paired and pending at once instead of after the operation; the outcome
    // below confirms it or takes it back.
    updateLoaded(shown);

    const QPointer<SyncedDevicesCubit> guard(this);
    std::exception_ptr failure;
    try {
        // A project named by the caller wins over the screen's own. This matters after an accepted
        // request, which may have been made for a different project the peer has.
        auto pairing = m_deps.operations->pairDevice(deviceId, projectId ? projectId : m_projectId);
        co_await std::move(pairing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard) {
        if (failure) {
            // The pin may not be stored: show what the store holds rather than a pairing that is not there.
            showStoredPairing();
        } else {
            LoadedChanges done;
            // The paired device was already shown, so success only has to lift the pending mark.
            done.clearPendingDevice = true;
            updateLoaded(done);
        }
    }
    if (failure) {
        // Rethrown after the screen is corrected, and also when the cubit is gone: the exception
        // lives in the coroutine frame and needs no member.
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> SyncedDevicesCubit::unpairDevice() {
    const SyncedDevicesLoaded* loaded = state().loaded();
    if (loaded && loaded->pendingDeviceId) {
        co_return;
    }
    if (isWithinOperationRateLimit()) {
        m_log->d(QStringLiteral("Unpair throttled — too soon after last operation"),
                 Json{{"elapsedMs", *elapsedMsSince(m_timing.lastOperationAt)}});
        // A throttled unpairing is reported to the user, whereas pairDevice just logs it and
        // returns.
        notify(PairThrottledNotification{});
        co_return;
    }
    m_timing.lastOperationAt = m_deps.wallClock->now();
    // Copied because updateLoaded below replaces the state that loaded points into.
    const std::optional<QString> previous = loaded ? loaded->pairedDeviceId : std::nullopt;
    m_detector.resetMismatchTracking();
    LoadedChanges shown;
    shown.clearPairedDevice = true;
    // The outgoing peer is marked as pending, which blocks further operations until this one ends.
    // If nothing was paired the field stays empty and no watchdog starts.
    shown.pendingDeviceId = previous;
    updateLoaded(shown);

    const QPointer<SyncedDevicesCubit> guard(this);
    std::exception_ptr failure;
    try {
        auto unpairing = m_deps.operations->unpairDevice(m_projectId);
        co_await std::move(unpairing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard) {
        if (failure) {
            // If the store still holds the pin, the peer appears as paired again, since the early
            // removal from the screen did not come true.
            showStoredPairing();
        } else {
            LoadedChanges done;
            done.clearPendingDevice = true;
            updateLoaded(done);
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> SyncedDevicesCubit::toggleAutoSync(bool enabled) {
    const QPointer<SyncedDevicesCubit> guard(this);
    // Not shown in advance: the switch changes on screen only after the operation has succeeded,
    // and a failure goes to the caller with the old value still displayed.
    auto toggle = m_deps.operations->toggleAutoSync(enabled);
    co_await std::move(toggle);
    if (!guard) {
        co_return;
    }
    LoadedChanges changes;
    changes.isAutoSyncEnabled = enabled;
    updateLoaded(changes);
}

// ---------------------------------------------------------------------------------------------------
// Pair requests and their answers

QString SyncedDevicesCubit::newPairRequestId() {
    // 16 bytes become 32 hexadecimal digits, so an id has 35 characters with its prefix.
    std::array<std::uint8_t, kSyncedDevicesRequestIdBytes> bytes{};
    m_deps.random->fill(bytes);
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return QStringLiteral("pr-") + QString::fromLatin1(raw.toHex());
}

QCoro::Task<void> SyncedDevicesCubit::requestPair(Peer peer) {
    // A closed screen asks nobody.
    if (isClosed()) {
        co_return;
    }
    const QString peerId = peer.id.value();
    const std::shared_ptr<PairMessageDispatcher> dispatcher = m_deps.dispatcher ? m_deps.dispatcher() : nullptr;
    if (!dispatcher) {
        // Without a dispatcher the peer cannot be asked, so the pin is set directly. The limits in
        // pairDevice apply on this way too.
        m_log->w(QStringLiteral("requestPair called but PairMessageDispatcher is not wired — falling back to direct "
                                "pinDevice"),
                 Json::object());
        auto pairing = pairDevice(peerId, m_projectId);
        co_await std::move(pairing);
        co_return;
    }
    if (!state().isLoaded()) {
        co_return;
    }
    // At most one request is open at a time, so the single pending device on screen belongs to it.
    if (!m_pendingRequests.isEmpty()) {
        m_log->d(QStringLiteral("requestPair blocked — another pair_request is already in flight"),
                 Json{{"peerId", peerId}});
        co_return;
    }
    std::optional<QString> project;
    // The active project is preferred if the peer has it, else the peer's first one is used: with
    // p2 active and a peer that has p1 and p3, the request is made for p1.
    if (m_projectId && peer.projectIds.contains(*m_projectId)) {
        project = m_projectId;
    } else if (!peer.projectIds.isEmpty()) {
        project = peer.projectIds.first();
    }
    if (!project) {
        m_log->w(QStringLiteral("requestPair: peer has no shared projectIds, falling back to direct pin"),
                 Json{{"peerId", peerId}, {"activeProjectId", syncedDevicesText(m_projectId)}});
        auto pairing = pairDevice(peerId, m_projectId);
        co_await std::move(pairing);
        co_return;
    }
    const QString requestId = newPairRequestId();
    LoadedChanges pending;
    pending.pendingDeviceId = peerId;
    updateLoaded(pending);
    PendingOutgoingPairRequest request;
    request.peerId = peerId;
    request.peerName = peer.peerName;
    request.projectId = *project;
    // Shared because the request is copied into the table and out again; the copies must all refer
    // to the one timer so that cancelling it from any of them works.
    request.timeoutTimer = std::make_shared<Timer>(
        m_deps.scheduler->singleShot(kPairRequestTimeout, [this, requestId] { onPairRequestTimedOut(requestId); }));
    // Entered before sending: an answer can arrive while the send is still awaited, and
    // onPairResponse ignores ids that are not in the table.
    m_pendingRequests.insert(requestId, request);
    m_log->i(QStringLiteral("Sending pair_request"),
             Json{{"peerId", peerId}, {"projectId", *project}, {"requestId", requestId}});

    const QPointer<SyncedDevicesCubit> guard(this);
    // Stays false if sending throws, so an exception and a refused delivery are handled alike
    // below. A delivered request stays in the table until its answer or its timeout.
    bool delivered = false;
    try {
        auto sending = dispatcher->sendPairRequest(*project, requestId, peerId);
        delivered = co_await std::move(sending);
    } catch (...) {
        if (guard) {
            m_log->w(QStringLiteral("pair_request send failed"), Json{{"peerId", peerId}, {"requestId", requestId}},
                     LogError(std::current_exception()));
        }
    }
    // Answered, timed out or closed meanwhile: that path has already ended the request.
    if (!guard || delivered || !m_pendingRequests.contains(requestId)) {
        co_return;
    }
    m_log->w(QStringLiteral("pair_request failed to deliver"), Json{{"peerId", peerId}, {"requestId", requestId}});
    // Taking the entry out is what ends a request. Failed delivery, timeout and answer each do it,
    // and whichever comes first leaves nothing for the others.
    const PendingOutgoingPairRequest failed = m_pendingRequests.take(requestId);
    failed.timeoutTimer->cancel();
    LoadedChanges cleared;
    cleared.clearPendingDevice = true;
    updateLoaded(cleared);
    notify(PairRequestTimedOutNotification{failed.peerName});
}

void SyncedDevicesCubit::onPairRequestTimedOut(const QString& requestId) {
    // The request may have been ended by an answer or a failed delivery just before; then the user
    // must not be told of a timeout as well.
    if (!m_pendingRequests.contains(requestId)) {
        return;
    }
    const PendingOutgoingPairRequest request = m_pendingRequests.take(requestId);
    m_log->w(QStringLiteral("pair_request timed out without response"),
             Json{{"requestId", requestId}, {"peerId", request.peerId}});
    LoadedChanges cleared;
    cleared.clearPendingDevice = true;
    updateLoaded(cleared);
    notify(PairRequestTimedOutNotification{request.peerName});
}

void SyncedDevicesCubit::onPairResponse(const PairResponseEvent& event) {
    // An answer that comes after the timeout, or a second one to the same request, finds no entry
    // and has no effect: a late acceptance does not pair.
    if (!m_pendingRequests.contains(event.requestId)) {
        m_log->d(QStringLiteral("Ignoring pair_response for unknown requestId"), Json{{"requestId", event.requestId}});
        return;
    }
    const PendingOutgoingPairRequest request = m_pendingRequests.take(event.requestId);
    request.timeoutTimer->cancel();
    LoadedChanges cleared;
    cleared.clearPendingDevice = true;
    // Must come before the pairing below: pairDevice returns at once while a device is pending,
    // and an accepted request would then set no pin.
    updateLoaded(cleared);
    if (event.accepted) {
        m_log->i(QStringLiteral("pair_response accepted — committing local pin"),
                 Json{{"requestId", event.requestId}, {"peerId", request.peerId}});
        // Starts saving the key before the pairing, without waiting for it. A key that is missing,
        // invalid or cannot be saved does not hold up the pairing.
        storePairKey(request, event);
        detach(pairAfterAcceptance(request.peerId, request.projectId, request.peerName),
               QStringLiteral("paired devices: pairing after acceptance"));
        return;
    }
    m_log->i(
        QStringLiteral("pair_response rejected"),
        Json{{"requestId", event.requestId}, {"peerId", request.peerId}, {"reason", syncedDevicesText(event.reason)}});
    // A rejection without a reason is passed on with an empty text.
    notify(PairRequestRejectedNotification{request.peerName, event.reason.value_or(QString())});
}

void SyncedDevicesCubit::storePairKey(const PendingOutgoingPairRequest& request, const PairResponseEvent& event) {
    // Without a key store, a key in the answer or a project to file it under there is nothing to
    // save, and the pairing goes on without one.
    if (!m_deps.keys || !event.pairKey || request.projectId.isEmpty()) {
        return;
    }
    // Only the canonical base64 form of a whole key is taken; the key itself is never logged.
    const QString& text = *event.pairKey;
    // Characters outside Latin-1 are lost in this conversion. Converting back and comparing with
    // the text, as done below, exposes them.
    const QByteArray ascii = text.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    QString error;
    if (QString::fromLatin1(ascii) != text || !decoded) {
        // The branches run from form to length to spelling. The message holds sizes at most,
        // because it goes to the log.
        error = QStringLiteral("not valid base64");
    } else if (decoded.decoded.size() != kSyncedDevicesPairKeyBytes) {
        error = QStringLiteral("decoded to %1 bytes, expected %2")
                    .arg(decoded.decoded.size())
                    .arg(kSyncedDevicesPairKeyBytes);
    } else if (decoded.decoded.toBase64() != ascii) {
        // Encoding the bytes again has to give the same text, so a second spelling of the same 32
        // bytes is refused.
        error = QStringLiteral("not in canonical base64 form");
    }
    if (!error.isEmpty()) {
        m_log->w(QStringLiteral("pair_response carried an invalid pair_key — ignoring"),
                 Json{{"peerId", request.peerId}, {"error", error}});
        return;
    }
    // Everything the task needs is copied, so saving the key can finish after the screen has
    // closed.
    const std::shared_ptr<SyncSessionKeyStore> keys = m_deps.keys;
    const std::shared_ptr<TaggedLogger> log = m_log;
    const QString projectId = request.projectId;
    const QString peerId = request.peerId;
    const QByteArray key = decoded.decoded;
    // A lambda without captures whose inputs are parameters: the closure is a temporary that ends
    // with this statement, while the parameters live on in the coroutine frame.
    detach(
        [](std::shared_ptr<SyncSessionKeyStore> store, std::shared_ptr<TaggedLogger> logger, QString project,
           QString peer, QByteArray bytes) -> QCoro::Task<void> {
            try {
                auto saving = store->putKey(project, peer, bytes);
                co_await std::move(saving);
                logger->i(QStringLiteral("Stored pair_key from accepter for direct sync"),
                          Json{{"projectId", project}, {"peerId", peer}});
            } catch (...) {
                logger->w(QStringLiteral("Failed to store pair_key from accepter"),
                          Json{{"projectId", project}, {"peerId", peer}}, LogError(std::current_exception()));
            }
        }(keys, log, projectId, peerId, key),
        QStringLiteral("paired devices: pair key"));
}

QCoro::Task<void> SyncedDevicesCubit::pairAfterAcceptance(QString peerId, QString projectId, QString peerName) {
    const QPointer<SyncedDevicesCubit> guard(this);
    try {
        // Uses the project of the request, which is the one the peer agreed to, and not
        // necessarily the one active on this screen.
        auto pairing = pairDevice(peerId, projectId);
        co_await std::move(pairing);
    } catch (...) {
        if (!guard) {
            co_return;
        }
        m_log->w(QStringLiteral("Pairing after an accepted pair_request failed — local pin not set"),
                 Json{{"peerId", peerId}, {"projectId", projectId}}, LogError(std::current_exception()));
        // The peer has accepted but no pin was stored here, so the user sees the request as
        // failed, with a reason of its own to tell it from a refusal by the peer.
        notify(PairRequestRejectedNotification{peerName, QString::fromLatin1(kSyncedDevicesLocalPinFailed)});
    }
}

QCoro::Task<void> SyncedDevicesCubit::onPairRevoked(PairRevokedEvent event) {
    if (!state().isLoaded()) {
        co_return;
    }
    // A revocation without a project is taken to concern the project of this screen, or the global
    // pin if the screen has none.
    const std::optional<QString> project = event.projectId.isEmpty() ? m_projectId : std::optional(event.projectId);
    const std::optional<QString> pinned =
        project ? m_deps.pins->getPinnedDeviceIdForProject(*project) : m_deps.pins->getPinnedDeviceId();
    // An empty pin differs from any device id, so an already cleared store enters this branch as
    // well.
    if (pinned != event.fromDeviceId) {
        // The application-wide pair-request listener hears the same revocation and may have unpinned
        // before this holder looked: the store no longer names the peer, but this holder still shows it
        // paired. Show what the store holds, and tell the screen as an unpairing here would.
        if (const SyncedDevicesLoaded* loaded = state().loaded();
            loaded != nullptr && project == m_projectId && loaded->pairedDeviceId == event.fromDeviceId) {
            m_log->i(QStringLiteral("pair_revoked already applied to the store — showing the stored pairing"),
                     Json{{"fromDeviceId", event.fromDeviceId},
                          {"localPaired", syncedDevicesText(pinned)},
                          {"projectId", event.projectId}});
            LoadedChanges changes;
            // The store may hold nothing, which clears the pairing, or already another peer, which
            // is then shown. No operation runs, since the store needs no change.
            changes.pairedDeviceId = pinned;
            changes.clearPairedDevice = !pinned.has_value();
            updateLoaded(changes);
            notify(PairRevokedByPeerNotification{peerNameOf(event.fromDeviceId)});
            co_return;
        }
        m_log->d(QStringLiteral("Ignoring pair_revoked from non-paired peer"),
                 Json{{"fromDeviceId", event.fromDeviceId},
                      {"localPaired", syncedDevicesText(pinned)},
                      {"reason", event.reason}});
        co_return;
    }
    m_log->i(QStringLiteral("pair_revoked received from paired peer — clearing local pin"),
             Json{{"fromDeviceId", event.fromDeviceId}, {"reason", event.reason}, {"projectId", event.projectId}});
    const QPointer<SyncedDevicesCubit> guard(this);
    try {
        // The peer ended the pairing itself: no pin change goes back to it.
        auto unpairing = m_deps.operations->performAutoUnpair(project, true);
        co_await std::move(unpairing);
    } catch (...) {
        if (guard) {
            m_log->w(QStringLiteral("Unpairing after pair_revoked failed"), Json{{"fromDeviceId", event.fromDeviceId}},
                     LogError(std::current_exception()));
        }
        // The pin could not be removed, so the pairing stays on screen and no notification claims
        // that it ended.
        co_return;
    }
    if (!guard) {
        co_return;
    }
    const QString name = peerNameOf(event.fromDeviceId);
    if (const SyncedDevicesLoaded* loaded = state().loaded()) {
        LoadedChanges changes;
        changes.peers = loaded->peers;
        changes.clearPairedDevice = true;
        changes.localDeviceId = loaded->localDeviceId;
        emitLoaded(changes);
    }
    notify(PairRevokedByPeerNotification{name});
}

// ---------------------------------------------------------------------------------------------------
// Peers' pin changes

QList<Peer> SyncedDevicesCubit::applyPinChange(const QList<Peer>& peers, const PinChangedEvent& event,
                                               const std::optional<QString>& localDeviceId) const {
    QList<Peer> result;
    result.reserve(peers.size());
    for (const Peer& peer : peers) {
        // Peers other than the sender are copied unchanged and in order. If the sender is not in
        // the list, the result equals the input.
        if (peer.id.value() != event.peerId) {
            result.append(peer);
            continue;
        }
        // Read in the scope of the event, global or project, and used just to decide whether there
        // is a change worth logging.
        const std::optional<QString> old =
            event.projectId ? peer.remotePinnedForProject(*event.projectId) : peer.remotePinnedDeviceId;
        if (old != event.newPinnedDeviceId) {
            m_log->d(QStringLiteral("[STATUS-INPUT] remotePinnedDeviceId changed for peer"),
                     Json{{"peerId", event.peerId},
                          {"peerName", peer.peerName},
                          {"old", syncedDevicesText(old)},
                          {"new", syncedDevicesText(event.newPinnedDeviceId)},
                          {"projectId", syncedDevicesText(event.projectId)},
                          {"localDeviceId", syncedDevicesText(localDeviceId)}});
        }
        Peer changed = peer;
        if (!event.projectId) {
            changed.remotePinnedDeviceId = event.newPinnedDeviceId;
        } else {
            // A peer without a map gets an empty one to start from, so after this it counts as
            // reporting pins by project.
            ProjectPins pins = peer.remotePinnedDevicesByProject.value_or(ProjectPins());
            QMap<QString, bool> confirmed = peer.remotePinConfirmedNullByProject.value_or(QMap<QString, bool>());
            // Keeps the two maps exclusive for a project. A pin X for p1 stores p1→X and removes
            // p1's confirmation; an unpin removes p1→X and stores p1→true, which tells a known
            // absence of a pin from one never reported.
            if (event.newPinnedDeviceId) {
                pins.insert(*event.projectId, *event.newPinnedDeviceId);
                confirmed.remove(*event.projectId);
            } else {
                pins.remove(*event.projectId);
                confirmed.insert(*event.projectId, true);
            }
            changed.remotePinnedDevicesByProject = pins;
            changed.remotePinConfirmedNullByProject = confirmed;
        }
        result.append(changed);
    }
    return result;
}

void SyncedDevicesCubit::schedulePinEmission(QList<Peer> peers) {
    // Replaces a list that is still waiting, so callers build on the waiting list where there is
    // one. If A and B change within one interval, B's list already contains A's change and one
    // emission shows both.
    m_pendingPinPeers = std::move(peers);
    m_pinTimer = m_deps.scheduler->singleShot(kPinCoalesce, [this] { flushPinEmission(); });
}

void SyncedDevicesCubit::dropPendingPinEmission() {
    // Timer and list go together: a list left behind would serve as the base of the next pin
    // change although newer peers have been shown since.
    m_pinTimer.cancel();
    m_pendingPinPeers.reset();
}

void SyncedDevicesCubit::flushPinEmission() {
    // Moved out and then reset, because a moved-from optional would still look filled to the next
    // pin change.
    std::optional<QList<Peer>> peers = std::move(m_pendingPinPeers);
    m_pendingPinPeers.reset();
    const SyncedDevicesLoaded* loaded = state().loaded();
    if (!peers || loaded == nullptr) {
        return;
    }
    LoadedChanges changes;
    changes.peers = *peers;
    changes.pairedDeviceId = currentPin();
    changes.localDeviceId = announcedLocalDeviceId();
    // An announcement can be missing for a while; the id shown so far is then kept.
    if (!changes.localDeviceId) {
        changes.localDeviceId = loaded->localDeviceId;
    }
    changes.isAutoSyncEnabled = loaded->isAutoSyncEnabled;
    emitLoaded(changes);
}

// Unpairs after a peer's pin change made the pairing one-sided, then shows the peers without the pairing.
QCoro::Task<void> SyncedDevicesCubit::autoUnpairAfterPinChange(QString peerId, std::optional<QString> project,
                                                               bool peerAlreadyKnows, QList<Peer> peers,
                                                               std::optional<QString> localId, bool autoSyncEnabled) {
    const QPointer<SyncedDevicesCubit> guard(this);
    m_detector.resetMismatchTracking();
    // Set before the wait, so further pin changes that arrive during the unpairing are throttled
    // instead of starting a second one. The user's own operations meet the same limit.
    m_timing.lastOperationAt = m_deps.wallClock->now();
    try {
        // The flag becomes skipBroadcast: true when the peer itself ended the pairing, false when
        // this device concluded it and others still have to hear.
        auto unpairing = m_deps.operations->performAutoUnpair(project, peerAlreadyKnows);
        co_await std::move(unpairing);
    } catch (...) {
        if (guard) {
            m_log->w(QStringLiteral("Automatic unpairing after pin_changed failed"), Json{{"peerId", peerId}},
                     LogError(std::current_exception()));
        }
        co_return;
    }
    if (!guard) {
        co_return;
    }
    // Done after the wait, since another event may have scheduled an emission meanwhile, and its
    // list would replace the one shown here.
    dropPendingPinEmission();
    LoadedChanges changes;
    changes.peers = std::move(peers);
    changes.clearPairedDevice = true;
    changes.localDeviceId = std::move(localId);
    changes.isAutoSyncEnabled = autoSyncEnabled;
    emitLoaded(changes);
}

QCoro::Task<void> SyncedDevicesCubit::onPinChanged(PinChangedEvent event) {
    const SyncedDevicesLoaded* loadedNow = state().loaded();
    if (loadedNow == nullptr) {
        co_return;
    }
    // A full copy, because the emissions and waits below can replace the state that the pointer
    // refers to.
    const SyncedDevicesLoaded current = *loadedNow;
    if (event.fromOldBuild && !m_reportedOldBuildPeers.contains(event.peerId)) {
        // Remembered for the life of this cubit, so a peer on an old build causes one notification
        // and not one with each message.
        m_reportedOldBuildPeers.insert(event.peerId);
        notify(PeerOnOldBuildNotification{peerNameOf(event.peerId)});
    }
    if (m_stashedDiscovery) {
        m_log->d(QStringLiteral("[BUG-35-FIX] Clearing stashed discovery state during pin_changed"),
                 Json{{"peerId", event.peerId},
                      {"newPin", syncedDevicesText(event.newPinnedDeviceId)},
                      {"hasPendingDiscovery", true}});
    }
    m_discoveryTimer.cancel();
    // The stashed discovery predates this event, and showing it later would bring the peer's
    // former pin back. The refresh below asks for a current view instead.
    m_stashedDiscovery.reset();
    detach(m_deps.discoveryRepository->refreshPeerDiscovery(), QStringLiteral("paired devices: peer refresh"));

    // For an event that names a project the strict lookup is used, so that a pin standing for some
    // other project cannot make this peer look paired.
    const std::optional<QString> localPin =
        event.projectId ? strictPinForProject(*m_deps.pins, *event.projectId) : currentPin();
    std::optional<QString> localId = announcedLocalDeviceId();
    if (!localId) {
        localId = current.localDeviceId;
    }
    const std::optional<QString> unpairProject = event.projectId ? event.projectId : m_projectId;

    if (event.newPinnedDeviceId && event.newPinnedDeviceId == localId && localPin && *localPin != event.peerId) {
        // Pairing needs the user's consent on this device; the peer's pin is only shown.
        m_log->d(QStringLiteral("Ignoring pin-back hint — pairing requires explicit user action"),
                 Json{{"fromPeerId", event.peerId}, {"currentPairedId", *localPin}});
    }

    const QPointer<SyncedDevicesCubit> guard(this);
    // Needs the event's own flag, this peer as the local pin, and a peer that now pins nobody or a
    // device other than this one. With local id L and pin P, P→nothing and P→X qualify and P→L
    // does not; while the local id is unknown only P→nothing does.
    const bool fastPath = event.shouldAutoUnpair && localPin == event.peerId &&
                          (!event.newPinnedDeviceId || (localId && *event.newPinnedDeviceId != *localId));
    if (fastPath) {
        const std::optional<DateTime> lastPin =
            event.projectId ? m_deps.pins->lastPinnedAtForProject(*event.projectId) : m_deps.pins->lastPinnedAt();
        const std::optional<qint64> lastPinMs =
            lastPin ? std::optional<qint64>(lastPin->millisecondsSinceEpoch()) : std::nullopt;
        // Guards against a message sent before the present pairing and delivered late. The
        // tolerance allows for clocks that differ slightly; without a stored pin time the test is
        // passed over.
        if (lastPinMs && event.ts < *lastPinMs - kPinChangeTsToleranceMs) {
            m_log->i(QStringLiteral("Ignoring stale pin_changed — paired more recently (ts guard)"),
                     Json{{"eventTs", event.ts},
                          {"lastPinnedAtMs", *lastPinMs},
                          {"deltaSec", static_cast<double>(*lastPinMs - event.ts) / 1000.0},
                          {"peerId", event.peerId},
                          {"peerNewPin", syncedDevicesText(event.newPinnedDeviceId)}});
        } else if (isWithinPairCooldown()) {
            // An unpin that arrives right after pairing here may still describe the situation
            // before it, and acting on it would undo the user's choice.
            m_log->i(QStringLiteral("Ignoring pin_changed — within post-pair cooldown (BUG-6)"),
                     Json{{"elapsedSincePairMs", *elapsedMsSince(m_timing.lastPairAt)},
                          {"cooldownMs", kPairCooldownUs / 1000},
                          {"peerId", event.peerId},
                          {"peerNewPin", syncedDevicesText(event.newPinnedDeviceId)}});
        } else if (isWithinOperationRateLimit()) {
            m_log->d(QStringLiteral("Auto-unpair throttled (fast path) — too soon after last operation"),
                     Json{{"peerId", event.peerId}, {"elapsedMs", *elapsedMsSince(m_timing.lastOperationAt)}});
        } else {
            // The changed list goes along with the unpairing, so the peer's new pin and the lost
            // pairing appear in one emission.
            const QList<Peer> peers = applyPinChange(current.peers, event, localId);
            m_log->i(QStringLiteral("Auto-unpaired via WS event (fast path)"),
                     Json{{"peerId", event.peerId},
                          {"peerNewPin", syncedDevicesText(event.newPinnedDeviceId)},
                          {"localDeviceId", syncedDevicesText(localId)},
                          {"reason", event.newPinnedDeviceId ? "peer_switched" : "peer_unpinned"}});
            // The peer already knows: no pin change is sent back.
            auto unpairing =
                autoUnpairAfterPinChange(event.peerId, unpairProject, true, peers, localId, current.isAutoSyncEnabled);
            co_await std::move(unpairing);
            co_return;
        }
        // Reached when one of the three tests above refused the unpairing: the peer's new pin is
        // still shown, while the local pin stays.
        schedulePinEmission(applyPinChange(m_pendingPinPeers.value_or(current.peers), event, localId));
        co_return;
    }

    const QList<Peer> peers = applyPinChange(m_pendingPinPeers.value_or(current.peers), event, localId);
    // For events that do not qualify for the short way, the detector judges the whole picture with
    // the change already applied, in the same way as for discovery updates.
    if (m_detector.shouldAutoUnpair(localId, localPin, peers, unpairProject)) {
        if (isWithinOperationRateLimit()) {
            m_log->d(QStringLiteral("Auto-unpair throttled (peerDrop path) — too soon after last operation"),
                     Json{{"peerId", event.peerId}, {"elapsedMs", *elapsedMsSince(m_timing.lastOperationAt)}});
        } else {
            m_log->i(QStringLiteral("Auto-unpaired by peer drop"),
                     Json{{"peerId", event.peerId},
                          {"peerNewPin", syncedDevicesText(event.newPinnedDeviceId)},
                          {"localDeviceId", syncedDevicesText(localId)},
                          {"reason", "peerDrop"}});
            auto unpairing =
                autoUnpairAfterPinChange(event.peerId, unpairProject, false, peers, localId, current.isAutoSyncEnabled);
            co_await std::move(unpairing);
            co_return;
        }
    }
    // Also reached after a throttled unpairing, so the changed pin becomes visible even though no
    // action followed.
    schedulePinEmission(peers);
}

// ---------------------------------------------------------------------------------------------------
// Diagnostics and close

void SyncedDevicesCubit::logSnapshot(const SyncedDevicesLoaded& next) {
    QStringList names;
    for (const Peer& peer : next.peers) {
        names.append(peer.peerName);
    }
    // Built from the names in their order, so a new, missing, renamed or moved peer counts as a
    // change, while a changed status does not; logTransitions reports those.
    const QString signature = names.join(QLatin1Char('|'));
    const DateTime now = m_deps.wallClock->now();
    // An unchanged list is logged again after a minute at the earliest, a changed one immediately.
    if (m_lastSnapshotSignature == signature && m_lastSnapshotAt &&
        now.difference(*m_lastSnapshotAt).count() < kSyncedDevicesLogRepeatUs) {
        return;
    }
    m_lastSnapshotSignature = signature;
    m_lastSnapshotAt = now;
    const auto shown = next.peers.size();
    QString message = QStringLiteral("Synced devices: %1").arg(shown);
    // The second number appears only when peers were filtered out: 3 shown out of 5 reads "3 of
    // 5", and the reasons follow under "hidden".
    if (shown != m_rawPeerCount) {
        message += QStringLiteral(" of %1").arg(m_rawPeerCount);
    }
    Json data = Json::object();
    int position = 0;
    for (const Peer& peer : next.peers) {
        QStringList parts;
        parts.append(peer.peerName + QStringLiteral(" — ") + next.statusLabel(peer));
        parts.append(syncedDevicesEnumName(toString(peer.lastEvidenceSource)));
        if (peer.networkQuality) {
            // Two decimals, so 0.856 is written as "q 0.86".
            parts.append(QStringLiteral("q ") + QString::number(*peer.networkQuality, 'f', 2));
        }
        // Microseconds to whole seconds, rounded down: 12,900,000 is logged as 12.
        parts.append(QStringLiteral("seen %1s ago").arg(now.difference(peer.lastSeen).count() / 1000000));
        if (peer.probeUnreachable) {
            parts.append(QStringLiteral("probeUnreachable"));
        }
        if (peer.status == PeerStatus::syncing) {
            parts.append(QStringLiteral("syncing"));
        }
        if (peer.announcementEpoch) {
            parts.append(QStringLiteral("epoch %1").arg(*peer.announcementEpoch));
        }
        parts.append(peerPseudonym(peer.id.value()));
        // Numbered from dev1 by position in the list, so the same number can mean another device
        // in the next snapshot; the pseudonym before it identifies the peer.
        data[QStringLiteral("dev%1").arg(++position).toStdString()] = parts.join(QStringLiteral(" | "));
    }
    if (!m_hiddenReasons.isEmpty()) {
        data["hidden"] = m_hiddenReasons.join(QStringLiteral("; "));
    }
    data["activeProject"] = projectPseudonym(m_projectId);
    m_log->i(message, data);
}

void SyncedDevicesCubit::logTransitions(const SyncedDevicesLoaded* previous, const SyncedDevicesLoaded& next) {
    // There is nothing to compare with at the first loaded state, so it is logged whole, with the
    // diagnostics of each peer.
    if (previous == nullptr) {
        Json peers = Json::array();
        for (const Peer& peer : next.peers) {
            peers.push_back(syncedDevicesPeerDiagnostics(next, peer));
        }
        m_log->i(QStringLiteral("[STATUS-EMIT] initial loaded state"),
                 Json{{"localDeviceId", syncedDevicesText(next.localDeviceId)},
                      {"pairedDeviceId", syncedDevicesText(next.pairedDeviceId)},
                      {"pendingDeviceId", syncedDevicesText(next.pendingDeviceId)},
                      {"isAutoSyncEnabled", next.isAutoSyncEnabled},
                      {"peers", peers}});
        return;
    }
    const auto fieldChange = [this](const char* message, const std::optional<QString>& old,
                                    const std::optional<QString>& now) {
        // Compares the optionals themselves, so going from none to a value and back is logged too,
        // with null on the empty side.
        if (old != now) {
            m_log->i(QString::fromLatin1(message),
                     Json{{"old", syncedDevicesText(old)}, {"new", syncedDevicesText(now)}});
        }
    };
    fieldChange("[STATUS-EMIT] pairedDeviceId changed", previous->pairedDeviceId, next.pairedDeviceId);
    fieldChange("[STATUS-EMIT] pendingDeviceId changed", previous->pendingDeviceId, next.pendingDeviceId);
    fieldChange("[STATUS-EMIT] localDeviceId changed", previous->localDeviceId, next.localDeviceId);
    if (previous->isAutoSyncEnabled != next.isAutoSyncEnabled) {
        m_log->i(QStringLiteral("[STATUS-EMIT] autoSync toggled"),
                 Json{{"old", previous->isAutoSyncEnabled}, {"new", next.isAutoSyncEnabled}});
    }
    // Holds pointers into the previous state's list, which is valid because the caller emits only
    // after this method has returned.
    QHash<QString, const Peer*> before;
    for (const Peer& peer : previous->peers) {
        before.insert(peer.id.value(), &peer);
    }
    QSet<QString> seen;
    for (const Peer& peer : next.peers) {
        const QString id = peer.id.value();
        seen.insert(id);
        const Peer* old = before.value(id, nullptr);
        if (old == nullptr) {
            m_log->i(QStringLiteral("[STATUS-EMIT] peer appeared"), syncedDevicesPeerDiagnostics(next, peer));
            continue;
        }
        const QString oldLabel = previous->statusLabel(*old);
        const QString newLabel = next.statusLabel(peer);
        // Only a different label is logged; a new last-seen time or quality value passes silently,
        // which keeps the log readable during discovery.
        if (oldLabel != newLabel) {
            Json keys = Json::array();
            const Json inputs = syncedDevicesPeerDiagnostics(next, peer);
            for (const auto& item : inputs.items()) {
                keys.push_back(item.key());
            }
            m_log->i(QStringLiteral("[STATUS-EMIT] peer status changed"),
                     Json{{"old", oldLabel},
                          {"new", newLabel},
                          {"prevInputs", syncedDevicesPeerDiagnostics(*previous, *old)},
                          {"keys", keys}});
        }
    }
    // A second pass finds what the first cannot: with A, B before and B, C now, the first reports
    // C as new and compares B, and this one reports A as gone.
    for (const Peer& peer : previous->peers) {
        if (!seen.contains(peer.id.value())) {
            m_log->i(QStringLiteral("[STATUS-EMIT] peer disappeared"),
                     Json{{"peerId", peer.id.value()},
                          {"peerName", peer.peerName},
                          {"lastStatus", previous->statusLabel(peer)}});
        }
    }
}

QCoro::Task<void> SyncedDevicesCubit::close() {
    // Makes a second call harmless, so the telemetry notes the closing once.
    if (isClosed()) {
        co_return;
    }
    m_log->d(QStringLiteral("SyncedDevicesCubit closed"), Json{{"state", state().typeName()}});
    // Subscriptions are cancelled before the timers, so no event can start a timer again after it
    // was stopped.
    m_permissionSubscription.cancel();
    m_deps.gateTelemetry->noteSurfaceClosed(QString::fromLatin1(kSurface));
    m_discoverySubscription.cancel();
    m_pinSubscription.cancel();
    m_revokedSubscription.cancel();
    m_responseSubscription.cancel();
    m_discoveryTimer.cancel();
    dropPendingPinEmission();
    m_pendingWatchdog.cancel();
    m_stashedDiscovery.reset();
    for (const PendingOutgoingPairRequest& request : std::as_const(m_pendingRequests)) {
        request.timeoutTimer->cancel();
    }
    // Emptying the table also ends a request whose sending is still awaited: requestPair finds its
    // id missing afterwards and returns without a notification.
    m_pendingRequests.clear();
    m_notifications.close();
    // Comes last, after the sources and the notification stream are shut. From then on isClosed()
    // stops coroutines that are still waiting from emitting a state or a notification.
    CubitBase::close();
    co_return;
}

} // namespace tovrin
