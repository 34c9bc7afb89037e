/*
 * Turns discovery states into evaluations of the open project's peers. The constructor wires count
 * subscriptions, an evaluator, an idle-state builder and a subscription manager, and gives them
 * callbacks that lead back into this object. Subscription events, count refreshes and forced
 * recomputes all end in `onDiscoveryChanged`, which gates the peers, retargets the count
 * subscriptions, compares a signature with the previous one and passes the result to the builder.
 * A project id must be set before an evaluation does anything, and `dispose` ends them for good.
 */
#include "features/changelog_sync/presentation/state/sync_peer_watcher_impl.h"

#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/presentation/state/sync_idle_state_builder.h"
#include "features/changelog_sync/presentation/state/sync_peer_count_subscriptions.h"
#include "features/changelog_sync/presentation/state/sync_peer_evaluator.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

#include <exception>

namespace tovrin {

namespace {

// Rethrowing is how the text is read out of an `exception_ptr`. The pointer must not be null,
// which holds for a caller inside a catch block.
QString peerWatcherErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// The order of construction matters: the evaluator and the builder receive a raw pointer to the
// counts, so the counts are made first. The callbacks capture `this` and read the members when
// they run, not when they are wired.
SyncPeerWatcherImpl::SyncPeerWatcherImpl(Inputs inputs) : m_in(std::move(inputs)) {
    SyncPeerCountSubscriptions::Inputs countInputs;
    countInputs.changelogs = m_in.changelogs;
    // The subscription manager is created last, so it is looked up on each call. Until it exists
    // the result is an empty function, which must be tested before it is called.
    countInputs.dataActivity = [this]() -> std::function<void()> {
        return m_subscriptions ? m_subscriptions->dataActivity() : std::function<void()>();
    };
    countInputs.refresh = [this] { refreshFromCurrentState(); };
    countInputs.pins = m_in.pins;
    countInputs.scheduler = m_in.scheduler;
    countInputs.wallClock = m_in.wallClock;
    countInputs.log = m_in.log;
    m_counts = std::make_unique<SyncPeerCountSubscriptions>(std::move(countInputs));

    m_evaluator = std::make_unique<SyncPeerEvaluator>(m_in.pins, m_counts.get());

    SyncIdleStateBuilder::Inputs builderInputs;
    builderInputs.counts = m_counts.get();
    builderInputs.emit = m_in.emit;
    builderInputs.currentState = m_in.currentState;
    builderInputs.refreshDiscovery = [this] { refreshPeerDiscovery(); };
    builderInputs.pins = m_in.pins;
    builderInputs.scheduler = m_in.scheduler;
    builderInputs.log = m_in.log;
    m_builder = std::make_unique<SyncIdleStateBuilder>(std::move(builderInputs));

    SyncSubscriptionManager::Inputs in;
    in.autoTrigger = m_in.autoTrigger;
    in.discoveryStates = m_in.discoveryStates;
    in.discovery = m_in.discovery;
    in.pins = m_in.pins;
    in.requestHandler = m_in.requestHandler;
    in.scheduler = m_in.scheduler;
    in.wallClock = m_in.wallClock;
    in.log = m_in.log;
    in.publish = m_in.emit;
    in.currentState = m_in.currentState;
    in.watchedProject = [this] { return m_projectId; };
    in.onDiscoveryState = [this](const DiscoveryState& state) {
        guarded(QStringLiteral("discovery state"), [&] { onDiscoveryChanged(state); });
    };
    in.recompute = [this] { refreshFromCurrentState(); };
    // `forceImmediateRecompute` passes exceptions on, so the guard sits here, at the callback's
    // edge.
    in.forceRecompute = [this] { guarded(QStringLiteral("forced recompute"), [this] { forceImmediateRecompute(); }); };
    in.rereadUnsyncedCount = [this](bool afterSyncCompleted) { invalidateDbUnsyncedSubscription(afterSyncCompleted); };
    in.resetRetainedIdleCaches = [this] { m_builder->resetRetainedIdleCaches(); };
    in.findPeer = [this](const QString& id) { return findPeerById(id); };
    m_subscriptions = std::make_unique<SyncSubscriptionManager>(std::move(in));
}

SyncPeerWatcherImpl::~SyncPeerWatcherImpl() {
    dispose();
}

// Catches whatever the step throws, so that one failed evaluation doesn't unwind into the stream
// or timer that started it. `what` names the entry point in the log.
void SyncPeerWatcherImpl::guarded(const QString& what, const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        m_in.log->w(QStringLiteral("Peer evaluation failed — keeping the shown state"),
                    Json{{"entry", what}, {"error", peerWatcherErrorText(std::current_exception())}});
    }
}

void SyncPeerWatcherImpl::setProjectId(const QString& projectId) {
    m_projectId = projectId;
}

void SyncPeerWatcherImpl::subscribeToPeers() {
    m_subscriptions->subscribeToPeers();
}

void SyncPeerWatcherImpl::subscribeToIncomingData(SyncSubscriptionManager::OnCompleted onCompleted) {
    m_subscriptions->subscribeToIncomingData(std::move(onCompleted));
}

void SyncPeerWatcherImpl::subscribeToAutoSync(SyncSubscriptionManager::OnCompleted onCompleted,
                                              std::function<void()> onDataActivity,
                                              std::function<void(const SyncProgress&)> onAutoSyncProgressActivity,
                                              std::function<void(const Peer&, const QString&)> recordAutoSyncContext) {
    m_subscriptions->subscribeToAutoSync(std::move(onCompleted), std::move(onDataActivity),
                                         std::move(onAutoSyncProgressActivity), std::move(recordAutoSyncContext));
}

void SyncPeerWatcherImpl::subscribeToPinChanges() {
    m_subscriptions->subscribeToPinChanges();
}

void SyncPeerWatcherImpl::refreshFromCurrentState() {
    if (m_disposed) {
        return;
    }
    // The discovery state is read inside the guarded step, so a failure of that read is logged as
    // well.
    guarded(QStringLiteral("recompute"), [this] { onDiscoveryChanged(m_in.discoveryState()); });
}

void SyncPeerWatcherImpl::forceImmediateRecompute() {
    // The flag is a member because `onDiscoveryChanged` reads it deep inside the evaluation. It is
    // cleared on both the normal and the throwing path; left set, it would make later evaluations
    // bypass the signature check.
    m_forced = true;
    try {
        onDiscoveryChanged(m_in.discoveryState());
    } catch (...) {
        m_forced = false;
        throw;
    }
    m_forced = false;
}

void SyncPeerWatcherImpl::refreshPeerDiscovery() {
    detach(m_in.discovery->refreshPeerDiscovery(), QStringLiteral("peer discovery refresh"));
}

void SyncPeerWatcherImpl::invalidateDbUnsyncedSubscription(bool afterSyncCompleted) {
    m_counts->invalidateDbUnsyncedSubscription(afterSyncCompleted);
    m_builder->invalidate();
    // An empty optional equals no string, so the next evaluation that reaches the comparison can't
    // be skipped as unchanged.
    m_lastRecomputeSignature.reset();
}

// The held-back state is preferred. Without one the recompute has to be forced, since the peers
// may well have the same signature as before and a plain refresh could then stop early.
void SyncPeerWatcherImpl::flushPendingIdle() {
    if (m_builder->emitPendingIdleIfAvailable()) {
        return;
    }
    guarded(QStringLiteral("forced recompute"), [this] { forceImmediateRecompute(); });
}

void SyncPeerWatcherImpl::markSyncCompleted(const DateTime& at) {
    m_builder->markSyncCompleted(at);
}

std::optional<QString> SyncPeerWatcherImpl::getCurrentLocalDeviceId() const {
    const std::optional<LocalDeviceInfo> announcement = m_in.discovery->currentAnnouncement();
    // An announcement with an empty device id counts as no id, just as in `onDiscoveryChanged`.
    if (!announcement || announcement->deviceId().isEmpty()) {
        return std::nullopt;
    }
    return announcement->deviceId();
}

std::optional<Peer> SyncPeerWatcherImpl::findPeerById(const QString& peerId) const {
    return SyncPeerEvaluator::findPeerById(peerId, m_in.discoveryState());
}

void SyncPeerWatcherImpl::dispose() {
    if (m_disposed) {
        return;
    }
    // Set before the parts are torn down, so a refresh they trigger meanwhile returns at once and
    // the destructor's second call does nothing. The counts go last because the builder and the
    // evaluator point to them.
    m_disposed = true;
    m_subscriptions->dispose();
    m_builder->dispose();
    m_counts->dispose();
}

void SyncPeerWatcherImpl::onDiscoveryChanged(const DiscoveryState& state) {
    if (!m_projectId || m_disposed) {
        return;
    }
    // Leaves before any signature is touched, so the first evaluation after the run is compared
    // with the last one before it.
    if (std::holds_alternative<SyncInProgress>(m_in.currentState())) {
        return;
    }
    const QString project = *m_projectId;
    const QList<Peer> peers = SyncPeerEvaluator::peersFromState(state);
    const std::optional<QString> pinnedPeerId = m_in.pins->getPinnedDeviceIdForProject(project);
    const std::optional<LocalDeviceInfo> announcement = m_in.discovery->currentAnnouncement();
    std::optional<QString> localDeviceId;
    std::optional<QString> ownChangelogDeviceId;
    std::optional<qint64> ourAdvertisedCount;
    if (announcement) {
        if (!announcement->deviceId().isEmpty()) {
            localDeviceId = announcement->deviceId();
        }
        ownChangelogDeviceId = announcement->changelogDeviceId();
        // A project missing from the advertised counts leaves the value empty, which stays
        // distinct from an advertised count of 0.
        if (const auto& counts = announcement->changelogCounts(); counts && counts->contains(project)) {
            ourAdvertisedCount = counts->value(project);
        }
    }
    // One reading of the clock serves the gate, the log interval and the builder, so they agree on
    // the time within an evaluation.
    const DateTime now = m_in.wallClock->now().toUtc();
    const std::optional<DateTime> pinnedAt = m_in.pins->lastPinnedAtForProject(project);
    const std::optional<qint64> sincePinMs =
        pinnedAt ? std::optional<qint64>(now.millisecondsSinceEpoch() - pinnedAt->millisecondsSinceEpoch())
                 : std::nullopt;

    const SyncPeerEvaluator::Decisions decisions =
        SyncPeerEvaluator::buildDecisions(pinnedAt, localDeviceId, now, pinnedPeerId, peers, project);
    const QList<Peer> eligible = SyncPeerEvaluator::filterPinnedOnlinePeers(decisions, peers);
    // Points into `eligible`, which must stay alive and unchanged while `peer` is in use. With
    // several eligible peers the first in list order wins.
    const Peer* peer = eligible.isEmpty() ? nullptr : &eligible.front();

    // Runs before the signature is built, because the evaluator reads the counting inputs from the
    // same object. With no eligible peer the changelog ids are empty and the pinned id, if there
    // is one, is passed instead.
    m_counts->ensureSubscriptions(peer ? peer->changelogDeviceId : std::nullopt,
                                  peer ? peer->changelogDeviceIdLegacy : std::nullopt,
                                  peer ? std::optional<QString>(peer->id.value()) : pinnedPeerId, project);

    const QList<Peer> relevant = SyncPeerEvaluator::filterSyncRelevantPeers(decisions, pinnedPeerId, peers);
    const QString syncSignature =
        m_evaluator->buildSyncRelevantSignature(decisions, localDeviceId, pinnedPeerId, relevant, project);
    std::optional<QString> gateSignature;
    if (eligible.isEmpty() && !peers.isEmpty()) {
        gateSignature = SyncPeerEvaluator::buildGateRejectionSignature(decisions, peers);
    }
    const QString pinned = pinnedPeerId.value_or(QString());
    const QString local = localDeviceId.value_or(QString());
    // The prefix keeps the three situations apart even if the rest matches. With project "p1", no
    // pin, local id "b" and no peers the result is "empty~p1~~b". The gate and empty forms leave
    // out the sync signature, so a change seen in that signature alone doesn't count as new there.
    QString recomputeSignature;
    if (peer) {
        recomputeSignature = QStringLiteral("ready~") + syncSignature;
    } else if (!peers.isEmpty()) {
        recomputeSignature = QStringLiteral("gate~") + project + QLatin1Char('~') + pinned + QLatin1Char('~') + local +
                             QLatin1Char('~') + gateSignature.value_or(QString());
    } else {
        recomputeSignature = QStringLiteral("empty~") + project + QLatin1Char('~') + pinned + QLatin1Char('~') + local;
    }

    // An equal signature ends the evaluation only while an idle state is shown. With a finished
    // sync or another state on screen the builder still has to be told.
    if (!m_forced && std::holds_alternative<SyncIdle>(m_in.currentState()) &&
        m_lastRecomputeSignature == recomputeSignature) {
        return;
    }
    m_lastRecomputeSignature = recomputeSignature;

    // Forgetting the last refusal here means that the next one is logged at once, even if it is
    // the same and comes within the interval.
    if (peer || peers.isEmpty()) {
        m_lastGateRejectionSignature.reset();
        m_lastGateRejectionLogAt.reset();
    } else if (m_lastGateRejectionSignature != gateSignature || !m_lastGateRejectionLogAt ||
               now.difference(*m_lastGateRejectionLogAt) >
                   std::chrono::duration_cast<DateTime::Duration>(kGateRejectionLogInterval)) {
        // A changed refusal is logged immediately, an unchanged one only when strictly more than
        // the interval has passed: logged at 0 s, it is skipped at 8 s and logged again at 9 s. An
        // unchanged refusal with idle shown usually returns at the signature check and doesn't get
        // this far.
        m_lastGateRejectionSignature = gateSignature;
        m_lastGateRejectionLogAt = now;
        Json payload = Json::array();
        const QStringList lines = SyncPeerEvaluator::buildGateRejectionLogPayload(decisions, peers);
        for (const QString& line : lines) {
            payload.push_back(line);
        }
        m_in.log->d(QStringLiteral("[SYNC_NOW_DEBUG] Gate rejected — peer filter breakdown"),
                    Json{{"projectId", project},
                         {"pairedId", jsonOrNull(pinnedPeerId)},
                         {"sincePinMs", jsonOrNull(sincePinMs)},
                         {"peerCount", peers.size()},
                         {"peers", payload}});
    }

    // The builder gets the values this evaluation worked with, including the forced flag, which is
    // cleared again as soon as the forced call returns.
    SyncIdleStateBuilder::Evaluation evaluation;
    evaluation.decisions = decisions;
    evaluation.forced = m_forced;
    evaluation.completedShowing = std::holds_alternative<SyncCompleted>(m_in.currentState());
    evaluation.ourAdvertisedCount = ourAdvertisedCount;
    evaluation.localDeviceId = localDeviceId;
    evaluation.ownChangelogDeviceId = ownChangelogDeviceId;
    evaluation.now = now;
    evaluation.pinnedPeerId = pinnedPeerId;
    evaluation.peers = peers;
    evaluation.eligiblePeers = eligible;
    evaluation.projectId = project;
    m_builder->handleResolvedPeers(evaluation);
}

} // namespace tovrin
