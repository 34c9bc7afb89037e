#pragma once

#include "core/domain/entities/device_announcement.h"
#include "core/domain/entities/peer.h"
#include "core/domain/entities/project_maps.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/date_time.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"
#include "features/lan_discovery/data/services/peer_override_store.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class Clock;
class PeerNetworkQualityHandler;
class PeerProbation;
class PeerTable;

// Merges an announcement into the peer it names. What a peer announces is a claim: addresses are ordered
// by the announcer's epoch, a fresh verified address or a defended one that still answers is kept over an
// older announcement, an announcement dated ahead of this device's clock wins no ordering, pins and counts
// learned over WebSocket outrank announcements while their overrides hold, and an unreachable verdict is
// lifted only by a genuinely fresh announcement. A new peer back soon after its probation is admitted
// pending verification, and every new or moved peer is probed. Built and owned by the registry; shares
// its peer table, reachability handler, overrides and probation. Main thread only.
class PeerAnnouncementMerge {
public:
    // What the merge asks of the registry.
    struct RegistryHooks {
        // The registry's coalesced emission of the peer list.
        std::function<void()> notifyChanged;
        // Before a new peer is stored: the registry drops peers to stay within its bound.
        std::function<void()> makeRoomForNewPeer;
    };

    static constexpr qint64 kVerdictSuppressionWindowSeconds = 60;

    PeerAnnouncementMerge(PeerTable& peers, PeerNetworkQualityHandler& reachability, PeerOverrideStore& overrides,
                          PeerProbation& probation, RegistryHooks hooks, std::shared_ptr<Clock> clock,
                          std::shared_ptr<CategorizedLogger> log);

    // Merges one parsed announcement and stores the result; an announcement out of bounds is ignored
    // (logged once per kind of problem). Never fails.
    void apply(DeviceAnnouncement announcement);
    // Forgets what was last logged about a peer that left the list.
    void forgetPeer(const QString& id);

    // The max-merges of change-record indexes and vector clocks (also used by the count push).
    static std::optional<ProjectCounts> maxMergeLocalMaxIndex(const std::optional<ProjectCounts>& incoming,
                                                              const std::optional<ProjectCounts>& existing);
    static std::optional<ProjectVectorClocks> maxMergeVclock(const std::optional<ProjectVectorClocks>& incoming,
                                                             const std::optional<ProjectVectorClocks>& existing);

private:
    // The "[PIN-MERGE]" line, or one suppression line a minute for verdicts that did not change.
    void logPinMergeVerdict(WsPinOverrideDecision decision, const Peer& incoming, const std::optional<Peer>& existing,
                            const std::optional<QString>& mergedPin, const std::optional<ProjectPins>& mergedPins,
                            bool mergedPinConfirmedNull);
    // The announcement is dated further ahead of this device's clock than any peer's time is believed.
    bool isAheadOfClock(const DeviceAnnouncement& announcement) const;
    DateTime now() const;

    PeerTable& m_peers;
    PeerNetworkQualityHandler& m_reachability;
    PeerOverrideStore& m_overrides;
    PeerProbation& m_probation;
    RegistryHooks m_hooks;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
    PeerInputGuard m_inputGuard;
    QHash<QString, QString> m_lastPinMergeVerdicts;
    int m_repeatsSinceLastLog = 0;
    std::optional<DateTime> m_lastSuppressionLog;
};

} // namespace tovrin
