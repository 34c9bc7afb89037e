#pragma once

#include "core/presentation/state/variant_state.h"
#include "features/project_sharing/domain/entities/db_sync_progress.h"
#include "features/project_sharing/domain/entities/invite_code.h"
#include "features/project_sharing/domain/entities/qr_payload.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>

namespace tovrin {

// Why a join failed, as the join screens present it. The order is fixed.
enum class JoinProjectErrorCode {
    invalidCode,
    invalidQr,
    hostNotFound,
    connectionFailed,
    syncFailed,
    syncInterrupted,
    networkUnavailable,
    networkError,
    codeExpired,
    alreadyJoined,
    hostUnreachable,
    localNetworkDenied,
    localNetworkRestored,
    networkTimeout,
    connectionRefused,
};

// "invalidCode", "hostNotFound", …
QString joinProjectErrorCodeName(JoinProjectErrorCode code);

// Invite code entry; after construction and after a cancel.
struct JoinProjectInitial {
    bool operator==(const JoinProjectInitial&) const = default;
};
// The typed invite code is being checked.
struct JoinProjectValidating {
    QString code;
    bool operator==(const JoinProjectValidating&) const = default;
};
// Looking for the owner that announces the code.
struct JoinProjectSearching {
    QString code;
    bool operator==(const JoinProjectSearching&) const = default;
};
// An owner was found or has accepted; the user confirms.
struct JoinProjectFound {
    InviteCode inviteCode;
    bool operator==(const JoinProjectFound&) const = default;
};
struct JoinProjectError {
    QString message; // shown as it is
    JoinProjectErrorCode errorCode = JoinProjectErrorCode::syncFailed;
    bool operator==(const JoinProjectError&) const = default;
};
// A camera scanner is live (platforms with a camera only).
struct JoinProjectScanning {
    bool operator==(const JoinProjectScanning&) const = default;
};
// No camera scanner: the screen offers picking an image or typing the details.
struct JoinProjectScanningUnavailable {
    bool operator==(const JoinProjectScanningUnavailable&) const = default;
};
// A scanned text was read as a well-formed offer.
struct JoinProjectQrValidating {
    QrPayload payload;
    bool operator==(const JoinProjectQrValidating&) const = default;
};
struct JoinProjectConnecting {
    QrPayload payload;
    int attempt = 1;
    int maxAttempts = 1;
    bool operator==(const JoinProjectConnecting&) const = default;
};
// Connected, join request sent; the owner has not answered yet.
struct JoinProjectWaitingApproval {
    QrPayload payload;
    bool operator==(const JoinProjectWaitingApproval&) const = default;
};
struct JoinProjectSyncing {
    InviteCode inviteCode;
    DbSyncProgress progress;
    bool operator==(const JoinProjectSyncing&) const = default;
};
// The project arrived and the owner is this device's sync partner for it.
struct JoinProjectQrComplete {
    QString projectId;
    QString projectName;
    QString ownerDeviceName;
    qint64 rowCount = 0;
    std::chrono::milliseconds duration{0};
    bool operator==(const JoinProjectQrComplete&) const = default;
};
struct JoinProjectRejected {
    QString reason; // the owner's rejection code
    std::optional<QString> message;
    bool canRetry = true;
    bool operator==(const JoinProjectRejected&) const = default;
};
// The scanned text is not an offer.
struct JoinProjectInvalidQr {
    QString reason;
    bool operator==(const JoinProjectInvalidQr&) const = default;
};
struct JoinProjectOwnerDisconnected {
    QString reason;
    std::optional<DbSyncProgress> progress;
    bool operator==(const JoinProjectOwnerDisconnected&) const = default;
};
struct JoinProjectReconnecting {
    int attempt = 1;
    int maxAttempts = 3;
    std::optional<DbSyncProgress> progress;
    bool operator==(const JoinProjectReconnecting&) const = default;
};
struct JoinProjectTransferPaused {
    std::optional<DbSyncProgress> progress;
    bool operator==(const JoinProjectTransferPaused&) const = default;
};
struct JoinProjectCameraPermissionDenied {
    bool operator==(const JoinProjectCameraPermissionDenied&) const = default;
};
struct JoinProjectCameraPermissionPermanentlyDenied {
    bool operator==(const JoinProjectCameraPermissionPermanentlyDenied&) const = default;
};

// Where the joining device stands: one of nineteen kinds, equal when of one kind with equal fields.
class JoinProjectState
    : public VariantState<JoinProjectInitial, JoinProjectValidating, JoinProjectSearching, JoinProjectFound,
                          JoinProjectError, JoinProjectScanning, JoinProjectScanningUnavailable,
                          JoinProjectQrValidating, JoinProjectConnecting, JoinProjectWaitingApproval,
                          JoinProjectSyncing, JoinProjectQrComplete, JoinProjectRejected, JoinProjectInvalidQr,
                          JoinProjectOwnerDisconnected, JoinProjectReconnecting, JoinProjectTransferPaused,
                          JoinProjectCameraPermissionDenied, JoinProjectCameraPermissionPermanentlyDenied> {
public:
    using VariantState::VariantState;

    // "JoinProjectSyncing", …
    QString typeName() const;
    // The kind and its chief fields, for the observer. Access codes are left out: they admit a join.
    QString toString() const;

    // True for a JoinProjectError with that code.
    bool isErrorWith(JoinProjectErrorCode code) const;
    // True for a JoinProjectError with localNetworkDenied or localNetworkRestored.
    bool isLocalNetworkError() const;

    bool operator==(const JoinProjectState&) const = default;
};

// Turns a local-network-denied error into the restored error once the permission changes; none for any
// other state.
struct JoinLocalNetworkRecovery {
    static std::optional<JoinProjectState> stateAfterPermissionChange(const JoinProjectState& current,
                                                                      const QString& grantedMessage);
};

} // namespace tovrin
