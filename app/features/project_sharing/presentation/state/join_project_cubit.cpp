/*
 * Drives the joining screen from three entry points: an invite code, a scanned offer and typed
 * connection details. All of them end in startSyncStream on one stream handler, which holds the
 * credentials and the offer and sends its states back through joinEmitter(). Every state passes
 * emitJoinState(), which drops it after closing and reports local-network errors to the telemetry
 * before the change. Coroutines that need this object after a wait hold a QPointer and compare the
 * state again, since a cancel or a close may have come in between.
 */
#include "features/project_sharing/presentation/state/join_project_cubit.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/user/loaded_user_id_source.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "features/project_sharing/domain/services/join_discovery_handler.h"
#include "features/project_sharing/domain/usecases/initial_sync_usecases.h"
#include "features/project_sharing/domain/usecases/invite_code_usecases.h"
#include "features/project_sharing/presentation/state/join_camera_permission_handler.h"
#include "features/project_sharing/presentation/state/join_event_router.h"
#include "features/project_sharing/presentation/state/join_sync_stream_handler.h"

#include <QPointer>

namespace tovrin {

JoinProjectCubit::JoinProjectCubit(Deps deps)
    : Cubit<JoinProjectState>(JoinProjectInitial{}), m_deps(std::move(deps)),
      m_log(AppLogger::tag(QStringLiteral("JoinProjectCubit"))) {
    // The listener captures this without a guard, so close() cancels the subscription before it
    // releases anything else.
    m_permissionSubscription =
        m_deps.permissionState->changes().listen([this](const Unit&) { onLocalNetworkPermissionChanged(); });
}

// Defined here because the header only forward-declares the two helpers, and a unique_ptr needs
// the complete type to delete its object.
JoinProjectCubit::~JoinProjectCubit() = default;

// ---------------------------------------------------------------------------------------------------
// States and telemetry

void JoinProjectCubit::emitJoinState(JoinProjectState next) {
    if (isClosed()) {
        return;
    }
    // An equal state skips the hook, so repeating the same error is not counted as shown again.
    // The hook must run before safeEmit, while state() is still the old state.
    if (!(next == state())) {
        onChange(state(), next);
    }
    safeEmit(std::move(next));
}

// Tracks entering and leaving the local-network error. Going from denied to restored triggers
// neither call, because both codes count as that error: denied, restored, then connecting gives
// one noteShown and one noteClosed("retry").
void JoinProjectCubit::onChange(const JoinProjectState& current, const JoinProjectState& next) {
    if (next.isErrorWith(JoinProjectErrorCode::localNetworkDenied)) {
        m_deps.gateTelemetry->noteShown();
        return;
    }
    if (current.isLocalNetworkError() && !next.isLocalNetworkError()) {
        m_deps.gateTelemetry->noteClosed(gateClosedVia(next));
    }
}

// Judges by the first state after the error, so the order in which callers emit matters. A retry
// without a reusable offer goes to the camera handler and is named "rescan" once a scanning or
// camera state follows.
QString JoinProjectCubit::gateClosedVia(const JoinProjectState& next) {
    if (next.is<JoinProjectScanning>() || next.is<JoinProjectScanningUnavailable>() ||
        next.is<JoinProjectCameraPermissionDenied>() || next.is<JoinProjectCameraPermissionPermanentlyDenied>()) {
        return QStringLiteral("rescan");
    }
    // onQrScanned emits one of these two before JoinProjectConnecting, which keeps a fresh scan
    // from being named "retry".
    if (next.is<JoinProjectInvalidQr>() || next.is<JoinProjectQrValidating>()) {
        return QStringLiteral("new-scan");
    }
    if (next.is<JoinProjectConnecting>()) {
        return QStringLiteral("retry");
    }
    if (next.is<JoinProjectInitial>()) {
        return QStringLiteral("cancel");
    }
    return QStringLiteral("other");
}

QString JoinProjectCubit::titleKeyForRejection(const QString& reason) {
    return JoinEventRouter::titleKeyForRejection(reason);
}

// The QPointer becomes null when this object is destroyed, so a late state from a helper is
// dropped. A closed but still living holder drops it in emitJoinState.
std::function<void(JoinProjectState)> JoinProjectCubit::joinEmitter() {
    return [guard = QPointer<JoinProjectCubit>(this)](JoinProjectState next) {
        if (guard) {
            guard->emitJoinState(std::move(next));
        }
    };
}

void JoinProjectCubit::onLocalNetworkPermissionChanged() {
    if (isClosed()) {
        return;
    }
    const std::optional<JoinProjectState> next = JoinLocalNetworkRecovery::stateAfterPermissionChange(
        state(), tovrin::tr(QStringLiteral("localNetworkGrantedJoinMessage")));
    // Empty unless the denied error is showing, so a permission change at another time leaves the
    // state and the telemetry alone.
    if (!next) {
        return;
    }
    m_deps.gateTelemetry->noteGranted(QString::fromLatin1(LocalNetworkGateTelemetry::kJoinSurface));
    emitJoinState(*next);
}

// ---------------------------------------------------------------------------------------------------
// Helpers made on first use

JoinSyncStreamHandler& JoinProjectCubit::streamHandler() {
    // One handler serves every join of this holder, which is how retryConnection can find the
    // offer of an earlier attempt.
    if (!m_streamHandler) {
        m_streamHandler = std::make_unique<JoinSyncStreamHandler>(JoinSyncStreamHandler::Deps{
            m_deps.connectAndJoin, m_deps.cancelJoin, m_deps.featureFlags, m_deps.completion, m_deps.scheduler,
            m_deps.wallClock, joinEmitter(), [this] { return state(); }});
    }
    return *m_streamHandler;
}

JoinCameraPermissionHandler& JoinProjectCubit::cameraHandler() {
    if (!m_cameraHandler) {
        m_cameraHandler = std::make_unique<JoinCameraPermissionHandler>(JoinCameraPermissionHandler::Deps{
            m_deps.checkPermissionStatus, m_deps.requestPermission, m_deps.openAppSettings, joinEmitter()});
    }
    return *m_cameraHandler;
}

void JoinProjectCubit::cancelRunningJoin() {
    // Tests the pointer instead of calling streamHandler(), so cancelling before the first join
    // does not create a handler.
    if (m_streamHandler) {
        m_streamHandler->cancelSync();
    }
}

// ---------------------------------------------------------------------------------------------------
// Invite-code road

QCoro::Task<void> JoinProjectCubit::submitCode(QString code) {
    // Only the length is checked here, in UTF-16 units: 5 or 7 fail at once without a call to the
    // validator, and 6 goes on to it.
    if (code.size() != kInviteCodeLength) {
        emitJoinState(
            JoinProjectError{tovrin::tr(QStringLiteral("invalidInviteCode")), JoinProjectErrorCode::invalidCode});
        co_return;
    }
    emitJoinState(JoinProjectValidating{code});
    const QPointer<JoinProjectCubit> guard(this);
    // This copy lives in the coroutine frame and keeps the use case alive during the wait, even if
    // this object and its m_deps are destroyed.
    const std::shared_ptr<ValidateInviteCode> validate = m_deps.validateInviteCode;
    auto task = validate->call(code);
    const FailureOr<InviteCode> result = co_await std::move(task);
    // The null test must come first: isClosed() and state() may be touched only while the object
    // still exists.
    if (guard.isNull() || isClosed()) {
        co_return;
    }
    // A cancel while the code was checked ends this road.
    if (!(state() == JoinProjectState(JoinProjectValidating{code}))) {
        co_return;
    }
    if (result.isLeft()) {
        emitJoinState(JoinProjectError{result.left().errorMessage(), JoinProjectErrorCode::invalidCode});
        co_return;
    }
    // Emitted before the search starts, because the last callback reports hostNotFound only while
    // this state is current.
    emitJoinState(JoinProjectSearching{code});
    m_deps.discovery->searchForHost(
        code,
        [guard](const QString& error) {
            if (guard) {
                guard->emitJoinState(JoinProjectError{
                    tovrin::tr(QStringLiteral("discoveryErrorWithDetails"), {{QStringLiteral("error"), error}}),
                    JoinProjectErrorCode::networkError});
            }
        },
        [guard](const InviteCode& found) {
            if (guard) {
                guard->emitJoinState(JoinProjectFound{found});
            }
        },
        [guard] {
            // The state test keeps this callback from replacing a project already found, an
            // earlier error or the initial state after a cancel.
            if (guard && guard->state().is<JoinProjectSearching>()) {
                guard->emitJoinState(JoinProjectError{tovrin::tr(QStringLiteral("hostNotFoundMessage")),
                                                      JoinProjectErrorCode::hostNotFound});
            }
        });
}

// Credentials given by a scan or typed details take precedence over this device's own. The data
// belongs to the handler's attempt, so what is filled in here stays for later calls. When the user
// is not loaded, the device id is already stored but the user id is not, so the next confirmation
// tries again.
bool JoinProjectCubit::ensureCredentials() {
    JoinAttemptData& attempt = streamHandler().attempt();
    if (attempt.deviceId && attempt.userId) {
        return true;
    }
    attempt.deviceId = m_deps.deviceIdentity->getDeviceId().value();
    attempt.deviceName = m_deps.deviceIdentity->getDeviceName();
    const std::optional<QString> userId = m_deps.user->loadedUserId();
    if (!userId) {
        emitJoinState(
            JoinProjectError{tovrin::tr(QStringLiteral("userNotLoaded")), JoinProjectErrorCode::connectionFailed});
        return false;
    }
    attempt.userId = *userId;
    return true;
}

QCoro::Task<void> JoinProjectCubit::confirmJoin() {
    const auto* found = state().as<JoinProjectFound>();
    if (found == nullptr) {
        co_return;
    }
    // Copied because found points into the current state, which the emits below replace.
    const InviteCode inviteCode = found->inviteCode;
    JoinSyncStreamHandler& handler = streamHandler();
    // No subscription means no join is running yet, so this confirmation opens the connection.
    // Otherwise the stream already exists and only has to be resumed.
    if (!handler.hasSubscription()) {
        const std::optional<QrPayload> payload = m_deps.discovery->payloadForFoundHost(inviteCode);
        // The state stays JoinProjectFound here, so the user can confirm again.
        if (!payload) {
            m_log->w(QStringLiteral("confirmJoin called but no host or peer found"));
            co_return;
        }
        if (!ensureCredentials()) {
            co_return;
        }
        // Stored so that retryConnection can reuse this offer later.
        handler.setCurrentOffer(*payload);
        handler.startSyncStream(*payload);
        emitJoinState(JoinProjectWaitingApproval{*payload});
        co_return;
    }

    m_log->i(QStringLiteral("confirmJoin: QR flow - signaling ready & resuming stream"));
    // One reading serves both the handler's start time and the initial progress, so the two begin
    // at the same instant.
    const DateTime now = m_deps.wallClock->now();
    handler.setSyncStartTime(now);
    const JoinProjectState syncing = JoinProjectSyncing{inviteCode, DbSyncProgress::initial(now)};
    // Comes before resumeEvents, so events released there meet the syncing state and not
    // JoinProjectFound.
    emitJoinState(syncing);
    handler.resumeEvents();

    const QPointer<JoinProjectCubit> guard(this);
    const std::shared_ptr<ConfirmReadyToReceive> confirm = m_deps.confirmReadyToReceive;
    // The logger is copied too, because the failure is logged before the guard is tested.
    const std::shared_ptr<TaggedLogger> log = m_log;
    auto task = confirm->call(NoParams{});
    const FailureOr<Unit> result = co_await std::move(task);
    if (result.isRight()) {
        co_return;
    }
    // Without the signal the owner never sends the project: say so instead of waiting forever.
    log->w(QStringLiteral("Ready signal not sent to the owner"), Json{{"error", result.left().errorMessage()}});
    // Compares with the exact state emitted above: if progress arrived or the user cancelled
    // during the wait, the failure is only logged.
    if (guard && guard->state() == syncing) {
        guard->emitJoinState(JoinProjectError{tovrin::tr(QStringLiteral("connectionErrorWithDetails"),
                                                         {{QStringLiteral("error"), result.left().errorMessage()}}),
                                              JoinProjectErrorCode::connectionFailed});
    }
}

// ---------------------------------------------------------------------------------------------------
// QR and typed-details roads

void JoinProjectCubit::onQrScanned(QString deviceId, QString deviceName, QString userId, const QString& scannedText) {
    m_log->d(QStringLiteral("QR code scanned"));
    // Stored before parsing, so the credentials are kept even when the scan turns out invalid.
    streamHandler().setCredentials(std::move(deviceId), std::move(deviceName), std::move(userId));
    const FailureOr<QrPayload> parsed = m_deps.parseQrCode->call(scannedText);
    if (parsed.isLeft()) {
        const QString reason = parsed.left().errorMessage();
        m_log->w(QStringLiteral("Invalid QR code"), Json{{"reason", reason}});
        emitJoinState(JoinProjectInvalidQr{reason});
        return;
    }
    const QrPayload payload = parsed.right();
    emitJoinState(JoinProjectQrValidating{payload});
    // Must precede the connection, so that the skew is known by the time a rejection text is
    // built.
    noteClockSkew(payload);
    connectWithOffer(payload);
}

// Measures and records only; the join goes on whatever the result. The limit is exclusive and
// works both ways: exactly 900 seconds is not logged, while a creation time 1000 seconds ahead of
// this clock is logged with ageSeconds -1000.
void JoinProjectCubit::noteClockSkew(const QrPayload& payload) {
    const DateTime::Duration skew = payload.clockSkewFrom(m_deps.wallClock->now());
    streamHandler().setQrClockSkew(skew);
    const DateTime::Duration magnitude = skew.count() < 0 ? -skew : skew;
    if (magnitude > JoinEventRouter::kClockSkewTolerance) {
        m_log->w(QStringLiteral("QR code age at scan exceeds its lifetime"),
                 Json{{"ageSeconds", std::chrono::duration_cast<std::chrono::seconds>(skew).count()},
                      {"createdAtMs", payload.createdAt.millisecondsSinceEpoch()},
                      {"expiresAtMs", payload.expiresAt.millisecondsSinceEpoch()}});
    }
}

void JoinProjectCubit::connectManually(const QrPayload& payload, QString deviceId, QString deviceName, QString userId) {
    m_log->i(QStringLiteral("Manual connection initiated"),
             Json{{"ipAddress", payload.ipAddress}, {"port", payload.port}});
    // No parsing or clock measurement happens for typed details, but the credentials must still be
    // set before the stream starts.
    streamHandler().setCredentials(std::move(deviceId), std::move(deviceName), std::move(userId));
    connectWithOffer(payload);
}

// Expects the credentials to be in the handler already. The connecting state, attempt 1 of 1, goes
// out before the stream starts, so states caused by the stream come after it.
void JoinProjectCubit::connectWithOffer(const QrPayload& payload) {
    JoinSyncStreamHandler& handler = streamHandler();
    handler.setCurrentOffer(payload);
    emitJoinState(JoinProjectConnecting{payload, 1, 1});
    handler.startSyncStream(payload);
}

void JoinProjectCubit::retryConnection() {
    const JoinProjectState current = state();
    const bool localNetworkError = current.isLocalNetworkError();
    std::optional<QrPayload> reusable;
    // After an invalid scan an older offer may still be stored; it is passed over, so the user
    // scans again.
    if (!current.is<JoinProjectInvalidQr>() && m_streamHandler) {
        const std::optional<QrPayload>& offer = m_streamHandler->attempt().offer;
        // A local-network error lifts the expiry rule. With an offer that ended five minutes ago,
        // a time-out leads back to scanning, while a denied permission connects again. An offer
        // expiring at this very moment counts as expired.
        if (offer && (localNetworkError || offer->expiresAt.isAfter(m_deps.wallClock->now()))) {
            reusable = offer;
        }
    }
    if (localNetworkError) {
        m_deps.gateTelemetry->noteRetry(reusable.has_value());
    }
    // The old join ends before a new one starts; reusable is a copy, so it does not depend on what
    // cancelling does to the attempt data.
    cancelRunningJoin();
    if (reusable) {
        connectWithOffer(*reusable);
    } else {
        startScanning();
    }
}

void JoinProjectCubit::cancel() {
    m_deps.discovery->stopDiscovery();
    cancelRunningJoin();
    // Emitted last, so a state sent while stopping cannot replace it. A submitCode still waiting
    // sees that its state is gone and ends.
    emitJoinState(JoinProjectInitial{});
}

// ---------------------------------------------------------------------------------------------------
// Camera and settings

void JoinProjectCubit::startScanning() {
    cameraHandler().startScanning();
}

QCoro::Task<void> JoinProjectCubit::recheckPermission() {
    // The scanning flag is read before the wait. Nothing of this object is used after it, so no
    // QPointer is needed.
    auto task = cameraHandler().recheckPermission(state().is<JoinProjectScanning>());
    co_await std::move(task);
}

QCoro::Task<void> JoinProjectCubit::navigateToAppSettings() {
    // Counts only the denied error; once the permission is restored, opening the settings is not
    // recorded.
    if (state().isErrorWith(JoinProjectErrorCode::localNetworkDenied)) {
        m_deps.gateTelemetry->noteSettingsOpened(QString::fromLatin1(LocalNetworkGateTelemetry::kJoinSurface));
    }
    auto task = cameraHandler().navigateToAppSettings();
    co_await std::move(task);
}

void JoinProjectCubit::close() {
    if (isClosed()) {
        return;
    }
    m_permissionSubscription.cancel();
    // Closing emits no state of its own, so onChange would not report the end of the error; it is
    // reported here directly.
    m_deps.gateTelemetry->noteClosed(QStringLiteral("screen-closed"));
    m_deps.discovery->stopDiscovery();
    cancelRunningJoin();
    // Comes last, because once isClosed() is true the check at the top would skip the releases
    // above.
    CubitBase::close();
}

} // namespace tovrin
