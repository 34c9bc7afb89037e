/*
 * Reduces one evaluation of the listed peers to a single idle state and decides when that state
 * reaches the emit callback. handleResolvedPeers picks the peer to describe, has
 * computeUnsyncedCountModel count with the best rule the peer's data allows, may swap the result
 * for a retained state, and then emits it, debounces it or parks it for
 * emitPendingIdleIfAvailable. Emissions all pass through emitIdleDirect, which records the count
 * and signature that later calls compare against. Callers must report finished syncs through
 * markSyncCompleted and pin changes through resetRetainedIdleCaches, since both steer later
 * evaluations.
 */
#include "features/changelog_sync/presentation/state/sync_idle_state_builder.h"

#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/changelog_sync/presentation/state/sync_cancel_guard.h"

#include <algorithm>

namespace tovrin {

namespace {

const QString kIdleBuilderOwner = QStringLiteral("SyncIdleStateBuilder");
const QString kPathVclockPerOrigin = QStringLiteral("vclock_per_origin");
// Unlike the other paths, which are only logged, this one also steers control: handleResolvedPeers
// compares the model's path with it to enter the prime hold.
const QString kPathAwaitingPrime = QStringLiteral("awaiting_vclock_prime");
const QString kPathVectorClock = QStringLiteral("vector_clock");
const QString kPathMissingPeerCounts = QStringLiteral("missing_peer_counts");
const QString kPathWaitingForData = QStringLiteral("waiting_for_data");
const QString kPathLegacy = QStringLiteral("legacy_count_fallback");
const QString kPathNoPeers = QStringLiteral("no_peers");

// The limits in the header are whole seconds or milliseconds; this brings the second-based ones to
// the unit that DateTime::difference results are compared in.
DateTime::Duration idleBuilderSpan(std::chrono::seconds seconds) {
    return std::chrono::duration_cast<DateTime::Duration>(seconds);
}

Json idleBuilderIso(const std::optional<DateTime>& time) {
    return time ? Json(time->toIso8601String()) : Json(nullptr);
}

// Works for Qt maps, whose iterators offer key() and value(). SyncVclock iterates as pairs, so it
// needs the separate helper below.
template <typename Map>
Json idleBuilderMapJson(const Map& map) {
    Json json = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        json[it.key().toStdString()] = it.value();
    }
    return json;
}

Json idleBuilderStdMapJson(const SyncVclock& map) {
    Json json = Json::object();
    for (const auto& [origin, index] : map) {
        json[origin.toStdString()] = index;
    }
    return json;
}

std::optional<DateTime> idleBuilderPeerLastChange(const Peer& peer) {
    if (!peer.lastChangeAt) {
        return std::nullopt;
    }
    // Announced as epoch milliseconds; shown as local time.
    return DateTime::fromMillisecondsSinceEpoch(*peer.lastChangeAt);
}

} // namespace

SyncIdleStateBuilder::SyncIdleStateBuilder(Inputs inputs) : m_in(std::move(inputs)) {}

SyncIdleStateBuilder::~SyncIdleStateBuilder() {
    dispose();
}

// Joins only the fields whose change is worth a new emission. peerLastChangeAt is left out, so a
// state that differs in that field alone counts as unchanged. A known baseline with 3 new changes,
// a mutual pairing, nothing pending and no sync time gives "1:3:1:0:-1".
QString SyncIdleStateBuilder::idleSignature(const SyncIdle& idle) {
    return QStringList{idle.baselineKnown ? QStringLiteral("1") : QStringLiteral("0"), QString::number(idle.newCount),
                       idle.hasMutualPairing ? QStringLiteral("1") : QStringLiteral("0"),
                       idle.isPairingPending ? QStringLiteral("1") : QStringLiteral("0"),
                       QString::number(idle.lastSyncedAt ? idle.lastSyncedAt->millisecondsSinceEpoch() : -1)}
        .join(QLatin1Char(':'));
}

// Takes the later of the recorded sync and the recorded contact with the peer. When only one is
// stored that one is used, and without a peer id or any record the result is empty.
std::optional<DateTime> SyncIdleStateBuilder::shownLastSyncedAt(const QString& projectId,
                                                                const std::optional<QString>& peerId) const {
    if (!peerId) {
        return std::nullopt;
    }
    const std::optional<DateTime> synced = m_in.pins->getPeerLastSyncedAt(projectId, *peerId);
    const std::optional<DateTime> contact = m_in.pins->getPeerLastContactAt(projectId, *peerId);
    if (synced && contact) {
        return contact->isAfter(*synced) ? contact : synced;
    }
    return synced ? synced : contact;
}

// Runs in a fixed order: choose the peer, count, settle the baseline, log, update the streak and
// the caches, then choose and deliver the state. The caches must be updated before the choice,
// because the retention branches read them.
void SyncIdleStateBuilder::handleResolvedPeers(const Evaluation& evaluation) {
    const QString& project = evaluation.projectId;
    const int eligibleCount = static_cast<int>(evaluation.eligiblePeers.size());
    const Peer* pendingPeer = nullptr;
    // A pending peer matters only when no peer is eligible; an eligible one wins outright. The
    // first pending peer in list order is taken. The pointer refers into the evaluation, so it
    // must not outlive this call.
    if (eligibleCount == 0) {
        for (const Peer& peer : evaluation.peers) {
            const auto decision = evaluation.decisions.constFind(peer.id.value());
            if (decision != evaluation.decisions.constEnd() && decision->pairingPending) {
                pendingPeer = &peer;
                break;
            }
        }
    }
    const bool isPairingPending = pendingPeer != nullptr;
    // Only the first eligible peer is counted, even when several are listed. The emptiness check
    // comes first because front() on an empty list is undefined.
    const Peer* firstEligible = eligibleCount > 0 ? &evaluation.eligiblePeers.front() : nullptr;

    std::optional<DateTime> peerLastChangeAt;
    std::optional<QString> peerId;
    if (firstEligible) {
        peerLastChangeAt = idleBuilderPeerLastChange(*firstEligible);
        peerId = firstEligible->id.value();
    } else if (pendingPeer) {
        peerLastChangeAt = idleBuilderPeerLastChange(*pendingPeer);
        peerId = pendingPeer->id.value();
    } else {
        // With nobody eligible or pending, the pinned id still lets the last sync time be looked
        // up and shown.
        peerId = evaluation.pinnedPeerId;
    }
    const std::optional<DateTime> lastSyncedAt = shownLastSyncedAt(project, peerId);

    qint64 count = 0;
    bool baselineKnown = true;
    std::optional<SyncUnsyncedCountModel> model;
    if (firstEligible) {
        model = computeUnsyncedCountModel(*firstEligible, evaluation, peerLastChangeAt, lastSyncedAt);
        // Leaves before the streak, the caches and the parked state are touched, so an evaluation
        // made while our clock is being read changes none of them.
        if (model->path == kPathAwaitingPrime) {
            holdWhilePriming(evaluation, firstEligible->id.value(), peerLastChangeAt, lastSyncedAt);
            return;
        }
        // A usable count has arrived, so the hold must end here; otherwise its timer could later
        // replace this result with the older count it captured.
        cancelPrimeHold();
        count = model->incoming;
        baselineKnown = model->baselineKnown;
    } else {
        cancelPrimeHold();
    }

    const QString peerDeviceId = peerId.value_or(QString());
    // Right after a sync the peer's fresh figures may not be in yet. Within 60 seconds of the last
    // completion an unknown baseline is treated as known. The rules that report an unknown
    // baseline also return an incoming count of 0, so the state then reads as zero new changes. At
    // 59 seconds this applies, at exactly 60 it does not.
    if (!baselineKnown && m_lastSyncCompletedAt) {
        const auto sinceCompleted = evaluation.now.difference(*m_lastSyncCompletedAt);
        if (sinceCompleted < idleBuilderSpan(kStickyCompletedWindow)) {
            baselineKnown = true;
            ++m_stickyActivations;
            // The logged stickyWindowMs is a literal that mirrors kStickyCompletedWindow; change
            // the two together.
            const Json data{
                {"projectId", project},
                {"peerDeviceId", peerDeviceId},
                {"sinceCompletedMs", std::chrono::duration_cast<std::chrono::milliseconds>(sinceCompleted).count()},
                {"stickyWindowMs", 60000},
                {"underlyingBaseline", model ? model->baselineKnown : true},
                {"activationCount", m_stickyActivations}};
            const QString message = QStringLiteral("D+ baselineKnown forced true by sticky-completed window");
            // The first three activations of this builder are logged at info level and later ones
            // at debug level, so a frequent condition does not flood the log.
            if (m_stickyActivations <= 3) {
                m_in.log->i(message, data);
            } else {
                m_in.log->d(message, data);
            }
        }
    }
    if (!baselineKnown) {
        m_in.log->d(QStringLiteral("D+ waiting for computable peer baseline"),
                    Json{{"projectId", project},
                         {"peerDeviceId", peerDeviceId},
                         {"hasFreshMaxReceived", m_in.counts->maxReceivedFresh()},
                         {"peerSchemaVersion", firstEligible ? firstEligible->peerSchemaVersion : 0}});
    }

    int gateRejectedCount = 0;
    for (const SyncPairingGateDecision& decision : evaluation.decisions) {
        if (!decision.syncNowAllowed) {
            ++gateRejectedCount;
        }
    }
    const QString modelPath = model ? model->path : kPathNoPeers;
    m_in.log->d(QStringLiteral("Unsynced count updated"), Json{{"count", count},
                                                               {"peersWithProject", eligibleCount},
                                                               {"isPairingPending", isPairingPending},
                                                               {"incomingCount", model ? model->incoming : 0},
                                                               {"outgoingCount", model ? model->outgoing : 0},
                                                               {"path", modelPath},
                                                               {"eligiblePeerCount", eligibleCount},
                                                               {"gateRejectedCount", gateRejectedCount}});

    SyncIdle idle;
    idle.newCount = std::max<qint64>(0, count);
    idle.hasMutualPairing = eligibleCount > 0;
    idle.peerLastChangeAt = peerLastChangeAt;
    idle.baselineKnown = baselineKnown;
    idle.lastSyncedAt = lastSyncedAt;
    idle.isPairingPending = isPairingPending;

    // "converged" needs more than a zero count: an eligible peer and a known baseline are required
    // too, so an empty peer list does not pass for being in sync. An unknown baseline is logged
    // here as waiting_for_data, even when the model named a more specific path.
    Json computed{{"projectId", project},
                  {"unsyncedCount", idle.newCount},
                  {"converged", idle.newCount == 0 && eligibleCount > 0 && baselineKnown},
                  {"baselineKnown", baselineKnown},
                  {"hasMutualPairing", idle.hasMutualPairing},
                  {"isPairingPending", isPairingPending},
                  {"pairedId", jsonOrNull(evaluation.pinnedPeerId)},
                  {"eligiblePeerCount", eligibleCount},
                  {"gateRejectedCount", gateRejectedCount},
                  {"path", !baselineKnown ? kPathWaitingForData : (eligibleCount == 0 ? kPathNoPeers : modelPath)},
                  {"peerLastChangeAt", firstEligible
                                           ? jsonOrNull(firstEligible->lastChangeAt)
                                           : (pendingPeer ? jsonOrNull(pendingPeer->lastChangeAt) : Json(nullptr))}};
    if (eligibleCount > 0) {
        computed["peerId"] = peerDeviceId;
    }
    m_in.log->d(QStringLiteral("D+ unsynced state computed"), computed);

    trackNoPeersStreak(evaluation, eligibleCount, gateRejectedCount);

    // Remembers the pending state with its time and gate reason, so that shouldRetainPendingIdle
    // can bridge a short spell in which the peer drops out of the evaluation.
    if (isPairingPending) {
        const auto decision = evaluation.decisions.constFind(pendingPeer->id.value());
        m_pendingCache = PendingCache{idle, evaluation.now,
                                      decision != evaluation.decisions.constEnd()
                                          ? std::optional<SyncPairingGateReason>(decision->reason)
                                          : std::nullopt};
    } else if (!evaluation.pinnedPeerId) {
        // Without a pinned peer there is nothing to bridge. A leftover cache would also block the
        // last good state below, which is used only when no pending cache exists.
        m_pendingCache.reset();
    }

    // Priority is: a state with an eligible peer, then a retained pending state, then a good state
    // less than 60 seconds old, then the fresh one. A pending cache blocks the good state even
    // after its own retention has run out, because it is the newer observation. The good state is
    // reused without looking at the pin, which is why a pin change has to clear it.
    SyncIdle chosen = idle;
    if (eligibleCount > 0) {
        m_lastGoodIdle = idle;
        m_lastGoodAt = evaluation.now;
        m_pendingCache.reset();
    } else if (shouldRetainPendingIdle(evaluation, isPairingPending)) {
        chosen = m_pendingCache->idle;
    } else if (m_lastGoodIdle && m_lastGoodAt && !isPairingPending && !m_pendingCache &&
               evaluation.now.difference(*m_lastGoodAt) < idleBuilderSpan(kLastGoodRetention)) {
        chosen = *m_lastGoodIdle;
    }

    // Asks for a refresh only on the step from not pending to pending. Repeated pending
    // evaluations, including retained ones, do not ask again until a state that is not pending has
    // been chosen.
    if (chosen.isPairingPending && !m_lastPendingFlag && m_in.refreshDiscovery) {
        m_in.refreshDiscovery();
    }
    m_lastPendingFlag = chosen.isPairingPending;

    // A newer state makes the parked one obsolete, so it is dropped before anything is emitted. A
    // forced evaluation skips the debounce and also replaces a finished sync on screen.
    if (!evaluation.completedShowing || evaluation.forced) {
        m_pendingIdle.reset();
        if (evaluation.forced) {
            cancelRisingDebounce();
            m_lastCount = chosen.newCount;
            emitIdleIfChanged(chosen);
        } else {
            emitOrDebounce(chosen);
        }
    } else {
        // Only the newest state is kept while the finished sync is showing; each evaluation
        // overwrites the one before.
        m_pendingIdle = chosen;
    }
}

// Tries three rules in order of precision: per-origin vector clocks, then the peer's highest index
// for the project, then plain record counts. When none can be applied, the result has an unknown
// baseline and zero incoming changes.
SyncUnsyncedCountModel SyncIdleStateBuilder::computeUnsyncedCountModel(const Peer& peer, const Evaluation& evaluation,
                                                                       const std::optional<DateTime>& peerLastChangeAt,
                                                                       const std::optional<DateTime>& lastSyncedAt) {
    const QString& project = evaluation.projectId;
    SyncCountInputs& counts = *m_in.counts;
    // The outgoing count is carried for logging only; the shown number comes from the incoming
    // count. A missing database count is treated as 0.
    const qint64 outgoing = std::max<qint64>(0, counts.dbUnsyncedCount().value_or(0));
    const QString peerDeviceId = peer.id.value();

    QMap<QString, qint64> peerVclock;
    if (peer.localMaxIndexVclock) {
        peerVclock = peer.localMaxIndexVclock->value(project);
    }
    // An empty clock means the peer sent none or has none for this project; both cases fall
    // through to the index and count rules.
    if (!peerVclock.isEmpty()) {
        // Comparing against a clock that is not loaded would make the peer's whole history look
        // new. Priming is requested and the caller is told to hold the shown state; a later
        // evaluation does the actual count.
        if (!counts.isOurVclockPrimed(project)) {
            counts.ensureOurVclockPrimed(project);
            m_in.log->d(QStringLiteral("D+ unsynced computation deferred — our vclock not primed"),
                        Json{{"projectId", project},
                             {"peerDeviceId", peerDeviceId},
                             {"peerVclockOrigins", peerVclock.size()},
                             {"path", kPathAwaitingPrime}});
            return {false, 0, outgoing, kPathAwaitingPrime};
        }
        const SyncVclock ours = counts.ourVclockForProject(project);
        QMap<QString, qint64> acknowledged;
        if (const std::optional<VclockGapRecord> gap = m_in.pins->getVclockGap(project, peerDeviceId);
            gap && !gap->acknowledged.isEmpty()) {
            acknowledged = gap->acknowledged;
        }
        qint64 incoming = 0;
        qint64 ignoredSelfOriginDelta = 0;
        QMap<QString, qint64> originDeltas;
        for (auto it = peerVclock.constBegin(); it != peerVclock.constEnd(); ++it) {
            const auto own = ours.find(it.key());
            // The base is the higher of what we hold and what was acknowledged as a gap, so
            // acknowledged changes are not counted again. With peer {A:10, B:5}, ours {A:7} and
            // acknowledged {B:4}, the deltas are 3 and 1 and incoming is 4. An origin missing on
            // both sides starts from 0.
            const qint64 base = std::max(own != ours.end() ? own->second : 0, acknowledged.value(it.key(), 0));
            const qint64 delta = it.value() - base;
            // Origins where we are level or ahead add nothing. Letting a negative delta through
            // would cancel out real changes from another origin.
            if (delta <= 0) {
                continue;
            }
            // Records this device wrote itself are not news from the peer, whichever of its two
            // ids they carry. They are summed for the log and left out of the count.
            const bool selfOrigin = (evaluation.localDeviceId && it.key() == *evaluation.localDeviceId) ||
                                    (evaluation.ownChangelogDeviceId && it.key() == *evaluation.ownChangelogDeviceId);
            if (selfOrigin) {
                ignoredSelfOriginDelta += delta;
            } else {
                incoming += delta;
                originDeltas.insert(it.key(), delta);
            }
        }
        Json data{{"projectId", project},
                  {"peerDeviceId", peerDeviceId},
                  {"peerVclockOrigins", peerVclock.size()},
                  {"ourVclockOrigins", static_cast<qint64>(ours.size())},
                  {"incomingFromPeer", incoming},
                  {"outgoingToPeer", outgoing},
                  {"displayCount", incoming},
                  {"path", kPathVclockPerOrigin}};
        if (ignoredSelfOriginDelta > 0) {
            data["ignoredSelfOriginDelta"] = ignoredSelfOriginDelta;
        }
        if (!acknowledged.isEmpty()) {
            data["acknowledgedGap"] = idleBuilderMapJson(acknowledged);
        }
        if (incoming > 0) {
            data["originDeltas"] = idleBuilderMapJson(originDeltas);
            data["peerVclock"] = idleBuilderMapJson(peerVclock);
            data["ourVclock"] = idleBuilderStdMapJson(ours);
            m_in.log->i(QStringLiteral("[UNSYNCED] vclock mismatch"), data);
        } else {
            m_in.log->d(QStringLiteral("D+ unsynced computation (vclock)"), data);
        }
        return {true, incoming, outgoing, kPathVclockPerOrigin};
    }

    const bool maxFresh = counts.maxReceivedFresh();
    const qint64 ourMaxFromPeer = counts.maxReceivedFromPeer();
    const bool peerHasLocalMaxForProject = peer.localMaxIndex && peer.localMaxIndex->contains(project);
    const auto logIndexRule = [&](const SyncUnsyncedCountModel& result) {
        m_in.log->d(QStringLiteral("D+ unsynced computation"),
                    Json{{"projectId", project},
                         {"peerDeviceId", peerDeviceId},
                         {"peerChangelogDeviceId", jsonOrNull(peer.changelogDeviceId)},
                         {"peerLocalMaxIdx",
                          peerHasLocalMaxForProject ? Json(peer.localMaxIndex->value(project)) : Json(nullptr)},
                         {"hasLocalMaxIndex", peer.localMaxIndex.has_value()},
                         {"ourMaxFromPeer", ourMaxFromPeer},
                         {"dbUnsyncedCount", jsonOrNull(counts.dbUnsyncedCount())},
                         {"hasFreshDbUnsynced", counts.dbUnsyncedCount().has_value()},
                         {"incomingFromPeer", result.incoming},
                         {"outgoingToPeer", result.outgoing},
                         {"displayCount", result.incoming},
                         {"path", result.path}});
    };
    // The difference is meaningful only if our own maximum is fresh. A peer at index 42 with our
    // maximum from it at 40 gives 2; if we are ahead, the result is clamped to 0.
    if (peerHasLocalMaxForProject && maxFresh) {
        SyncUnsyncedCountModel result{true, std::max<qint64>(0, peer.localMaxIndex->value(project) - ourMaxFromPeer),
                                      outgoing, kPathVectorClock};
        logIndexRule(result);
        return result;
    }
    // Neither rule has its data. The path records which part is absent: with a fresh maximum the
    // peer's counts are missing, otherwise our own figures are still awaited.
    if (!peer.changelogCounts || !peer.changelogCounts->contains(project)) {
        SyncUnsyncedCountModel result{false, 0, outgoing, maxFresh ? kPathMissingPeerCounts : kPathWaitingForData};
        logIndexRule(result);
        return result;
    }
    const qint64 peerCount = peer.changelogCounts->value(project);
    // The count this device advertised is preferred over the local total, and 0 is used when
    // neither is available.
    const qint64 ourCount =
        evaluation.ourAdvertisedCount ? *evaluation.ourAdvertisedCount : counts.localTotal().value_or(0);
    // Totals alone cannot tell whose changes are missing, so the peer must also have changed after
    // the last sync or contact. With no such time recorded, any announced peer change counts as
    // newer; with no announced change the count stays 0.
    const bool hasNewerPeerChange = peerLastChangeAt && (!lastSyncedAt || lastSyncedAt->isBefore(*peerLastChangeAt));
    const qint64 diff = peerCount - ourCount;
    qint64 incoming = 0;
    // If the peer has 12 records and we have 10, the count is 2. If it has 9 and we have 10, the
    // totals cannot give a number, but the peer did change, so 1 signals that something is
    // waiting. Equal totals give 0.
    if (hasNewerPeerChange && diff > 0) {
        incoming = diff;
    } else if (hasNewerPeerChange && diff < 0) {
        incoming = 1;
    }
    m_in.log->d(QStringLiteral("D+ unsynced computation (legacy fallback)"),
                Json{{"projectId", project},
                     {"peerDeviceId", peerDeviceId},
                     {"peerCount", peerCount},
                     {"ourCount", ourCount},
                     {"diff", diff},
                     {"hasNewerPeerChange", hasNewerPeerChange},
                     {"peerHasLocalMaxIndexForProject", peerHasLocalMaxForProject},
                     {"hasFreshMaxReceivedFromPeer", maxFresh},
                     {"ourMaxFromPeer", ourMaxFromPeer},
                     {"incomingFromPeer", incoming},
                     {"outgoingToPeer", outgoing},
                     {"displayCount", incoming},
                     {"path", kPathLegacy}});
    return {true, incoming, outgoing, kPathLegacy};
}

void SyncIdleStateBuilder::holdWhilePriming(const Evaluation& evaluation, const QString& peerId,
                                            const std::optional<DateTime>& peerLastChangeAt,
                                            const std::optional<DateTime>& lastSyncedAt) {
    m_in.log->d(QStringLiteral("D+ holding previous state while our vclock primes"),
                Json{{"projectId", evaluation.projectId}, {"peerDeviceId", peerId}, {"path", kPathAwaitingPrime}});
    // Further evaluations during the hold leave the running timer alone. Restarting it each time
    // could postpone its state for as long as evaluations kept arriving.
    if (m_primeHoldRunning) {
        return;
    }
    m_primeHoldRunning = true;
    // The timer shows what was known when it started.
    const qint64 previousCount = m_previousCount;
    // Fires only if no usable evaluation cancels the hold within two seconds. It then keeps the
    // last emitted count but marks the baseline as unknown, so the number is not presented as
    // settled.
    m_primeHoldTimer = m_in.scheduler->singleShot(kPrimeHold, [this, previousCount, peerLastChangeAt, lastSyncedAt] {
        m_primeHoldRunning = false;
        SyncIdle idle;
        idle.newCount = previousCount;
        idle.hasMutualPairing = true;
        idle.baselineKnown = false;
        idle.isPairingPending = false;
        idle.peerLastChangeAt = peerLastChangeAt;
        idle.lastSyncedAt = lastSyncedAt;
        emitIdleIfChanged(idle);
    });
}

void SyncIdleStateBuilder::cancelRisingDebounce() {
    SyncCancelGuard::cancelTimer(m_risingDebounceTimer, QStringLiteral("_risingDebounceTimer"), kIdleBuilderOwner);
}

// The flag has to be cleared along with the timer; if it stayed set, the next holdWhilePriming
// would return early and never start a new one.
void SyncIdleStateBuilder::cancelPrimeHold() {
    SyncCancelGuard::cancelTimer(m_primeHoldTimer, QStringLiteral("_primeHoldTimer"), kIdleBuilderOwner);
    m_primeHoldRunning = false;
}

void SyncIdleStateBuilder::emitOrDebounce(const SyncIdle& idle) {
    // Only a rise waits. From a last count of 0, a 3 followed within 150 ms by a 5 restarts the
    // wait and emits just the 5; a 0 arriving instead cancels the wait, so the brief 3 is never
    // shown. m_lastCount moves only when a state is let through, so queued counts do not become
    // the new reference.
    if (idle.newCount > m_lastCount) {
        cancelRisingDebounce();
        m_risingDebounceTimer = m_in.scheduler->singleShot(kRisingDebounce, [this, idle] {
            m_lastCount = idle.newCount;
            emitIdleIfChanged(idle);
        });
        return;
    }
    cancelRisingDebounce();
    m_lastCount = idle.newCount;
    emitIdleIfChanged(idle);
}

void SyncIdleStateBuilder::emitIdleIfChanged(const SyncIdle& idle) {
    const SyncState current = m_in.currentState ? m_in.currentState() : defaultSyncIdleState();
    // An idle state must not replace a running sync on screen. It is dropped rather than queued,
    // and a later evaluation has to supply a new one.
    if (std::holds_alternative<SyncInProgress>(current)) {
        cancelRisingDebounce();
        return;
    }
    const QString signature = idleSignature(idle);
    // Both checks are needed. The holder may have moved to another state since our last emission,
    // in which case the same signature has to be emitted again to bring the idle state back.
    if (const auto* shown = std::get_if<SyncIdle>(&current);
        shown && m_lastEmittedSignature == signature && idleSignature(*shown) == signature) {
        return;
    }
    emitIdleDirect(idle);
}

// Emits without looking at the current state, so callers decide whether emission is allowed. Only
// crossings between zero and non-zero are logged: 0 to 4 logs "appeared", 4 to 6 logs nothing, and
// 6 to 0 logs "cleared".
void SyncIdleStateBuilder::emitIdleDirect(const SyncIdle& idle) {
    if ((m_previousCount == 0) != (idle.newCount == 0)) {
        m_in.log->i(QStringLiteral("[UNSYNCED] ") +
                        (idle.newCount > 0 ? QStringLiteral("appeared") : QStringLiteral("cleared")),
                    Json{{"previousCount", m_previousCount},
                         {"newCount", idle.newCount},
                         {"baselineKnown", idle.baselineKnown},
                         {"hasMutualPairing", idle.hasMutualPairing},
                         {"isPairingPending", idle.isPairingPending},
                         {"lastSyncedAt", idleBuilderIso(idle.lastSyncedAt)},
                         {"clearedByUnpair", idle.newCount == 0 && !idle.hasMutualPairing}});
    }
    m_previousCount = idle.newCount;
    m_lastEmittedSignature = idleSignature(idle);
    if (m_in.emit) {
        m_in.emit(idle);
    }
}

bool SyncIdleStateBuilder::emitPendingIdleIfAvailable() {
    if (!m_pendingIdle) {
        return false;
    }
    // The parked state is taken out before it is emitted, so a call made from within the emit
    // callback finds nothing and cannot emit it twice.
    const SyncIdle idle = *std::exchange(m_pendingIdle, std::nullopt);
    // Keeps the debounce reference in step with what is shown; otherwise the next evaluation would
    // be judged as rising or falling against an old count.
    m_lastCount = idle.newCount;
    emitIdleDirect(idle);
    return true;
}

bool SyncIdleStateBuilder::shouldRetainPendingIdle(const Evaluation& evaluation, bool pending) const {
    if (pending || !evaluation.pinnedPeerId || !m_pendingCache || !m_pendingCache->reason) {
        return false;
    }
    const SyncPairingGateReason reason = *m_pendingCache->reason;
    if (reason != SyncPairingGateReason::pendingGrace && reason != SyncPairingGateReason::pendingRetention &&
        reason != SyncPairingGateReason::pendingDiscovery) {
        return false;
    }
    // The limit is inclusive: a cache exactly five seconds old is still used.
    if (evaluation.now.difference(m_pendingCache->at) > idleBuilderSpan(kPendingRetention)) {
        return false;
    }
    // If the gate has ruled on the pinned peer in this evaluation, that ruling stands. The cache
    // only covers the peer's absence from the decisions.
    return !evaluation.decisions.contains(*evaluation.pinnedPeerId);
}

// Follows consecutive evaluations in which peers are listed and one is pinned, yet none is
// eligible. If any of these conditions fails, the streak ends and the recovery backoff starts
// over.
void SyncIdleStateBuilder::trackNoPeersStreak(const Evaluation& evaluation, int eligibleCount, int gateRejectedCount) {
    const DateTime& now = evaluation.now;
    const qint64 peerCount = evaluation.peers.size();
    if (!evaluation.pinnedPeerId || peerCount == 0 || eligibleCount > 0) {
        m_streakConsecutive = 0;
        // The length is measured to the last evaluation that belonged to the streak, not to now,
        // so the gap before recovery is not counted. Streaks under five seconds end without a log
        // entry.
        if (m_streakStart && m_streakLastSeen &&
            m_streakLastSeen->difference(*m_streakStart) >= idleBuilderSpan(kStreakExitLogThreshold)) {
            m_in.log->i(QStringLiteral("no_peers streak exited"),
                        Json{{"projectId", evaluation.projectId},
                             {"pairedId", jsonOrNull(evaluation.pinnedPeerId)},
                             {"durationSec", std::chrono::duration_cast<std::chrono::seconds>(
                                                 m_streakLastSeen->difference(*m_streakStart))
                                                 .count()},
                             {"peerCount", peerCount},
                             {"eligiblePeerCount", eligibleCount},
                             {"gateRejectedCount", gateRejectedCount}});
        }
        m_streakStart.reset();
        m_streakLastLog.reset();
        m_streakLastSeen.reset();
        m_lastRecoveryAt.reset();
        m_recoveryCount = 0;
        return;
    }
    ++m_streakConsecutive;
    // A single miss is ignored as a passing gap. The second consecutive one starts the streak,
    // with its own time as the start.
    if (!m_streakStart && m_streakConsecutive < 2) {
        return;
    }
    if (!m_streakStart) {
        m_streakStart = now;
    }
    m_streakLastSeen = now;

    QMap<QString, qint64> breakdown;
    bool actionable = false;
    for (const SyncPairingGateDecision& decision : evaluation.decisions) {
        const QString name = syncPairingGateReasonName(decision.reason);
        ++breakdown[name];
        // These three reasons are treated as expected, so on their own they lead neither to a
        // warning nor to recovery. One decision with any other reason is enough to make the streak
        // actionable.
        if (decision.reason != SyncPairingGateReason::rejectNotPinnedPeer &&
            decision.reason != SyncPairingGateReason::rejectMissingProject &&
            decision.reason != SyncPairingGateReason::pendingRetention) {
            actionable = true;
        }
    }
    const Json reasonBreakdown = idleBuilderMapJson(breakdown);
    // The evaluation that opens the streak only logs. Recovery can therefore begin with the next
    // one, the third miss in a row at the earliest.
    if (!m_streakLastLog) {
        m_streakLastLog = now;
        const Json data{{"projectId", evaluation.projectId},
                        {"pairedId", jsonOrNull(evaluation.pinnedPeerId)},
                        {"peerCount", peerCount},
                        {"eligiblePeerCount", eligibleCount},
                        {"gateRejectedCount", gateRejectedCount},
                        {"reasonBreakdown", reasonBreakdown}};
        if (actionable) {
            m_in.log->w(QStringLiteral("no_peers streak entered"), data);
        } else {
            m_in.log->d(QStringLiteral("no_peers streak entered (expected — peer not pinned or missing project)"),
                        data);
        }
        return;
    }
    if (now.difference(*m_streakLastLog) >= idleBuilderSpan(kStreakLogInterval)) {
        m_streakLastLog = now;
        m_in.log->i(QStringLiteral("no_peers streak ongoing"),
                    Json{{"projectId", evaluation.projectId},
                         {"pairedId", jsonOrNull(evaluation.pinnedPeerId)},
                         {"durationSec",
                          std::chrono::duration_cast<std::chrono::seconds>(now.difference(*m_streakStart)).count()},
                         {"peerCount", peerCount},
                         {"eligiblePeerCount", eligibleCount},
                         {"gateRejectedCount", gateRejectedCount},
                         {"reasonBreakdown", reasonBreakdown}});
    }
    if (actionable) {
        triggerNoPeersRecovery(now);
    }
}

// Asks discovery for a refresh with growing pauses. The first attempt runs at once and the next
// ones wait at least 30, 60 and then 120 seconds, so the earliest attempts fall at 0, 30, 90 and
// 210 seconds. There is no timer: an attempt happens only when an evaluation arrives after the
// pause.
void SyncIdleStateBuilder::triggerNoPeersRecovery(const DateTime& now) {
    if (m_lastRecoveryAt) {
        const std::chrono::seconds interval = m_recoveryCount <= 1   ? std::chrono::seconds(30)
                                              : m_recoveryCount == 2 ? std::chrono::seconds(60)
                                                                     : std::chrono::seconds(120);
        if (now.difference(*m_lastRecoveryAt) < idleBuilderSpan(interval)) {
            return;
        }
    }
    m_lastRecoveryAt = now;
    ++m_recoveryCount;
    // Computed after the increment, so it announces the pause that the check above will apply next
    // time. The two ladders must be kept equal.
    const int nextIntervalSec = m_recoveryCount == 1 ? 30 : (m_recoveryCount == 2 ? 60 : 120);
    m_in.log->i(QStringLiteral("no_peers active recovery: triggering mDNS refresh"),
                Json{{"recoveryAttempt", m_recoveryCount}, {"nextIntervalSec", nextIntervalSec}});
    if (m_in.refreshDiscovery) {
        m_in.refreshDiscovery();
    }
}

void SyncIdleStateBuilder::resetRetainedIdleCaches() {
    m_lastGoodIdle.reset();
    m_lastGoodAt.reset();
    m_pendingCache.reset();
}

// Makes the next state count as new: without the stored signature it is emitted even if it equals
// the shown one, and a pending state may ask for a refresh again. Clearing the good state is
// enough to disable its retention, since that branch requires both the state and its time.
void SyncIdleStateBuilder::invalidate() {
    m_lastGoodIdle.reset();
    m_pendingCache.reset();
    m_lastPendingFlag = false;
    m_lastEmittedSignature.reset();
}

// Both timer callbacks capture this object, so the timers have to be cancelled before it is
// destroyed. The destructor calls this as well, so an earlier explicit call is followed by a
// second one.
void SyncIdleStateBuilder::dispose() {
    cancelRisingDebounce();
    cancelPrimeHold();
}

} // namespace tovrin
