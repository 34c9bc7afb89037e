#pragma once

#include "core/presentation/state/cubit.h"
#include "core/util/subscription.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "features/project_sharing/presentation/state/join_project_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CancelJoin;
class CheckPermissionStatus;
class ConfirmReadyToReceive;
class ConnectAndJoin;
class DeviceIdentityService;
class FeatureFlagService;
class JoinCameraPermissionHandler;
class JoinDiscoveryHandler;
class JoinSyncCompletionService;
class JoinSyncStreamHandler;
class LoadedUserIdSource;
class LocalNetworkGateTelemetry;
class LocalNetworkPermissionState;
class OpenAppSettings;
class ParseQrCode;
class RequestPermission;
class Scheduler;
class TaggedLogger;
class ValidateInviteCode;
class WallClock;

// The joining device's state holder: from an invite code, a scanned offer or typed connection details to
// an imported project with the owner pinned. One per join screen; the manual connection dialog uses the
// scan screen's. It owns no network code: the discovery handler finds owners by code, the join stream
// handler runs the join, the camera handler answers for scanning; it keeps the local-network gate's
// telemetry informed on every change.
class JoinProjectCubit final : public Cubit<JoinProjectState> {
public:
    static constexpr int kInviteCodeLength = 6;
    static constexpr std::chrono::seconds kOfferLifetime{900};

    struct Deps {
        std::shared_ptr<ValidateInviteCode> validateInviteCode;
        std::shared_ptr<ConnectAndJoin> connectAndJoin;
        std::shared_ptr<ParseQrCode> parseQrCode;
        std::shared_ptr<CancelJoin> cancelJoin;
        std::shared_ptr<ConfirmReadyToReceive> confirmReadyToReceive;
        std::shared_ptr<CheckPermissionStatus> checkPermissionStatus;
        std::shared_ptr<RequestPermission> requestPermission;
        std::shared_ptr<OpenAppSettings> openAppSettings;
        std::shared_ptr<DeviceIdentityService> deviceIdentity;
        std::shared_ptr<JoinDiscoveryHandler> discovery;
        std::shared_ptr<LoadedUserIdSource> user;
        std::shared_ptr<JoinSyncCompletionService> completion;
        std::shared_ptr<FeatureFlagService> featureFlags;
        std::shared_ptr<LocalNetworkPermissionState> permissionState;
        std::shared_ptr<LocalNetworkGateTelemetry> gateTelemetry;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<WallClock> wallClock;
    };

    explicit JoinProjectCubit(Deps deps);
    ~JoinProjectCubit() override;

    // Invite-code road: check the code, find the owner announcing it, show the project found.
    QCoro::Task<void> submitCode(QString code);
    // Only in JoinProjectFound: the first confirmation of the invite-code road connects; a confirmation
    // after the owner accepted starts receiving.
    QCoro::Task<void> confirmJoin();
    // QR road.
    void onQrScanned(QString deviceId, QString deviceName, QString userId, const QString& scannedText);
    // Typed-details road.
    void connectManually(const QrPayload& payload, QString deviceId, QString deviceName, QString userId);
    // Connects again with the last offer while it may be reused, else back to scanning.
    void retryConnection();
    // Stops searching and joining; back to JoinProjectInitial.
    void cancel();
    void startScanning();
    QCoro::Task<void> recheckPermission();
    QCoro::Task<void> navigateToAppSettings();
    // Releases everything; nothing is emitted afterwards.
    void close();

    static QString titleKeyForRejection(const QString& reason);
    // How the telemetry names the way a local-network error was left for `next`.
    static QString gateClosedVia(const JoinProjectState& next);

private:
    // Every state goes through here: the telemetry hook runs on each actual change.
    void emitJoinState(JoinProjectState next);
    void onChange(const JoinProjectState& current, const JoinProjectState& next);
    // emitJoinState for the helpers, which may outlive this holder.
    std::function<void(JoinProjectState)> joinEmitter();
    JoinSyncStreamHandler& streamHandler();
    JoinCameraPermissionHandler& cameraHandler();
    // Device id and user id for the join, read from this device when not given; false (after the error
    // state) when the user is not loaded.
    bool ensureCredentials();
    void connectWithOffer(const QrPayload& payload);
    void noteClockSkew(const QrPayload& payload);
    void onLocalNetworkPermissionChanged();
    void cancelRunningJoin();

    Deps m_deps;
    std::shared_ptr<TaggedLogger> m_log;
    std::unique_ptr<JoinSyncStreamHandler> m_streamHandler;
    std::unique_ptr<JoinCameraPermissionHandler> m_cameraHandler;
    Subscription m_permissionSubscription;
};

} // namespace tovrin
