#pragma once

#include "core/presentation/state/variant_state.h"
#include "core/util/date_time.h"
#include "features/project_sharing/domain/entities/db_sync_progress.h"
#include "features/project_sharing/domain/entities/qr_payload.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tovrin {

// Why other devices may be unable to reach this owner.
enum class LocalBlockCause { firewallRuleMissing, firewallBlockRule, iosLocalNetworkDenied, inboundSilence };

// "firewallRuleMissing", "firewallBlockRule", "iosLocalNetworkDenied" or "inboundSilence".
QString localBlockCauseName(LocalBlockCause cause);

// Before sharing starts, and again after it stopped.
struct ShareProjectInitial {
    bool operator==(const ShareProjectInitial&) const = default;
};
// An offer is being made.
struct ShareProjectGenerating {
    bool operator==(const ShareProjectGenerating&) const = default;
};
// The offer is shown with its countdown and, when other devices may not reach us, why.
struct ShareProjectReady {
    QrPayload payload;
    DateTime::Duration timeRemaining{0};
    std::optional<LocalBlockCause> localBlockCause;
    bool canRepairBlock = true;
    QStringList blockingRules;
    // The offer replaced one lost while the application was suspended.
    bool restoredAfterSuspension = false;
    bool operator==(const ShareProjectReady&) const = default;
};
// A joiner asked to join with the offer's code.
struct ShareProjectJoinRequested {
    QrPayload payload;
    QString joinerDeviceId;
    QString joinerDeviceName;
    DateTime requestedAt;
    DateTime::Duration timeRemaining{0};
    bool operator==(const ShareProjectJoinRequested&) const = default;
};
// Rows are flowing to the joiner.
struct ShareProjectSyncing {
    QrPayload payload;
    DbSyncProgress progress;
    // Empty when unknown.
    QString joinerDeviceId;
    QString deviceName;
    bool operator==(const ShareProjectSyncing&) const = default;
};
struct ShareProjectTransferPaused {
    QrPayload payload;
    std::optional<DbSyncProgress> progress;
    QString deviceName;
    bool operator==(const ShareProjectTransferPaused&) const = default;
};
struct ShareProjectJoinerReconnecting {
    static constexpr int kMaxAttempts = 3;
    QrPayload payload;
    QString deviceName;
    int attempt = 0;
    int maxAttempts = kMaxAttempts;
    bool operator==(const ShareProjectJoinerReconnecting&) const = default;
};
struct ShareProjectJoinerDisconnected {
    QString deviceName;
    QString projectName;
    QString reason;
    bool operator==(const ShareProjectJoinerDisconnected&) const = default;
};
struct ShareProjectComplete {
    qint64 rowCount = 0;
    std::chrono::milliseconds duration{0};
    // Empty when unknown.
    QString joinerDeviceId;
    QString deviceName;
    bool operator==(const ShareProjectComplete&) const = default;
};
// The message is shown to the user as it stands.
struct ShareProjectError {
    QString message;
    bool isRetryable = true;
    bool operator==(const ShareProjectError&) const = default;
};

// The owner's share dialog state.
class ShareProjectState
    : public VariantState<ShareProjectInitial, ShareProjectGenerating, ShareProjectReady, ShareProjectJoinRequested,
                          ShareProjectSyncing, ShareProjectTransferPaused, ShareProjectJoinerReconnecting,
                          ShareProjectJoinerDisconnected, ShareProjectComplete, ShareProjectError> {
public:
    using VariantState::VariantState;

    // The alternative's name ("ShareProjectReady").
    QString typeName() const;
    QString toString() const;
};

} // namespace tovrin
