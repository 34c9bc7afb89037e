/*
 * Holds the result of an eligibility check as one value: either a peer together with a project, or
 * a reason for skipping. The two static factories are the way to build one from its parts, because
 * the constructor that takes them is private. A caller tests isEligible() first, then reads peer()
 * and projectId(), or skipReason() if the test failed.
 */
#pragma once

#include "core/domain/entities/peer.h"

#include <QString>

#include <optional>

namespace tovrin {

// What one automatic tick decided for one pinned peer: sync this project with this peer, or why not.
class EligibilityResult {
public:
    // The skip reasons, as logs and metrics carry them.
    static inline const QString kDisabled = QStringLiteral("disabled");
    static inline const QString kSyncing = QStringLiteral("syncing");
    static inline const QString kNoPinned = QStringLiteral("no_pinned");
    static inline const QString kPeerNotFound = QStringLiteral("peer_not_found");
    static inline const QString kOffline = QStringLiteral("offline");
    static inline const QString kMissingLocalDeviceId = QStringLiteral("missing_local_device_id");
    static inline const QString kNoProject = QStringLiteral("no_project");
    static inline const QString kPendingDiscovery = QStringLiteral("pending_discovery");
    static inline const QString kPendingPairing = QStringLiteral("pending_pairing");
    static inline const QString kCooldown = QStringLiteral("cooldown");
    static inline const QString kNoDelta = QStringLiteral("no_delta");
    static inline const QString kRejectNotPinnedPeer = QStringLiteral("reject_not_pinned_peer");
    static inline const QString kRejectRemotePinnedMismatch = QStringLiteral("reject_remote_pinned_mismatch");

    // Peer and project are set as a pair, so both optionals can be dereferenced once isEligible()
    // is true. An empty project id is stored as given and still counts as eligible.
    static EligibilityResult eligible(Peer peer, QString projectId) {
        return EligibilityResult(std::move(peer), std::move(projectId), std::nullopt);
    }
    // Accepts any string, not just the constants above, and leaves both peer and project unset.
    static EligibilityResult skipped(QString reason) {
        return EligibilityResult(std::nullopt, std::nullopt, std::move(reason));
    }

    // Testing the peer alone is enough because the factories never set it without the project.
    bool isEligible() const { return m_peer.has_value(); }
    const std::optional<Peer>& peer() const { return m_peer; }
    const std::optional<QString>& projectId() const { return m_projectId; }
    const std::optional<QString>& skipReason() const { return m_skipReason; }

    // Compares memberwise, so it needs Peer to have an equality operator of its own.
    bool operator==(const EligibilityResult&) const = default;

private:
    EligibilityResult(std::optional<Peer> peer, std::optional<QString> projectId, std::optional<QString> skipReason)
        : m_peer(std::move(peer)), m_projectId(std::move(projectId)), m_skipReason(std::move(skipReason)) {}

    std::optional<Peer> m_peer;
    std::optional<QString> m_projectId;
    std::optional<QString> m_skipReason;
};

} // namespace tovrin
