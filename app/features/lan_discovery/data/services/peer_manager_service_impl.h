#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/util/scheduler.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"
#include "features/lan_discovery/data/services/peer_network_quality_handler.h"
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

// Whether pins learned over WebSocket survive an announcement.
enum class WsPinOverrideDecision { preserve, releaseAuthoritative, releaseFallback };
// "_WsPinOverrideDecision.preserve", as the merge log lines name it.
QString toString(WsPinOverrideDecision decision);

// The peer registry. See PeerManagerService.
class PeerManagerServiceImpl final : public PeerManagerService {
public:
    static constexpr std::chrono::seconds kPruneInterval{30};
    static constexpr std::chrono::seconds kRefreshInterval{30};
    // The emission rule: a quiet change is emitted 150 ms after the last change of its burst; a burst
    // is emitted at least every 500 ms.
    static constexpr std::chrono::milliseconds kEmissionDelay{150};
    static constexpr std::chrono::milliseconds kBurstLimit{500};
    // A peer back within this long of its probation is admitted pending verification.
    static constexpr qint64 kProbationSeconds = 120;
    static constexpr qint64 kOffSubnetGraceSeconds = 75;
    static constexpr std::chrono::seconds kOffSubnetStallRecheck{60};
    static constexpr qint64 kPinOverrideTtlSeconds = 60;
    static constexpr qint64 kPinOverrideExtendedTtlSeconds = 300;
    static constexpr qint64 kPinOverrideFreshSeconds = 5;
    static constexpr qint64 kChangelogOverrideTtlSeconds = 60;
    static constexpr qint64 kVerdictSuppressionWindowSeconds = 60;
    // A rejected sender is logged, and the peer probed, at most once per peer in this window; an address
    // the peer declares but has not answered at is probed as a sender at most once per peer in it.
    static constexpr qint64 kRejectedSenderWindowSeconds = 60;
    // Peers that are neither paired (nor syncing) nor pinned by this device: at most this many are listed.
    static constexpr int kMaxUnpairedPeers = 512;
    // Inbound contacts of devices not listed yet whose address is being probed, at most.
    static constexpr int kMaxPendingAdmissions = 16;

    // `pins` tells which devices this device has pinned (never dropped to make room); none: no pins.
    PeerManagerServiceImpl(std::shared_ptr<Clock> clock, std::shared_ptr<NetworkQualityService> qualityService,
                           std::shared_ptr<MdnsSaturationState> saturationState, std::shared_ptr<Scheduler> scheduler,
                           std::shared_ptr<PinnedDeviceIdProvider> pins = nullptr);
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

    std::optional<Peer> findPeerByInviteCode(const QString& code) const override;
    QList<Peer> getPeersWithProject(const QString& projectId) const override;

    // The max-merges of change-record indexes and vector clocks (also used by the count push).
    static std::optional<ProjectCounts> _maxMergeLocalMaxIndex(const std::optional<ProjectCounts>& incoming,
                                                               const std::optional<ProjectCounts>& existing);
    static std::optional<ProjectVectorClocks> _maxMergeVclock(const std::optional<ProjectVectorClocks>& incoming,
                                                              const std::optional<ProjectVectorClocks>& existing);

    // For tests: the reachability handler the registry built.
    PeerNetworkQualityHandler& reachability() { return *m_reachability; }
    // For tests and shutdown: ends the peer stream; later changes emit nothing.
    void closeStream();
    // For tests: stores the peer as it stands, without a merge, a probe or an emission.
    void seedPeer(Peer peer) { m_peers.put(std::move(peer)); }
    // For tests: whether the device has a probation entry, however old.
    bool hasProbationEntry(const QString& id) const { return m_probation.contains(id); }
    // For tests: a pin or a count push learned over WebSocket at `at`, when the peer's epoch was `epoch`.
    void seedWsPinOverride(const QString& id, DateTime at, std::optional<qint64> epoch) {
        m_pinOverrideTimes.insert(id, at);
        m_pinOverrideEpochs.insert(id, epoch);
    }
    void seedWsCountOverride(const QString& id, DateTime at, std::optional<qint64> epoch) {
        m_countOverrideTimes.insert(id, at);
        m_countOverrideEpochs.insert(id, epoch);
    }
    // For tests: the peer was removed and put on probation at `at`.
    void seedProbation(const QString& id, DateTime at) { m_probation.insert(id, at); }
    // For tests: when pins, and counts with a project list, last came over WebSocket and the peer's
    // announcement epoch at that moment; none when no such override is held for the device.
    struct OverrideCapture {
        DateTime at;
        std::optional<qint64> epoch;
        bool operator==(const OverrideCapture&) const = default;
    };
    std::optional<OverrideCapture> pinOverride(const QString& id) const {
        return overrideCapture(m_pinOverrideTimes, m_pinOverrideEpochs, id);
    }
    std::optional<OverrideCapture> countOverride(const QString& id) const {
        return overrideCapture(m_countOverrideTimes, m_countOverrideEpochs, id);
    }

private:
    // The emission rule, run after every change of the list.
    void notifyPeersChanged();
    void emitNow();
    void onUnreachableVerdict(const Peer& peer);
    void onAllUnreachable();
    void armProbation(const QString& id);
    void clearProbation(const QString& id);
    // Removes the peer and everything kept about it except probation and off-subnet sightings;
    // whether it was there.
    bool removePeerNow(const QString& id, const QString& reason);

    // Announcement merge.
    WsPinOverrideDecision _evaluateWsPinnedOverride(const QString& id, const Peer& incoming);
    bool _shouldPreserveWsChangelogOverride(const QString& id, const Peer& incoming);
    bool _isOnProbation(const QString& id);
    // The "[PIN-MERGE]" line, or one suppression line a minute for verdicts that did not change.
    void logPinMergeVerdict(WsPinOverrideDecision decision, const Peer& incoming, const std::optional<Peer>& existing,
                            const std::optional<QString>& mergedPin, const std::optional<ProjectPins>& mergedPins,
                            bool mergedPinConfirmedNull);

    // Network change.
    void runOffSubnetEviction(const QStringList& localIps);
    void scheduleOffSubnetRecheck(std::chrono::milliseconds delay);

    // Sender checks: whether the message comes with evidence that the peer sent it: a verified signature,
    // or a sender address that answered a probe with the peer's id. An address the peer merely declares
    // (or used lately) is probed first, at most once per peer a minute. When the sender is not believed,
    // logs and probes the peer at most once per peer a minute, and the caller changes nothing.
    QCoro::Task<bool> acceptSender(Peer peer, SenderEvidence sender, QString operation);
    // The peer announces the address, used it lately, or it was verified: worth one probe as a sender.
    bool claimsAddress(const Peer& peer, const QString& address) const;
    void rejectSender(const Peer& peer, const SenderEvidence& sender, const QString& operation, bool probePeer);
    // Before a new peer is stored: drops the least recently seen peers that are neither paired, syncing
    // nor pinned while there are kMaxUnpairedPeers of them (those never confirmed by a probe go first).
    void makeRoomForNewPeer();
    bool isKeptRegardlessOfRoom(const Peer& peer, const QSet<QString>& pinned) const;
    QSet<QString> locallyPinnedIds() const;
    // The announcement is dated further ahead of this device's clock than any peer's time is believed.
    bool isAheadOfClock(const DeviceAnnouncement& announcement);
    // The WebSocket updates' common prologue and epilogue: inbound activity, lastSeen, offline → online.
    struct Promotion {
        Peer peer;
        bool promoted = false;
    };
    Promotion promoteOnWsEvidence(const Peer& current);
    void recordPinOverride(const QString& id, std::optional<qint64> epoch);
    // The peer a WebSocket update is about, as it stands once the sender is believed, when the update may
    // act on it: within the input bounds (`problem` is none), about a tracked peer, from its sender.
    QCoro::Task<std::optional<Peer>> remoteUpdateTarget(QString operation, DeviceId id, std::optional<QString> problem,
                                                        SenderEvidence sender);

    static std::optional<OverrideCapture> overrideCapture(const QHash<QString, DateTime>& times,
                                                          const QHash<QString, std::optional<qint64>>& epochs,
                                                          const QString& id) {
        const auto at = times.constFind(id);
        if (at == times.cend()) {
            return std::nullopt;
        }
        return OverrideCapture{*at, epochs.value(id)};
    }

    DateTime now() const;
    DateTime nowUtc() const { return now().toUtc(); }

    std::shared_ptr<CategorizedLogger> m_log;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Scheduler> m_scheduler;
    PeerTable m_peers;
    std::unique_ptr<PeerNetworkQualityHandler> m_reachability;
    std::unique_ptr<PeerPruneHandler> m_pruneHandler;
    std::shared_ptr<MdnsSaturationState> m_saturationState;
    StreamController<QList<Peer>> m_peerListController;
    QHash<QString, DateTime> m_pinOverrideTimes;
    QHash<QString, std::optional<qint64>> m_pinOverrideEpochs;
    QHash<QString, DateTime> m_countOverrideTimes;
    QHash<QString, std::optional<qint64>> m_countOverrideEpochs;
    QHash<QString, QString> m_lastPinMergeVerdicts;
    int m_repeatsSinceLastLog = 0;
    std::optional<DateTime> m_lastSuppressionLog;
    QHash<QString, DateTime> m_probation;
    std::optional<Timer> m_emissionTimer;
    QHash<QString, DateTime> m_offSubnetFirstSightings;
    std::optional<Timer> m_offSubnetRecheckTimer;
    QStringList m_currentLocalIps;
    bool m_offSubnetEvictionDeferred = false;
    std::optional<DateTime> m_burstStart;
    // Bounds on what other devices can make the registry hold; each kind of violation is logged once.
    PeerInputGuard m_inputGuard;
    // When a sender was last turned away, and when a declared address was last probed as a sender, per peer.
    QHash<QString, DateTime> m_lastRejectedSender;
    QHash<QString, DateTime> m_lastSenderCheck;
    // Addresses of inbound contacts being probed before their device is listed.
    QSet<QString> m_pendingAdmissions;
    std::shared_ptr<PinnedDeviceIdProvider> m_pins;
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
