/*
 * Drives the owner's side of sharing as a chain of emitted states: generating, then ready with an
 * offer, then whatever the transfer events lead to. startSharing stores its arguments in m_start,
 * and regenerate stops and starts again from them on expiry or after a suspension. m_block holds
 * the current reason why other devices may not reach this one; the firewall probe, the repair, the
 * countdown and incoming events change it, and the dialog sees it once a Ready state is emitted.
 * Coroutines that touch members after an await hold a QPointer, because the holder may be
 * destroyed meanwhile.
 */
#include "features/project_sharing/presentation/state/share_project_cubit.h"

#include "core/domain/services/discovery/peer_provider.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/lifecycle/app_lifecycle_manager.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/services/inbound_contact_monitor.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "features/permission/domain/usecases/open_app_settings.h"
#include "features/project_sharing/domain/services/sync_completion_services.h"
#include "features/project_sharing/domain/usecases/initial_sync_usecases.h"
#include "features/project_sharing/presentation/state/share_project_cubit_factory.h"

#include <QPointer>

namespace tovrin {

namespace {

const QString kShareProjectCubitTag = QStringLiteral("ShareProjectCubit");

// The cast drops the fraction, so 119.9 s is logged as 119.
qint64 shareCubitWholeSeconds(DateTime::Duration duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// A missing time becomes JSON null, which keeps "nothing arrived yet" apart from "arrived 0
// seconds ago" in the log.
Json shareCubitSecondsAgo(const std::optional<DateTime>& time, const DateTime& now) {
    return time ? Json(shareCubitWholeSeconds(now.difference(*time))) : Json(nullptr);
}

Json shareCubitCauseName(const std::optional<LocalBlockCause>& cause) {
    return cause ? Json(localBlockCauseName(*cause)) : Json(nullptr);
}

} // namespace

// The handlers and timers are built from m_deps, not from the parameter that was just moved from,
// so m_deps must stay declared before them in the class.
ShareProjectCubit::ShareProjectCubit(Deps deps, QObject* parent)
    : BaseCubitImpl<ShareProjectState>(ShareProjectInitial{}, parent), m_deps(std::move(deps)),
      m_log(AppLogger::tag(kShareProjectCubitTag)), m_eventHandler(m_deps.wallClock),
      m_completionHandler(m_deps.completion), m_timers(m_deps.scheduler) {}

ShareProjectCubit::~ShareProjectCubit() = default;

// ---------------------------------------------------------------------------------------------------
// Starting and stopping

QCoro::Task<void> ShareProjectCubit::startSharing(QString ownerDeviceId, QString ownerDeviceName, QString userId,
                                                  QString projectId, QString projectName) {
    // Stored before anything else because a renewal has no other source for these values. The
    // struct lists the project first while the parameters list the owner first; all five are
    // QStrings, so a swapped pair would still compile.
    m_start = StartValues{projectId, projectName, ownerDeviceId, ownerDeviceName, userId};
    safeEmit(ShareProjectGenerating{});
    AppLogger::userAction()->i(QStringLiteral("Project sharing started"),
                               Json{{"action", "share"},
                                    {"entity", "project"},
                                    {"entityId", projectId},
                                    {"details", Json{{"projectName", projectName}}}},
                               kShareProjectCubitTag);
    m_log->i(QStringLiteral("Starting share for project"),
             Json{{"projectId", projectId}, {"projectName", projectName}});
    auto task = generateAndListen();
    co_await std::move(task);
}

QCoro::Task<void> ShareProjectCubit::generateAndListen() {
    // A closed holder makes no new offer: nobody would show it, yet the owner session would keep it open.
    if (isClosed()) {
        co_return;
    }
    // Registered before the offer exists, so a permission change during generation is noticed too.
    // The second call in onOfferReady does nothing unless the subscription was cancelled in
    // between.
    registerPermissionListener();
    const GenerateQrPayloadParams params{m_start.projectId, m_start.projectName, m_start.ownerDeviceId,
                                         m_start.ownerDeviceName, m_start.userId};
    // The outcome arrives through one of two callbacks, onGenerationFailed or onOfferReady. The
    // use case and its parameters are captured by value, so the call does not depend on m_deps or
    // on this function's locals.
    auto task = executeUseCaseSilent([this](const QString& message) { onGenerationFailed(message); },
                                     [this](const QrPayload& offer) { onOfferReady(offer); },
                                     [useCase = m_deps.generateQrPayload, params] { return useCase->call(params); });
    co_await std::move(task);
}

void ShareProjectCubit::onGenerationFailed(const QString& message) {
    m_log->e(QStringLiteral("Failed to generate QR"), Json{{"message", message}});
    safeEmit(ShareProjectError{message, true});
}

// Resets everything that belongs to the previous offer before listening starts, so an event that
// arrives at once meets the new offer and fresh flags.
void ShareProjectCubit::onOfferReady(const QrPayload& offer) {
    // The holder may have been closed while the offer was being generated; going on would start
    // timers and subscriptions that close() has already released.
    if (isClosed()) {
        return;
    }
    m_offer = offer;
    m_inboundProven = false;
    m_repairedAt.reset();
    // The pending mark is moved, not copied: the offer made after a suspension shows the restored
    // hint for its whole life, and the next ordinary renewal shows it no more. If generation
    // fails, the mark waits for the next offer that succeeds.
    m_restoredShown = m_restorePending;
    m_restorePending = false;
    clearBlockState();
    startListening(offer);
    subscribeToSuspension();
    const DateTime::Duration remaining = offer.timeRemaining(m_deps.wallClock->now());
    m_timers.startExpiryTimers([this] { onCountdownTick(); }, [this] { onOfferExpired(); }, remaining);
    registerPermissionListener();
    safeEmit(ShareProjectReady{offer, remaining, m_block.cause, m_block.canRepair, m_block.rules, m_restoredShown});
    // Started after the Ready state is emitted, because the probe reports through reemitReady,
    // which does nothing in other states. It is detached so that a slow firewall query does not
    // hold back the offer.
    detach(probeReachability(), QStringLiteral("ShareProjectCubit reachability probe"));
}

void ShareProjectCubit::startListening(const QrPayload& offer) {
    // The old stream is dropped first, so events of an earlier offer cannot mix with those of the
    // new one.
    m_eventSubscription.cancel();
    m_eventSubscription = m_deps.listenForJoiner->call(offer).listen(
        [this](const InitialSyncEvent& event) {
            // An exception costs only the event that raised it: it is logged with the event's type
            // name and does not travel back into the stream, so later events are still handled.
            try {
                handleEvent(event);
            } catch (...) {
                m_log->e(QStringLiteral("Share event handling failed"),
                         Json{{"event", ShareProjectEventHandler::eventTypeName(event)}},
                         LogError(std::current_exception()));
            }
        },
        [this](std::exception_ptr error) { onEventStreamError(std::move(error)); });
}

void ShareProjectCubit::subscribeToSuspension() {
    if (m_suspensionSubscription.isActive() || !m_deps.lifecycle) {
        return;
    }
    m_suspensionSubscription =
        m_deps.lifecycle->resumedAfterSuspension().listen([this](const Unit&) { onResumedAfterSuspension(); });
}

void ShareProjectCubit::registerPermissionListener() {
    if (m_permissionSubscription.isActive() || !m_deps.permissionState) {
        return;
    }
    m_permissionSubscription = m_deps.permissionState->changes().listen([this](const Unit&) { onPermissionChanged(); });
}

// Expiry and a resume after suspension can ask for a renewal at nearly the same time. Going
// through m_regeneration makes them share one stop and start instead of producing two offers.
QCoro::Task<void> ShareProjectCubit::regenerate() {
    return m_regeneration.run([this] { return runRegeneration(); });
}

// Works because cleanup, which runs inside stopSharing, leaves m_start alone. If the holder is
// closed during the stop, generateAndListen refuses to make the new offer.
QCoro::Task<void> ShareProjectCubit::runRegeneration() {
    const QPointer<ShareProjectCubit> self(this);
    auto stop = stopSharing();
    co_await std::move(stop);
    if (!self) {
        co_return;
    }
    const StartValues values = m_start;
    auto start =
        startSharing(values.ownerDeviceId, values.ownerDeviceName, values.userId, values.projectId, values.projectName);
    co_await std::move(start);
}

QCoro::Task<void> ShareProjectCubit::stopSharing() {
    const QPointer<ShareProjectCubit> self(this);
    AppLogger::userAction()->i(QStringLiteral("Project sharing stopped"),
                               Json{{"action", "share"}, {"entity", "project"}}, kShareProjectCubitTag);
    m_log->i(QStringLiteral("Stopping sharing"));
    // The use case and the logger are copied into the coroutine frame, so the call can finish and
    // a failure can be logged even if the holder is destroyed during the await.
    const std::shared_ptr<StopSharing> useCase = m_deps.stopSharing;
    const std::shared_ptr<TaggedLogger> log = m_log;
    auto task = useCase->call(NoParams{});
    const FailureOr<Unit> result = co_await std::move(task);
    // A failed stop is only logged. The local cleanup below still runs, so timers and
    // subscriptions do not outlive the share.
    if (result.isLeft()) {
        log->w(QStringLiteral("Stopping the share failed"), Json{{"message", result.left().errorMessage()}});
    }
    if (!self) {
        co_return;
    }
    cleanup();
    safeEmit(ShareProjectInitial{});
}

// Keeps m_start for the next renewal, and leaves m_block and the inbound flags to onOfferReady,
// which resets them with each new offer. May be called repeatedly.
void ShareProjectCubit::cleanup() {
    m_permissionSubscription.cancel();
    m_suspensionSubscription.cancel();
    m_eventSubscription.cancel();
    m_timers.cancelTimers();
    m_offer.reset();
    m_joinerId.reset();
    m_joinerName.reset();
}

// The guard makes a second call harmless and reports the closed surface to telemetry once.
// Subscriptions and timers go before the base class closes, so no callback of theirs arrives at a
// closed holder.
void ShareProjectCubit::close() {
    if (isClosed()) {
        return;
    }
    cleanup();
    if (m_deps.gateTelemetry) {
        m_deps.gateTelemetry->noteSurfaceClosed(QString::fromLatin1(kSurface));
    }
    CubitBase::close();
}

// ---------------------------------------------------------------------------------------------------
// Countdown and silence

void ShareProjectCubit::onCountdownTick() {
    const DateTime now = m_deps.wallClock->now();
    if (const auto* ready = state().as<ShareProjectReady>()) {
        // Copied out because ready points into the current state, which the emit below replaces.
        const QrPayload offer = ready->payload;
        const DateTime::Duration remaining = offer.timeRemaining(now);
        // At zero the tick stays silent and leaves the change to onOfferExpired, so a Ready state
        // with no time left is not emitted from here.
        if (remaining <= DateTime::Duration::zero()) {
            return;
        }
        // Runs before the emit so that a warning raised or cleared in this tick is already part of
        // the state sent below.
        evaluateSilence(offer, now);
        safeEmit(ShareProjectReady{offer, remaining, m_block.cause, m_block.canRepair, m_block.rules, m_restoredShown});
        return;
    }
    if (const auto* requested = state().as<ShareProjectJoinRequested>()) {
        const DateTime::Duration remaining = requested->payload.timeRemaining(now);
        if (remaining <= DateTime::Duration::zero()) {
            return;
        }
        // Only the remaining time changes; the joiner's details are carried over from the current
        // request.
        ShareProjectJoinRequested next = *requested;
        next.timeRemaining = remaining;
        safeEmit(std::move(next));
    }
}

void ShareProjectCubit::onOfferExpired() {
    m_log->i(QStringLiteral("QR code expired, auto-regenerating"));
    detach(regenerate(), QStringLiteral("ShareProjectCubit regeneration"));
}

bool ShareProjectCubit::shouldFlagInboundSilence(bool alreadyFlagged, bool inboundProven, int peerCount,
                                                 DateTime::Duration timeShown) {
    return !alreadyFlagged && !inboundProven && peerCount >= 1 && timeShown >= kInboundSilenceThreshold;
}

// Example: an offer created at 12:00:00 with the last contact at 11:59:10 counts as proven, since
// that is later than 11:59:00, the start less 60 s of slack. With the last contact at 11:58:30 and
// one peer visible, the warning appears on the first tick from 12:02:00 on. It emits nothing
// itself; the calling tick does.
void ShareProjectCubit::evaluateSilence(const QrPayload& offer, const DateTime& now) {
    // A repair made after the offer was created restarts the silence period, giving other devices
    // a full threshold to get through.
    const DateTime silenceSince =
        m_repairedAt && m_repairedAt->isAfter(offer.createdAt) ? *m_repairedAt : offer.createdAt;
    const std::optional<DateTime> lastInbound =
        m_deps.inboundContacts ? m_deps.inboundContacts->lastInboundAt() : std::nullopt;
    bool proven = m_inboundProven;
    if (!proven && lastInbound) {
        proven = lastInbound->isAfter(silenceSince.subtract(kInboundProofSlack));
    }
    // Contact disproves only the silence guess. A cause found by the firewall check stays until
    // another check or event clears it.
    if (proven && m_block.cause == LocalBlockCause::inboundSilence) {
        clearBlockState();
        m_log->i(QStringLiteral("Inbound reached us — clearing the silence warning"),
                 Json{{"lastInboundSecondsAgo", shareCubitSecondsAgo(lastInbound, now)}});
        return;
    }
    // Without a peer provider the count is 0, so silence is not flagged: with nobody around,
    // silence proves nothing.
    const int peerCount = m_deps.peerProvider ? static_cast<int>(m_deps.peerProvider->currentPeers().size()) : 0;
    const DateTime::Duration shown = now.difference(silenceSince);
    // Any cause already set counts as flagged, so a concrete firewall finding is not replaced by
    // the vaguer silence warning.
    if (!shouldFlagInboundSilence(m_block.cause.has_value(), proven, peerCount, shown)) {
        return;
    }
    // Silence names no rule, so no repair is offered and the rule list stays empty.
    m_block = BlockState{LocalBlockCause::inboundSilence, false, {}};
    m_log->w(QStringLiteral("Owner inbound looks blocked — nothing reached us while peers were visible"),
             Json{{"peerCount", peerCount},
                  {"secondsShown", shareCubitWholeSeconds(shown)},
                  {"lastInboundSecondsAgo", shareCubitSecondsAgo(lastInbound, now)},
                  {"source", "silence"}});
}

void ShareProjectCubit::reemitReady() {
    const auto* ready = state().as<ShareProjectReady>();
    if (ready == nullptr) {
        return;
    }
    // Copies the Ready state with its offer and remaining time and refreshes only the warning
    // fields, so the countdown does not jump.
    ShareProjectReady next = *ready;
    next.localBlockCause = m_block.cause;
    next.canRepairBlock = m_block.canRepair;
    next.blockingRules = m_block.rules;
    next.restoredAfterSuspension = m_restoredShown;
    safeEmit(std::move(next));
}

// ---------------------------------------------------------------------------------------------------
// Reachability

bool ShareProjectCubit::isInboundOpen(const FirewallRuleStatus& status) {
    return !status.firewallEnabled || (status.present && !status.blockedByRule && !status.blockAllInbound);
}

// Only updates m_block; callers follow with reemitReady to show it. An enabled firewall without
// the rule gives firewallRuleMissing with repair offered, while blockAllInbound alone gives
// firewallBlockRule without repair. An open status clears whatever cause was set, silence
// included.
void ShareProjectCubit::applyFirewallStatus(const FirewallRuleStatus& status) {
    if (isInboundOpen(status)) {
        clearBlockState();
    } else if (status.blockedByRule || status.blockAllInbound) {
        // Only a named rule can be removed; a policy that blocks all inbound is the user's to change.
        m_block = BlockState{LocalBlockCause::firewallBlockRule, status.blockedByRule && status.blockRepairable,
                             status.blockingRules};
    } else {
        m_block = BlockState{LocalBlockCause::firewallRuleMissing, true, {}};
    }
}

QCoro::Task<void> ShareProjectCubit::probeReachability() {
    const QPointer<ShareProjectCubit> self(this);
    const std::shared_ptr<NativeNetworkDiagnosticsService> diagnostics = m_deps.diagnostics;
    if (!diagnostics) {
        co_return;
    }
    auto task = diagnostics->ensureFirewallRule(kFirewallStartPort, kFirewallEndPort, false);
    const FirewallRuleStatus status = co_await std::move(task);
    // An open result ends here without touching m_block, so a warning raised while the probe ran
    // is kept. Only the repair lets an open status clear the warning.
    if (isInboundOpen(status) || !self || isClosed()) {
        co_return;
    }
    applyFirewallStatus(status);
    Json data = status.toDataMap();
    data["source"] = "firewallRule";
    data["cause"] = shareCubitCauseName(m_block.cause);
    m_log->w(QStringLiteral("Owner inbound looks blocked"), data);
    reemitReady();
}

QCoro::Task<void> ShareProjectCubit::repairInboundReachability() {
    if (m_repairInFlight) {
        co_return;
    }
    const QPointer<ShareProjectCubit> self(this);
    m_repairInFlight = true;
    // The flag is cleared on both paths, otherwise one failed repair would block all later ones.
    // Each path checks self first, as the holder may be gone by then.
    try {
        auto repair = runRepair();
        co_await std::move(repair);
    } catch (...) {
        if (self) {
            m_repairInFlight = false;
        }
        throw;
    }
    if (self) {
        m_repairInFlight = false;
    }
}

QCoro::Task<void> ShareProjectCubit::runRepair() {
    const QPointer<ShareProjectCubit> self(this);
    const std::shared_ptr<NativeNetworkDiagnosticsService> diagnostics = m_deps.diagnostics;
    if (!diagnostics) {
        co_return;
    }
    auto task = diagnostics->ensureFirewallRule(kFirewallStartPort, kFirewallEndPort, true);
    const FirewallRuleStatus status = co_await std::move(task);
    if (!self) {
        co_return;
    }
    // Logged before the closed check, so the attempt is recorded even if the dialog was closed
    // during it. The cause in the log is the one from before the repair.
    Json data = status.toDataMap();
    data["cause"] = shareCubitCauseName(m_block.cause);
    m_log->i(QStringLiteral("Firewall repair attempted"), data);
    if (isClosed()) {
        co_return;
    }
    applyFirewallStatus(status);
    if (isInboundOpen(status)) {
        // Without this mark, an offer already shown for over 120 s would get the silence warning
        // again on the next tick, right after the repair cleared it.
        m_repairedAt = m_deps.wallClock->now();
    }
    reemitReady();
}

QCoro::Task<void> ShareProjectCubit::resolveLocalBlock() {
    if (m_block.cause == LocalBlockCause::iosLocalNetworkDenied) {
        if (m_deps.gateTelemetry) {
            m_deps.gateTelemetry->noteSettingsOpened(QString::fromLatin1(kSurface));
        }
        if (m_deps.openAppSettings) {
            auto open = m_deps.openAppSettings->call();
            co_await std::move(open);
        }
        co_return;
    }
    auto repair = repairInboundReachability();
    co_await std::move(repair);
}

void ShareProjectCubit::onPermissionChanged() {
    if (isClosed()) {
        return;
    }
    if (m_block.cause == LocalBlockCause::iosLocalNetworkDenied) {
        if (m_deps.gateTelemetry) {
            m_deps.gateTelemetry->noteGranted(QString::fromLatin1(kSurface));
        }
        clearBlockState();
    }
    reemitReady();
}

void ShareProjectCubit::onResumedAfterSuspension() {
    if (isClosed()) {
        return;
    }
    // Only an offer still waiting for a joiner is renewed; a pending request or a running transfer
    // is left as it is.
    const auto* ready = state().as<ShareProjectReady>();
    if (ready == nullptr) {
        return;
    }
    m_log->w(
        QStringLiteral("Restoring sharing after iOS suspension"),
        Json{{"codeAgeSeconds", shareCubitWholeSeconds(m_deps.wallClock->now().difference(ready->payload.createdAt))}});
    // Set before the renewal starts, so onOfferReady finds it when the new offer arrives.
    m_restorePending = true;
    detach(regenerate(), QStringLiteral("ShareProjectCubit suspension restore"));
}

// ---------------------------------------------------------------------------------------------------
// Transfer events

QString ShareProjectCubit::resolvedJoinerName() const {
    return m_joinerName ? *m_joinerName : tovrin::tr(QStringLiteral("unknownDevice"));
}

void ShareProjectCubit::handleEvent(const InitialSyncEvent& event) {
    // The joiner is recorded before the event handler runs, so resolvedJoinerName below already
    // gives the new name. The request itself came from another device, which proves inbound works
    // and clears any warning.
    if (const auto* requested = std::get_if<JoinerRequestedEvent>(&event)) {
        m_joinerId = requested->deviceId;
        m_joinerName = requested->deviceName;
        m_inboundProven = true;
        clearBlockState();
    }
    if (const auto* complete = std::get_if<SyncCompleteEvent>(&event)) {
        // Completion has to await, which this callback cannot, so it runs detached with its own
        // copy of the event.
        detach(runCompletion(*complete), QStringLiteral("ShareProjectCubit completion"));
        return;
    }
    std::optional<ShareProjectState> next =
        m_eventHandler.handle(m_offer, state(), event, m_joinerId, m_start.projectName, resolvedJoinerName());
    if (next) {
        safeEmit(std::move(*next));
    }
}

void ShareProjectCubit::onEventStreamError(std::exception_ptr error) {
    const QString text = LogError(error).error.value_or(QStringLiteral("unknown error"));
    m_log->e(QStringLiteral("Event stream error"), Json::object(), LogError(error));
    safeEmit(ShareProjectError{
        tovrin::tr(QStringLiteral("connectionErrorWithDetails"), {{QStringLiteral("error"), text}}), true});
}

QCoro::Task<void> ShareProjectCubit::runCompletion(SyncCompleteEvent event) {
    const QPointer<ShareProjectCubit> self(this);
    // Taken before the await, because cleanup resets the joiner and a new start may replace the
    // project while completion runs.
    const std::optional<QString> joinerId = m_joinerId;
    const QString joinerName = resolvedJoinerName();
    const QString projectId = m_start.projectId;
    auto task = m_completionHandler.handle(std::move(event), joinerId, joinerName, projectId);
    ShareProjectComplete complete = co_await std::move(task);
    if (!self) {
        co_return;
    }
    safeEmit(std::move(complete));
    // Cancels the expiry timer among others, so a finished share is not replaced by a fresh offer
    // later.
    cleanup();
}

// ---------------------------------------------------------------------------------------------------
// Registry

std::shared_ptr<ShareProjectCubit> createShareProjectCubit(ServiceLocator& registry) {
    ShareProjectCubit::Deps deps;
    deps.generateQrPayload = registry.get<GenerateQrPayload>();
    deps.listenForJoiner = registry.get<ListenForJoiner>();
    deps.stopSharing = registry.get<StopSharing>();
    deps.completion = registry.get<ShareSyncCompletionService>();
    deps.diagnostics = registry.get<NativeNetworkDiagnosticsService>();
    deps.peerProvider = registry.get<PeerProvider>();
    deps.inboundContacts = registry.get<InboundContactMonitor>();
    deps.lifecycle = registry.get<AppLifecycleManager>();
    deps.permissionState = registry.get<LocalNetworkPermissionState>();
    deps.gateTelemetry = registry.get<LocalNetworkGateTelemetry>();
    deps.openAppSettings = registry.get<OpenAppSettings>();
    deps.scheduler = registry.get<Scheduler>();
    deps.wallClock = registry.get<WallClock>();
    return std::make_shared<ShareProjectCubit>(std::move(deps));
}

} // namespace tovrin
