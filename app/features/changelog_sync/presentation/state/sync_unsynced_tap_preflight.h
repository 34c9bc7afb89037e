#pragma once

#include "core/domain/entities/peer.h"
#include "core/domain/services/sync/sync_pairing_gate_evaluator.h"
#include "core/util/date_time.h"
#include "core/util/json_fwd.h"
#include "features/changelog_sync/presentation/state/sync_state.h"

#include <QList>
#include <QString>

#include <chrono>
#include <map>
#include <optional>

namespace tovrin {

// Gate reason name → how many candidate peers were refused (or allowed) for it; sorted by name.
using GateReasonBreakdown = std::map<QString, int>;

// What the sync-now tap decided before anything is dialled: the peer to sync with, or why none may be.
struct UnsyncedTapPreflightResult {
    bool allowed = false;
    std::optional<Peer> peer;
    std::optional<QString> message;
    std::optional<SyncFailureReason> failureReason;
    QString reasonName;
    GateReasonBreakdown breakdown;

    static UnsyncedTapPreflightResult allowedWith(Peer peer, GateReasonBreakdown breakdown, QString reasonName);
    static UnsyncedTapPreflightResult rejected(QString message, SyncFailureReason failureReason,
                                               GateReasonBreakdown breakdown, QString reasonName);
};

// The pure part of the sync-now tap: every candidate peer through the pairing gate, the pinned peer first,
// else the allowed peer with the smallest device id; when none is allowed, the one reason worth telling the
// user, and whether the refusal points to a stale view of the pairing that a rediscovery may mend.
class SyncUnsyncedTapPreflight {
public:
    static constexpr std::chrono::seconds kRecoveryCooldown{8};

    static UnsyncedTapPreflightResult evaluate(const std::optional<DateTime>& lastPinnedAt,
                                               const std::optional<QString>& localDeviceId, const DateTime& now,
                                               const std::optional<QString>& pinnedPeerId, const QList<Peer>& peers,
                                               const QString& projectId);

    // The first of the sorted peers whose decision allows a sync now.
    static std::optional<Peer> firstAllowedPeer(const QList<Peer>& sortedPeers,
                                                const std::map<QString, SyncPairingGateDecision>& decisions);
    // The reason told when every peer is refused: the most telling one; equal ranks go by name.
    static std::optional<SyncPairingGateReason>
    selectPrimaryRejectedReason(const std::map<QString, SyncPairingGateDecision>& decisions);
    static GateReasonBreakdown buildGateReasonBreakdown(const std::map<QString, SyncPairingGateDecision>& decisions);
    // Lower is more telling.
    static int reasonPriority(SyncPairingGateReason reason);
    // A refusal the peer's or this device's stale announcement may explain.
    static bool shouldTriggerRecovery(const QString& reasonName);
    // The whole seconds left of the recovery cooldown, within 0 to 8.
    static qint64 cooldownRemainingSeconds(std::chrono::milliseconds elapsed);

    static Json breakdownJson(const GateReasonBreakdown& breakdown);
};

} // namespace tovrin
