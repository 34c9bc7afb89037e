/*
 * Tells other devices that this device's pin changed, by a broadcast to connected clients and by
 * direct sends to the new and the previous pinned device. Requests gather in one slot per project
 * until a timer calls drainFlush; runFlushes then sends the slots one after another through
 * flushBroadcast. What could not be delivered waits in m_deliveries, drained by a periodic timer
 * or as soon as a waiting target reappears among the peers. A client that connects gets snapshots
 * of the current pins. The object must be owned by a shared_ptr, since flushes, redelivery and
 * snapshots start only from weak_from_this.
 */
#include "features/changelog_sync/data/services/sync_pin_changed_broadcaster_impl.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/discovery/pin_signal_link.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pin_changed_outgoing_sender.h"
#include "core/domain/services/sync/pinned_device_id_provider.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "core/util/uncaught_error.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

namespace tovrin {

namespace {

// Stands for an absent id in dedup keys, so that an absent id and an empty one give different
// keys.
const QString kPinAbsentId = QStringLiteral("∅");

// Logs an absent id as an explicit null, so the field is always there.
Json pinIdOrNull(const std::optional<QString>& id) {
    return id ? Json(*id) : Json(nullptr);
}

// One key per target, state and project: the same state sent to the same target moments ago is not sent
// again, but the pin of another project is another state.
QString pinDedupKey(const QString& targetId, const std::optional<QString>& newId,
                    const std::optional<QString>& previousId, const std::optional<QString>& projectId) {
    // For target B, new pin B, no previous pin and project P the key is B|B|∅|P. The order of the
    // parts matters: moving a pin from A to B and back again are different states for the same
    // target.
    return targetId + QLatin1Char('|') + newId.value_or(kPinAbsentId) + QLatin1Char('|') +
           previousId.value_or(kPinAbsentId) + QLatin1Char('|') + projectId.value_or(kPinAbsentId);
}

// Whole milliseconds, cut and not rounded; negative when the arguments are given in the wrong
// order.
qint64 pinMillisBetween(const DateTime& later, const DateTime& earlier) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(later.difference(earlier)).count();
}

} // namespace

SyncPinChangedBroadcasterImpl::SyncPinChangedBroadcasterImpl(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_log(m_deps.log ? m_deps.log : AppLogger::sync()) {
    // Comes last because the handlers use m_log and m_deps. weak_from_this is still empty during
    // construction, so the handlers lock it when an event arrives and not here.
    subscribe();
}

SyncPinChangedBroadcasterImpl::~SyncPinChangedBroadcasterImpl() = default;

void SyncPinChangedBroadcasterImpl::subscribe() {
    m_clientConnectedSubscription = m_deps.link->clientConnected().listen(
        [this](const QString& clientId) {
            // The snapshot task waits before it sends, so it holds a shared_ptr to keep this
            // object alive until it ends. Without an owner no snapshot is started.
            if (std::shared_ptr<SyncPinChangedBroadcasterImpl> self = weak_from_this().lock()) {
                detach(sendSnapshots(std::move(self), clientId), QStringLiteral("pin_changed snapshot"));
            }
        },
        [this](std::exception_ptr error) {
            m_log->w(QStringLiteral("clientConnected stream error"), Json{{"error", describeException(error)}});
        });
    m_peersSubscription = m_deps.peers->peersStream().listen(
        [this](const QList<Peer>& peers) { onPeersChanged(peers); },
        [this](std::exception_ptr error) {
            m_log->w(QStringLiteral("peersStream error"), Json{{"error", describeException(error)}});
        });
}

// Widens the port to the type of the message field; no port stays nullopt.
std::optional<qint64> SyncPinChangedBroadcasterImpl::serverPort() const {
    const std::optional<int> port = m_deps.link->serverPort();
    return port ? std::optional<qint64>(*port) : std::nullopt;
}

// Returns -1 when nothing is queued for the pair, which differs from 0, a queued message not yet
// retried.
int SyncPinChangedBroadcasterImpl::redeliveryAttemptsFor(const QString& targetId,
                                                         const std::optional<QString>& projectId) const {
    for (const PendingDelivery& delivery : m_deliveries) {
        if (delivery.targetId == targetId && delivery.projectId == projectId) {
            return delivery.attempts;
        }
    }
    return -1;
}

// ---- coalescing and flushing ----

QCoro::Task<void> SyncPinChangedBroadcasterImpl::broadcastPinChanged(std::optional<QString> newPinnedDeviceId,
                                                                     std::optional<QString> projectId,
                                                                     std::optional<QString> previousPinnedDeviceId,
                                                                     bool bypassDedup) {
    // Merges the request into its project's slot, so that several quick changes of one project go
    // out as one message. Projects do not merge with each other, and the absent project used for
    // the global pin has a slot of its own.
    PendingSlot* slot = nullptr;
    for (PendingSlot& pending : m_pending) {
        if (pending.projectId == projectId) {
            slot = &pending;
        }
    }
    if (slot == nullptr) {
        m_pending.append(PendingSlot{projectId, std::nullopt, std::nullopt, false, Completer<void>()});
        // The pointer is taken after the append, because growing the list may move its elements.
        slot = &m_pending.last();
    }
    // The latest new pin wins, and nullopt is a real value here, meaning unpinned. The previous
    // pin is replaced only by a request that names one: A to B, followed by a request for C
    // without a previous pin, is sent as new C, previous A.
    slot->newPinnedDeviceId = std::move(newPinnedDeviceId);
    if (previousPinnedDeviceId) {
        slot->previousPinnedDeviceId = std::move(previousPinnedDeviceId);
    }
    if (bypassDedup) {
        // Stays set once a merged request asked for it; a later request without the flag does not
        // take it back.
        slot->bypassDedup = true;
    }
    // Read only by the log line in drainFlush that reports a deferred flush.
    m_lastRequestedProject = projectId;
    // A copy shares the completion: the slot may be flushed and gone before the caller waits.
    const Completer<void> done = slot->done;
    // A timer that fires after the slots were taken does no harm, since drainFlush returns when
    // nothing is pending.
    m_coalesceTimer = m_deps.scheduler->singleShot(kCoalesceDelay, [this] { drainFlush(); });
    // Completes when this slot's flush has ended, whether or not the message reached anyone;
    // failures are logged and not passed to the caller.
    return done.future();
}

// Hands all pending slots to one runFlushes task. Only one such task runs at a time, so slots go
// out in order.
void SyncPinChangedBroadcasterImpl::drainFlush() {
    if (m_pending.isEmpty()) {
        return;
    }
    // The slots stay in m_pending, where further requests can still merge into them; runFlushes
    // calls back here once the current flush is done.
    if (m_flushInFlight) {
        // For the log line only: the slot of the latest request, or the last in the list if that
        // project has none pending.
        const PendingSlot* latest = &m_pending.last();
        for (const PendingSlot& pending : m_pending) {
            if (pending.projectId == m_lastRequestedProject) {
                latest = &pending;
            }
        }
        m_log->d(QStringLiteral("pin_changed: flush in-flight, deferring next snapshot"),
                 Json{{"pendingNewPinnedDeviceId", pinIdOrNull(latest->newPinnedDeviceId)},
                      {"pendingPreviousPinnedDeviceId", pinIdOrNull(latest->previousPinnedDeviceId)}});
        return;
    }
    std::shared_ptr<SyncPinChangedBroadcasterImpl> self = weak_from_this().lock();
    if (!self) {
        return;
    }
    // Set before the task is created, since a QCoro task starts running at once: one that finishes
    // without suspending would clear the flag first, and setting it afterwards would block later
    // flushes.
    m_flushInFlight = true;
    QList<PendingSlot> taken = std::move(m_pending);
    // A moved-from list has no promised content, so it is emptied explicitly before new requests
    // arrive.
    m_pending.clear();
    detach(runFlushes(std::move(self), std::move(taken)), QStringLiteral("pin_changed flush"));
}

// Takes the shared_ptr and the slots by value, so both live in the coroutine frame across every
// suspension. A slot that fails is logged and does not stop the ones after it.
QCoro::Task<void> SyncPinChangedBroadcasterImpl::runFlushes(std::shared_ptr<SyncPinChangedBroadcasterImpl> self,
                                                            QList<PendingSlot> slots) {
    for (PendingSlot& slot : slots) {
        std::exception_ptr failure;
        try {
            co_await self->flushBroadcast(slot);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            self->m_log->e(QStringLiteral("broadcastPinChanged failed"), Json::object(),
                           LogError(failure, currentStackTrace()));
        }
        // Runs after a failure as well, otherwise the callers waiting on this slot would never
        // resume.
        slot.done.complete();
    }
    // Must be cleared before drainFlush runs again, or that call would only defer once more.
    self->m_flushInFlight = false;
    if (!self->m_pending.isEmpty()) {
        std::weak_ptr<SyncPinChangedBroadcasterImpl> weak = self;
        // Slots that arrived during the flush are taken on a later turn of the event loop, without
        // another coalescing delay. The weak pointer keeps the queued callback from extending this
        // object's life.
        postToEventLoop(
            [weak] {
                if (std::shared_ptr<SyncPinChangedBroadcasterImpl> again = weak.lock()) {
                    again->drainFlush();
                }
            },
            QStringLiteral("pin_changed drain"));
    }
}

// Turns a failed republish into a warning, so the detached task itself ends normally.
QCoro::Task<void> SyncPinChangedBroadcasterImpl::republishQuietly() {
    std::exception_ptr failure;
    try {
        co_await m_deps.link->republishNow();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_log->w(QStringLiteral("republishNow failed during pin_changed flush"),
                 Json{{"error", describeException(failure)}});
    }
}

// Sends one slot: first the broadcast to connected clients, then a direct send to each target. A
// direct send that fails or has to wait ends in the redelivery queue with the same message.
QCoro::Task<void> SyncPinChangedBroadcasterImpl::flushBroadcast(PendingSlot slot) {
    // Not awaited, so a slow or failing republish does not hold back the message.
    detach(republishQuietly(), QStringLiteral("pin_changed republish"));

    const QString deviceId = m_deps.identity->getDeviceId().value();
    // Read once, so the envelope time and ts describe the same moment.
    const DateTime sentAt = m_deps.clock->now();
    const qint64 ts = sentAt.millisecondsSinceEpoch();
    // Raised once per slot: the broadcast, the direct sends and later redeliveries of this message
    // carry the same number. Snapshots repeat the current number without raising it.
    const qint64 seq = ++m_seq;
    WsChangelogMessage::PinChangedFields fields;
    fields.deviceId = deviceId;
    fields.wsPort = serverPort();
    fields.newPinnedDeviceId = slot.newPinnedDeviceId;
    fields.previousPinnedDeviceId = slot.previousPinnedDeviceId;
    fields.projectId = slot.projectId;
    fields.ts = ts;
    fields.seq = seq;
    const WsMessage message = WsChangelogMessage::pinChanged(sentAt.toUtc(), fields).envelope();

    // Read once before sending; below, a count above 0 stands for the broadcast having reached
    // someone.
    const int clients = m_deps.link->connectedClientsCount();
    if (clients > 0) {
        co_await m_deps.link->broadcast(message);
        m_log->i(QStringLiteral("Broadcast pin_changed"),
                 Json{{"deviceId", deviceId},
                      {"newPinnedDeviceId", pinIdOrNull(slot.newPinnedDeviceId)},
                      {"previousPinnedDeviceId", pinIdOrNull(slot.previousPinnedDeviceId)},
                      {"ts", ts},
                      {"seq", seq},
                      {"peerCount", clients}});
    }

    // Both ends of the change are told directly, even when the broadcast went out. A to B gives
    // targets B and A, unpinning A gives only A, and B to B gives B once.
    QStringList targets;
    if (slot.newPinnedDeviceId) {
        targets << *slot.newPinnedDeviceId;
    }
    if (slot.previousPinnedDeviceId && slot.previousPinnedDeviceId != slot.newPinnedDeviceId) {
        targets << *slot.previousPinnedDeviceId;
    }
    if (targets.isEmpty()) {
        if (clients == 0) {
            m_log->d(QStringLiteral("pin_changed: no connected peers and no targets, skipping WS"));
        }
        co_return;
    }

    for (const QString& targetId : targets) {
        const QString key = pinDedupKey(targetId, slot.newPinnedDeviceId, slot.previousPinnedDeviceId, slot.projectId);
        const DateTime now = m_deps.clock->now();
        // Finds the last attempt for exactly this state. A change of the new pin, the previous pin
        // or the project makes another key and is not held back.
        const auto last = m_lastAttempt.constFind(key);
        const bool recent = last != m_lastAttempt.constEnd() &&
                            now.difference(*last) < std::chrono::duration_cast<DateTime::Duration>(kDedupWindow);
        if (recent && !slot.bypassDedup) {
            m_log->d(QStringLiteral("pin_changed: outgoing send deduplicated (recent same-state attempt)"),
                     Json{{"targetId", targetId},
                          {"broadcastReached", clients > 0},
                          {"elapsedMs", pinMillisBetween(now, *last)}});
            // A repeat is normally dropped, but with no client connected and nothing queued for
            // the pair the target might never hear of the state, so the message is queued. An
            // entry already waiting is left as it is.
            if (clients == 0 && findDelivery(targetId, slot.projectId) == nullptr) {
                enqueuePendingDelivery(targetId, slot.projectId, message);
            }
            continue;
        }
        // Logged before the insert below, which overwrites the time that last points at and may
        // invalidate the iterator.
        if (recent) {
            m_log->i(QStringLiteral("pin_changed: dedup bypassed for reconciliation re-send"),
                     Json{{"targetId", targetId}, {"previousElapsedMs", pinMillisBetween(now, *last)}});
        }
        // Stored before the outcome is known, so deferred and failed attempts also count for the
        // dedup window; from there on the redelivery queue is in charge of retrying.
        m_lastAttempt.insert(key, now);

        const bool blind = m_deps.link->isBlind();
        const int failures = m_consecutiveFailures.value(targetId, 0);
        // No dial is made while this device is blind or the target has failed kCircuitThreshold
        // times in a row. Deferred messages leave the failure count unchanged, so once the
        // threshold is reached it takes a successful redelivery to clear it.
        if (blind || failures >= kCircuitThreshold) {
            m_log->d(blind ? QStringLiteral("pin_changed: this device is blind — deferring to redelivery queue")
                           : QStringLiteral("pin_changed: circuit open for target — deferring to redelivery queue"),
                     Json{{"targetId", targetId},
                          {"consecutiveFailures", failures},
                          {"threshold", kCircuitThreshold},
                          {"noLocalAddress", m_deps.link->hasNoLocalAddress()}});
            enqueuePendingDelivery(targetId, slot.projectId, message);
            continue;
        }

        QString route;
        QString peerAddress;
        QString routeLine;
        bool delivered = false;
        // Three routes in order: the peer as discovery lists it now, the address remembered from
        // an earlier lookup, and a lookup after a discovery refresh. The refresh is awaited, so it
        // is kept for targets with no known address.
        std::optional<Peer> peer = co_await resolvePeer(targetId);
        if (peer) {
            cacheAddress(targetId, *peer);
            peerAddress = peer->ipAddress + QLatin1Char(':') + QString::number(peer->port);
            delivered = co_await sendToPeerAddresses(*peer, message);
            route = QStringLiteral("live");
            routeLine = QStringLiteral("pin_changed via outgoing WS");
        } else if (const std::optional<CachedAddress> cached = cachedAddress(targetId)) {
            peerAddress = cached->ip + QLatin1Char(':') + QString::number(cached->port);
            delivered = co_await m_deps.sender->send(cached->ip, message, cached->port, kOutgoingAttempts);
            route = QStringLiteral("cached");
            routeLine = QStringLiteral("pin_changed via outgoing WS (cached address)");
        } else {
            co_await refreshDiscoveryBeforeRetry(targetId);
            peer = co_await resolvePeer(targetId);
            if (!peer) {
                m_log->d(QStringLiteral("pin_changed: peer not in discovery, queued for redelivery"),
                         Json{{"targetId", targetId}});
                // Nothing was dialled, so the target's failure count is not raised.
                enqueuePendingDelivery(targetId, slot.projectId, message);
                continue;
            }
            cacheAddress(targetId, *peer);
            peerAddress = peer->ipAddress + QLatin1Char(':') + QString::number(peer->port);
            delivered = co_await sendToPeerAddresses(*peer, message);
            route = QStringLiteral("refreshed");
            routeLine = QStringLiteral("pin_changed via outgoing WS (after discovery refresh)");
        }
        m_log->i(routeLine, Json{{"deviceId", deviceId},
                                 {"newPinnedDeviceId", pinIdOrNull(slot.newPinnedDeviceId)},
                                 {"previousPinnedDeviceId", pinIdOrNull(slot.previousPinnedDeviceId)},
                                 {"targetId", targetId},
                                 {"peerAddress", peerAddress},
                                 {"delivered", delivered},
                                 {"seq", seq}});
        // Success ends the run of failures and removes any older message queued for this target
        // and project, which the one just sent replaces. The failure branch counts up, queues the
        // message and may start a discovery refresh, since the address may be out of date.
        if (delivered) {
            m_consecutiveFailures.remove(targetId);
            removeDelivery(targetId, slot.projectId);
        } else {
            m_consecutiveFailures.insert(targetId, failures + 1);
            enqueuePendingDelivery(targetId, slot.projectId, message);
            probeDiscoveryAfterOutgoingFailure(peerAddress, targetId, route);
        }
    }
}

// ---- peers and addresses ----

QCoro::Task<void> SyncPinChangedBroadcasterImpl::refreshDiscoveryBeforeRetry(QString targetId) {
    // A failed refresh is only logged; the caller looks the target up again either way and works
    // with what discovery knows.
    std::exception_ptr refreshFailure;
    try {
        co_await m_deps.link->refreshPeerDiscovery();
    } catch (...) {
        refreshFailure = std::current_exception();
    }
    if (refreshFailure) {
        m_log->w(QStringLiteral("Failed to refresh discovery before pin_changed outgoing retry"),
                 Json{{"targetId", targetId}}, LogError(refreshFailure));
    }
}

// Gives nullopt when discovery reports a failure, when the target is not listed and when the
// lookup throws. Only the last is logged here, so callers treat all three as an unknown peer.
QCoro::Task<std::optional<Peer>> SyncPinChangedBroadcasterImpl::resolvePeer(QString targetId) {
    std::exception_ptr failure;
    try {
        FailureOr<QList<Peer>> found = co_await m_deps.link->getDiscoveredPeers();
        if (found.isLeft()) {
            co_return std::nullopt;
        }
        for (const Peer& peer : found.right()) {
            if (peer.id.value() == targetId) {
                co_return peer;
            }
        }
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    m_log->w(QStringLiteral("Failed to resolve peer for pin_changed outgoing WS"),
             Json{{"deviceId", targetId}, {"error", describeException(failure)}});
    co_return std::nullopt;
}

// Tries the peer's addresses in the order dialIps gives them, all on the same port, and stops at
// the first that accepts the message. An empty address list gives false.
QCoro::Task<bool> SyncPinChangedBroadcasterImpl::sendToPeerAddresses(Peer peer, WsMessage message) {
    // Returns false without dialling. Callers handle it like a failed send, so it raises the
    // target's failure count in a flush and the entry's attempts in a redelivery.
    if (peer.probeUnreachable || peer.pendingVerification) {
        m_log->d(QStringLiteral("pin_changed send skipped — peer not reachable"),
                 Json{{"peerId", peer.id.value()},
                      {"probeUnreachable", peer.probeUnreachable},
                      {"pendingVerification", peer.pendingVerification}});
        co_return false;
    }
    const QStringList ips = peer.dialIps(m_deps.clock->now());
    for (const QString& ip : ips) {
        const bool sent = co_await m_deps.sender->send(ip, message, peer.port, kOutgoingAttempts);
        if (sent) {
            co_return true;
        }
    }
    co_return false;
}

// Called before the send, so the entry holds the peer's main address and port, whether or not that
// address turns out to work.
void SyncPinChangedBroadcasterImpl::cacheAddress(const QString& targetId, const Peer& peer) {
    // Full: the oldest goes first, even when the target is among those kept.
    if (m_addressCache.size() >= kAddressCacheSize) {
        m_addressCache.removeFirst();
    }
    // An update keeps the entry's place in the list, so age means time since it was first added,
    // not since its last use.
    for (CachedAddress& entry : m_addressCache) {
        if (entry.targetId == targetId) {
            entry.ip = peer.ipAddress;
            entry.port = peer.port;
            return;
        }
    }
    m_addressCache.append(CachedAddress{targetId, peer.ipAddress, peer.port});
}

// Returns a copy, so the caller can hold it across a co_await while the cache changes.
std::optional<SyncPinChangedBroadcasterImpl::CachedAddress>
SyncPinChangedBroadcasterImpl::cachedAddress(const QString& targetId) const {
    for (const CachedAddress& entry : m_addressCache) {
        if (entry.targetId == targetId) {
            return entry;
        }
    }
    return std::nullopt;
}

void SyncPinChangedBroadcasterImpl::probeDiscoveryAfterOutgoingFailure(const QString& peerAddress,
                                                                       const QString& targetId, const QString& route) {
    // The gap is shared by all targets: after one failed send has started a refresh, failures of
    // other targets within kRefreshAfterFailureGap start none.
    const DateTime now = m_deps.clock->now();
    if (m_lastFailureRefresh && now.difference(*m_lastFailureRefresh) <
                                    std::chrono::duration_cast<DateTime::Duration>(kRefreshAfterFailureGap)) {
        return;
    }
    // Set when the refresh starts, so one that fails uses up the gap as well.
    m_lastFailureRefresh = now;
    const Json lineData{{"targetId", targetId}, {"peerAddress", peerAddress}, {"via", route}};
    // The lambda captures nothing and gets everything as by-value parameters. The closure is
    // destroyed at the end of this statement while the coroutine may still run; parameters are
    // copied into its frame, captures would not be.
    detach(
        [](std::shared_ptr<PinSignalLink> link, std::shared_ptr<CategorizedLogger> log,
           Json data) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                co_await link->refreshPeerDiscovery();
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                log->w(QStringLiteral("Discovery refresh after pin_changed failure failed"), data, LogError(failure));
            } else {
                log->d(QStringLiteral("Triggered discovery refresh after pin_changed outgoing failure"), data);
            }
        }(m_deps.link, m_log, lineData),
        QStringLiteral("pin_changed discovery refresh"));
}

// ---- redelivery ----

SyncPinChangedBroadcasterImpl::PendingDelivery*
SyncPinChangedBroadcasterImpl::findDelivery(const QString& targetId, const std::optional<QString>& projectId) {
    // The pointer is good only until m_deliveries changes, so it must not be kept across a
    // co_await; drainOnce looks the entry up again instead.
    for (PendingDelivery& delivery : m_deliveries) {
        if (delivery.targetId == targetId && delivery.projectId == projectId) {
            return &delivery;
        }
    }
    return nullptr;
}

// Does nothing when no entry matches, so callers need not check first.
void SyncPinChangedBroadcasterImpl::removeDelivery(const QString& targetId, const std::optional<QString>& projectId) {
    m_deliveries.removeIf([&](const PendingDelivery& delivery) {
        return delivery.targetId == targetId && delivery.projectId == projectId;
    });
}

void SyncPinChangedBroadcasterImpl::enqueuePendingDelivery(const QString& targetId,
                                                           const std::optional<QString>& projectId,
                                                           const WsMessage& message) {
    // Keeps at most one entry per target and project, so the queue holds the latest state and not
    // a history of changes.
    int attemptsSoFar = 0;
    if (PendingDelivery* existing = findDelivery(targetId, projectId)) {
        // The newest message replaces the older one; its age and attempts stay.
        existing->message = message;
        attemptsSoFar = existing->attempts;
    } else {
        // firstQueuedAt is set only here. Replacing the message later does not restart the time
        // limit that drainOnce applies.
        m_deliveries.append(PendingDelivery{targetId, projectId, message, m_deps.clock->now(), 0});
    }
    m_log->i(QStringLiteral("pin_changed enqueued for deferred redelivery"),
             Json{{"targetId", targetId},
                  {"type", message.type()},
                  {"queueSize", static_cast<qint64>(m_deliveries.size())},
                  {"attemptsSoFar", attemptsSoFar}});
    // One timer serves the whole queue and runs only while there is something to deliver;
    // drainOnce cancels it when the queue is empty. The weak pointer keeps the timer from holding
    // this object alive.
    if (!m_redeliveryTimer.isActive()) {
        std::weak_ptr<SyncPinChangedBroadcasterImpl> weak = weak_from_this();
        m_redeliveryTimer = m_deps.scheduler->periodic(kRedeliveryInterval, [weak] {
            if (std::shared_ptr<SyncPinChangedBroadcasterImpl> self = weak.lock()) {
                detach(drainPendingDeliveries(std::move(self)), QStringLiteral("pin_changed redelivery"));
            }
        });
    }
}

QCoro::Task<void>
SyncPinChangedBroadcasterImpl::drainPendingDeliveries(std::shared_ptr<SyncPinChangedBroadcasterImpl> self) {
    // Only one drain works on the queue at a time. A call that comes in meanwhile leaves a mark
    // and returns, and the running drain makes another pass, so entries queued during the first
    // are not left for the next timer tick.
    if (self->m_drainInFlight) {
        self->m_drainAgain = true;
        co_return;
    }
    for (;;) {
        co_await self->drainOnce();
        if (self->m_drainAgain && !self->m_deliveries.isEmpty()) {
            self->m_drainAgain = false;
            continue;
        }
        // Cleared even when the queue is empty, so an old mark does not cause an extra pass in a
        // later drain.
        self->m_drainAgain = false;
        co_return;
    }
}

// One pass over the queue: drop what is too old or was tried too often, then try each remaining
// entry once.
QCoro::Task<void> SyncPinChangedBroadcasterImpl::drainOnce() {
    if (m_deliveries.isEmpty()) {
        m_redeliveryTimer.cancel();
        co_return;
    }
    // While this device is blind the pass ends before anything is counted or dropped. Entries keep
    // their attempts, but they still age and may expire at the first pass afterwards.
    if (m_deps.link->isBlind()) {
        m_log->d(QStringLiteral("pin_changed redelivery skipped — this device is blind"),
                 Json{{"queueSize", static_cast<qint64>(m_deliveries.size())},
                      {"noLocalAddress", m_deps.link->hasNoLocalAddress()}});
        co_return;
    }
    m_drainInFlight = true;

    const DateTime now = m_deps.clock->now();
    const auto ttl = std::chrono::duration_cast<DateTime::Duration>(kRedeliveryTtl);
    // An entry stays while it has fewer than kMaxRedeliveryAttempts attempts and its age is at
    // most the limit, the limit itself included. When both conditions fail, max_attempts is the
    // reason logged.
    m_deliveries.removeIf([&](const PendingDelivery& delivery) {
        const DateTime::Duration age = now.difference(delivery.firstQueuedAt);
        const bool tooMany = delivery.attempts >= kMaxRedeliveryAttempts;
        if (!tooMany && age <= ttl) {
            return false;
        }
        m_log->w(QStringLiteral("pin_changed dropped from redelivery queue"),
                 Json{{"targetId", delivery.targetId},
                      {"attempts", delivery.attempts},
                      {"ageSeconds", std::chrono::duration_cast<std::chrono::seconds>(age).count()},
                      {"reason", tooMany ? QStringLiteral("max_attempts") : QStringLiteral("ttl")}});
        return true;
    });

    // The loop below suspends, and a flush may add or remove entries meanwhile, so it walks a copy
    // of the keys and looks each entry up when its turn comes.
    QList<std::pair<QString, std::optional<QString>>> keys;
    for (const PendingDelivery& delivery : m_deliveries) {
        keys.append({delivery.targetId, delivery.projectId});
    }
    for (const auto& [targetId, projectId] : keys) {
        const PendingDelivery* entry = findDelivery(targetId, projectId);
        if (entry == nullptr) {
            continue;
        }
        // Copied because entry may dangle after the first co_await. The copy also shows later
        // whether the queued message was replaced during the send.
        const WsMessage message = entry->message;
        bool refreshed = false;
        std::optional<Peer> peer = co_await resolvePeer(targetId);
        // Unlike a flush, which prefers a cached address to a refresh, redelivery refreshes
        // discovery first and uses the cached address only if the peer is still not found.
        if (!peer) {
            co_await refreshDiscoveryBeforeRetry(targetId);
            refreshed = true;
            peer = co_await resolvePeer(targetId);
        }
        QString route;
        QString address;
        bool delivered = false;
        if (peer) {
            cacheAddress(targetId, *peer);
            route = QStringLiteral("resolved");
            address = peer->ipAddress + QLatin1Char(':') + QString::number(peer->port);
            delivered = co_await sendToPeerAddresses(*peer, message);
        } else if (const std::optional<CachedAddress> cached = cachedAddress(targetId)) {
            route = QStringLiteral("cached");
            address = cached->ip + QLatin1Char(':') + QString::number(cached->port);
            delivered = co_await m_deps.sender->send(cached->ip, message, cached->port, kOutgoingAttempts);
        } else {
            // With no address there was no attempt, so the count stays as it is, and an entry
            // whose target remains unknown is dropped by age and not by attempts.
            continue;
        }
        // A flush may have put a newer message in the entry meanwhile: only the one sent is settled.
        PendingDelivery* current = findDelivery(targetId, projectId);
        if (delivered) {
            const int attempts = current != nullptr ? current->attempts : 0;
            // If a flush put a newer message in the entry during the send, the entry stays and the
            // newer one goes out on a later pass.
            if (current != nullptr && current->message == message) {
                removeDelivery(targetId, projectId);
            }
            // The target is reachable again, so flushes may dial it directly from now on.
            m_consecutiveFailures.remove(targetId);
            m_log->i(QStringLiteral("pin_changed redelivery succeeded"),
                     Json{{"targetId", targetId},
                          {"attempts", attempts + 1},
                          {"queueSize", static_cast<qint64>(m_deliveries.size())},
                          {"via", route}});
        } else {
            // The entry may have been removed during the send, in which case there is nothing to
            // count.
            if (current != nullptr) {
                ++current->attempts;
            }
            // A refresh was already made for this target in this pass, so another one is started
            // only when the first lookup had found the peer or, in other words, no refresh was
            // needed.
            if (!refreshed) {
                probeDiscoveryAfterOutgoingFailure(address, targetId, route);
            }
        }
    }

    m_drainInFlight = false;
    if (m_deliveries.isEmpty()) {
        m_redeliveryTimer.cancel();
    }
}

// Starts a drain when a target with a queued message appears that was not in the previous list.
// Only the change from absent to present counts: with B queued, the lists A, then A B, then A B
// again start one drain, at the second list.
void SyncPinChangedBroadcasterImpl::onPeersChanged(const QList<Peer>& peers) {
    QSet<QString> ids;
    for (const Peer& peer : peers) {
        ids.insert(peer.id.value());
    }
    QStringList returning;
    for (const PendingDelivery& delivery : m_deliveries) {
        // A target may have entries for several projects; it is listed once.
        if (ids.contains(delivery.targetId) && !m_lastPeerIds.contains(delivery.targetId) &&
            !returning.contains(delivery.targetId)) {
            returning << delivery.targetId;
        }
    }
    // Stored before the early return, so the next list is compared with this one even when nothing
    // was waiting. ids is moved from here and not used afterwards.
    m_lastPeerIds = std::move(ids);
    if (returning.isEmpty()) {
        return;
    }
    Json targetIds = Json::array();
    for (const QString& id : returning) {
        targetIds.push_back(id);
    }
    m_log->i(QStringLiteral("pin_changed: pending target back in discovery — draining now"),
             Json{{"targetIds", targetIds}, {"queueSize", static_cast<qint64>(m_deliveries.size())}});
    if (std::shared_ptr<SyncPinChangedBroadcasterImpl> self = weak_from_this().lock()) {
        // Drains the whole queue, not only the returning targets. If a drain is already running,
        // this asks it for one more pass.
        detach(drainPendingDeliveries(std::move(self)), QStringLiteral("pin_changed redelivery"));
    }
}

// ---- snapshots for new clients ----

QCoro::Task<void> SyncPinChangedBroadcasterImpl::sendSnapshots(std::shared_ptr<SyncPinChangedBroadcasterImpl> self,
                                                               QString clientId) {
    // The client may leave during the delay, so the connection is checked afterwards and not
    // before. self is held by value and keeps the object, and with it the link reference below,
    // alive through the waits.
    co_await self->m_deps.scheduler->delay(kSnapshotDelay);
    const std::shared_ptr<PinSignalLink>& link = self->m_deps.link;
    if (!link->isClientConnected(clientId)) {
        co_return;
    }
    bool failed = false;
    try {
        const QStringList projects = link->advertisedProjectIds();
        const PinnedDevicesByProject pins = self->m_deps.pins->getAllPinnedDevicesByProject();
        const std::optional<QString> globalPin = self->m_deps.pins->getPinnedDeviceId();
        const QString deviceId = self->m_deps.identity->getDeviceId().value();
        const DateTime now = self->m_deps.clock->now();
        const qint64 ts = now.millisecondsSinceEpoch();
        // A snapshot repeats the current state and is not a new change, so it carries the number
        // of the latest flush without raising m_seq.
        const qint64 seq = self->m_seq;
        if (!link->isClientConnected(clientId)) {
            co_return;
        }
        // One snapshot per advertised project, then the global pin, all with the same version.
        const auto snapshotOf = [&](std::optional<QString> pinned, std::optional<QString> projectId) {
            WsChangelogMessage::PinChangedFields fields;
            fields.deviceId = deviceId;
            fields.wsPort = self->serverPort();
            fields.newPinnedDeviceId = std::move(pinned);
            fields.projectId = std::move(projectId);
            fields.ts = ts;
            fields.seq = seq;
            fields.isSnapshot = true;
            return WsChangelogMessage::pinChanged(now.toUtc(), fields).envelope();
        };
        for (const QString& projectId : projects) {
            // Stays nullopt for a project without a pin. The snapshot is sent all the same, which
            // tells the client that nothing is pinned there.
            std::optional<QString> pinned;
            for (const auto& [pinnedProject, pinnedDevice] : pins) {
                if (pinnedProject == projectId) {
                    pinned = pinnedDevice;
                }
            }
            const WsMessage snapshot = snapshotOf(pinned, projectId);
            co_await link->sendToClient(clientId, snapshot);
        }
        // The absent project marks this one as the global pin, in the same way as in
        // broadcastPinChanged.
        const WsMessage globalSnapshot = snapshotOf(globalPin, std::nullopt);
        co_await link->sendToClient(clientId, globalSnapshot);
        // Reached only when every snapshot was sent; an exception on the way skips the remaining
        // ones and leads to the warning below.
        self->noteSnapshotSent(clientId, static_cast<int>(projects.size()), globalPin);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        self->m_log->w(QStringLiteral("Failed to send pin_changed snapshot on client connect"),
                       Json{{"clientId", clientId}});
    }
}

// Limits the log to one summary per kSnapshotSummaryWindow. The first send is logged at once with
// sends 1; after three more within the window, the next one outside it logs 4.
void SyncPinChangedBroadcasterImpl::noteSnapshotSent(const QString& clientId, int perProjectCount,
                                                     const std::optional<QString>& globalPin) {
    ++m_snapshotSends;
    const DateTime now = m_deps.clock->now();
    if (m_lastSnapshotSummary && now.difference(*m_lastSnapshotSummary) <
                                     std::chrono::duration_cast<DateTime::Duration>(kSnapshotSummaryWindow)) {
        return;
    }
    m_log->d(QStringLiteral("pin_changed snapshots sent to new clients"),
             Json{{"sends", m_snapshotSends},
                  {"windowSeconds", 60},
                  {"lastClientId", clientId},
                  {"perProjectCount", perProjectCount},
                  {"legacyGlobalPin", pinIdOrNull(globalPin)}});
    // The count restarts only when a summary was written, so sends inside the window are carried
    // into the next one.
    m_snapshotSends = 0;
    m_lastSnapshotSummary = now;
}

std::shared_ptr<SyncPinChangedBroadcaster>
createSyncPinChangedBroadcaster(SyncPinChangedBroadcasterImpl::Dependencies dependencies) {
    // make_shared gives the object its owner, without which weak_from_this stays empty and
    // flushes, redelivery and snapshots would not start.
    return std::make_shared<SyncPinChangedBroadcasterImpl>(std::move(dependencies));
}

} // namespace tovrin
