#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/util/scheduler.h"
#include "features/lan_discovery/data/services/peer_announcement_merge.h"
#include "features/lan_discovery/data/services/peer_contact_and_loss.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"
#include "features/lan_discovery/data/services/peer_network_quality_handler.h"
#include "features/lan_discovery/data/services/peer_override_store.h"
#include "features/lan_discovery/data/services/peer_probation.h"
#include "features/lan_discovery/data/services/peer_prune_handler.h"
#include "features/lan_discovery/data/services/peer_table.h"
#include "features/lan_discovery/domain/services/peer_manager_service.h"

#include <QHash>
#include <QSet>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

class Clock;
class MdnsSaturationState;
class NetworkQualityService;
class PinnedDeviceIdProvider;

// The peer registry. See PeerManagerService. Composes its parts over the state they share (the peer
// table, the probation, the overrides learned over WebSocket): the announcement merge, contacts and
// losses, reachability and ageing; itself it emits the list, removes peers, keeps the list within its
// bound, applies WebSocket updates and evicts peers left on another subnet.
class PeerManagerServiceImpl final : public PeerManagerService {
public:
    static constexpr std::chrono::seconds kPruneInterval{30};
    static constexpr std::chrono::seconds kRefreshInterval{30};
    // The emission rule: a quiet change is emitted 150 ms after the last change of its burst; a burst
    // is emitted at least every 500 ms.
    static constexpr std::chrono::milliseconds kEmissionDelay{150};
    static constexpr std::chrono::milliseconds kBurstLimit{500};
    static constexpr qint64 kOffSubnetGraceSeconds = 75;
    static constexpr std::chrono::seconds kOffSubnetStallRecheck{60};
    // Peers that are neither paired (nor syncing) nor pinned by this device: at most this many are listed.
    static constexpr int kMaxUnpairedPeers = 512;
    // The bounds and windows of the parts.
    static constexpr qint64 kProbationSeconds = PeerProbation::kProbationSeconds;
    static constexpr qint64 kPinOverrideTtlSeconds = PeerOverrideStore::kPinOverrideTtlSeconds;
    static constexpr qint64 kPinOverrideExtendedTtlSeconds = PeerOverrideStore::kPinOverrideExtendedTtlSeconds;
    static constexpr qint64 kPinOverrideFreshSeconds = PeerOverrideStore::kPinOverrideFreshSeconds;
    static constexpr qint64 kChangelogOverrideTtlSeconds = PeerOverrideStore::kChangelogOverrideTtlSeconds;
    static constexpr qint64 kVerdictSuppressionWindowSeconds = PeerAnnouncementMerge::kVerdictSuppressionWindowSeconds;
    static constexpr qint64 kRejectedSenderWindowSeconds = PeerContactAndLoss::kRejectedSenderWindowSeconds;
    static constexpr int kMaxPendingAdmissions = PeerContactAndLoss::kMaxPendingAdmissions;

    // `pins` tells which devices this device has pinned (never dropped to make room); none: no pins.
    // `peers`, `probation` and `overrides`: the state the registry keeps, shared with whoever hands it in;
    // none: a fresh one of its own.
    PeerManagerServiceImpl(std::shared_ptr<Clock> clock, std::shared_ptr<NetworkQualityService> qualityService,
                           std::shared_ptr<MdnsSaturationState> saturationState, std::shared_ptr<Scheduler> scheduler,
                           std::shared_ptr<PinnedDeviceIdProvider> pins = nullptr,
                           std::shared_ptr<PeerTable> peers = nullptr,
                           std::shared_ptr<PeerProbation> probation = nullptr,
                           std::shared_ptr<PeerOverrideStore> overrides = nullptr);
    ~PeerManagerServiceImpl() override;
    PeerManagerServiceImpl(const PeerManagerServiceImpl&) = delete;
    PeerManagerServiceImpl& operator=(const PeerManagerServiceImpl&) = delete;

    Stream<QList<Peer>> peersStream() const override;
    QList<Peer> allPeers() const override;
    QList<Peer> onlinePeers() const override;

    QCoro::Task<void> updatePeer(DeviceAnnouncement announcement) override;
    QCoro::Task<void> touchLastSeen(DeviceId id) override;
    QCoro::Task<void> notePeerContact(DeviceId id, std::optional<QString> deviceName, QString address,
                                      std::optional<int> port, std::optional<QString> messageType,
                                      std::optional<QStringList> projectIds, bool signatureVerified) override;
    QCoro::Task<void> handlePeerLostViaMdns(DeviceId id) override;
    QCoro::Task<void> removePeer(DeviceId id, QString reason) override;
    QCoro::Task<int> pruneExpiredPeers() override;
    QCoro::Task<void> refreshNetworkQuality() override;
    QCoro::Task<void> onNetworkChanged(QStringList currentLocalIps, bool isNetworkSwitch) override;

    QCoro::Task<void> updatePeerChangelogCounts(DeviceId id, ProjectCounts counts, std::optional<qint64> lastChangeAt,
                                                std::optional<QString> changelogDeviceId,
                                                std::optional<ProjectCounts> localMaxIndex,
                                                std::optional<ProjectVectorClocks> localMaxIndexVclock,
                                                std::optional<QStringList> projectIds,
                                                std::optional<QString> pinnedDeviceId, SenderEvidence sender) override;
    QCoro::Task<void> updatePeerPinnedDeviceId(DeviceId id, std::optional<QString> pinnedDeviceId,
                                               SenderEvidence sender) override;
    QCoro::Task<void> updatePeerRemotePinnedForProject(DeviceId id, QString projectId,
                                                       std::optional<QString> pinnedDeviceId,
                                                       SenderEvidence sender) override;
    void markPeerAddressVerified(DeviceId id, QString address) override;
    QCoro::Task<bool> acceptsSender(DeviceId id, SenderEvidence sender, QString operation) override;

    std::optional<Peer> findPeerByInviteCode(const QString& code) const override;
    QList<Peer> getPeersWithProject(const QString& projectId) const override;

    // The max-merges of change-record indexes and vector clocks (also used by the count push).
    static std::optional<ProjectCounts> _maxMergeLocalMaxIndex(const std::optional<ProjectCounts>& incoming,
                                                               const std::optional<ProjectCounts>& existing) {
        return PeerAnnouncementMerge::maxMergeLocalMaxIndex(incoming, existing);
    }
    static std::optional<ProjectVectorClocks> _maxMergeVclock(const std::optional<ProjectVectorClocks>& incoming,
                                                              const std::optional<ProjectVectorClocks>& existing) {
        return PeerAnnouncementMerge::maxMergeVclock(incoming, existing);
    }

    // For tests: the reachability handler the registry built.
    PeerNetworkQualityHandler& reachability() { return *m_reachability; }
    // For tests and shutdown: ends the peer stream; later changes emit nothing.
    void closeStream();

private:
    // The emission rule, run after every change of the list.
    void notifyPeersChanged();
    void emitNow();
    void onUnreachableVerdict(const Peer& peer);
    void onAllUnreachable();
    // Removes the peer and everything kept about it except probation and off-subnet sightings;
    // whether it was there.
    bool removePeerNow(const QString& id, const QString& reason);

    // Network change.
    void runOffSubnetEviction(const QStringList& localIps);
    void scheduleOffSubnetRecheck(std::chrono::milliseconds delay);

    // Before a new peer is stored: drops the least recently seen peers that are neither paired, syncing
    // nor pinned while there are kMaxUnpairedPeers of them (those never confirmed by a probe go first).
    void makeRoomForNewPeer();
    bool isKeptRegardlessOfRoom(const Peer& peer, const QSet<QString>& pinned) const;
    QSet<QString> locallyPinnedIds() const;
    // The WebSocket updates' common prologue and epilogue: inbound activity, lastSeen, offline → online.
    struct Promotion {
        Peer peer;
        bool promoted = false;
    };
    Promotion promoteOnWsEvidence(const Peer& current);
    // The peer a WebSocket update is about, as it stands once the sender is believed, when the update may
    // act on it: within the input bounds (`problem` is none), about a tracked peer, from its sender.
    QCoro::Task<std::optional<Peer>> remoteUpdateTarget(QString operation, DeviceId id, std::optional<QString> problem,
                                                        SenderEvidence sender);

    DateTime now() const;
    DateTime nowUtc() const { return now().toUtc(); }

    std::shared_ptr<CategorizedLogger> m_log;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<PeerTable> m_peers;
    std::shared_ptr<PeerProbation> m_probation;
    std::shared_ptr<PeerOverrideStore> m_overrides;
    std::shared_ptr<MdnsSaturationState> m_saturationState;
    std::shared_ptr<PinnedDeviceIdProvider> m_pins;
    std::unique_ptr<PeerNetworkQualityHandler> m_reachability;
    std::unique_ptr<PeerPruneHandler> m_pruneHandler;
    std::unique_ptr<PeerAnnouncementMerge> m_merge;
    std::unique_ptr<PeerContactAndLoss> m_contacts;
    StreamController<QList<Peer>> m_peerListController;
    std::optional<Timer> m_emissionTimer;
    std::optional<DateTime> m_burstStart;
    QHash<QString, DateTime> m_offSubnetFirstSightings;
    std::optional<Timer> m_offSubnetRecheckTimer;
    QStringList m_currentLocalIps;
    bool m_offSubnetEvictionDeferred = false;
    // Bounds on what WebSocket updates can make the registry hold; each kind of violation is logged once.
    PeerInputGuard m_inputGuard;
    // Peers dropped to make room since the last line about it, and when that line was written.
    int m_evictedSinceLastLog = 0;
    std::optional<DateTime> m_lastEvictionLog;
    std::optional<Timer> m_pruneTimer;
    std::optional<Timer> m_refreshTimer;
    // Lets a task that resumes after the registry is gone touch nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The registry with its two 30 s timers running.
std::shared_ptr<PeerManagerService> createPeerManagerService(std::shared_ptr<Clock> clock,
                                                             std::shared_ptr<NetworkQualityService> qualityService,
                                                             std::shared_ptr<MdnsSaturationState> saturationState,
                                                             std::shared_ptr<Scheduler> scheduler,
                                                             std::shared_ptr<PinnedDeviceIdProvider> pins = nullptr);

} // namespace tovrin
