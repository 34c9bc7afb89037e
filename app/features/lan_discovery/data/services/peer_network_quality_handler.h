#pragma once

#include "core/domain/entities/peer.h"
#include "core/domain/value_objects/device_id.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/date_time.h"
#include "features/lan_discovery/data/services/probe_slots.h"

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class Clock;
class MdnsSaturationState;
class NetworkQualityService;
class PeerTable;

// Checks that the registry's peers can be reached: a short probe of each peer's WebSocket server that
// must answer with the peer's device id (something else listening there is no answer), a smoothed
// quality per peer, promotion of the address that answered, and after repeated failures an unreachable
// verdict that removes the peer. Holds back verdicts while the failures more likely say something about
// this device (mDNS stalled or just back, a network switch, every peer failing at once). Every probe that
// dials shares the same few slots. Remembers which addresses answered with the peer's id: those, and
// nothing a peer merely declares, are evidence of where the peer is. Built and owned by the registry;
// shares its peer table. Main thread only.
class PeerNetworkQualityHandler {
public:
    // What the handler asks of the registry.
    struct RegistryHooks {
        // The registry's coalesced emission of the peer list.
        std::function<void()> notifyChanged;
        // A verdict was given; the registry removes the peer unless it is syncing.
        std::function<void(const Peer&)> onUnreachableVerdict;
        // Every probed peer failed in one cycle and the verdicts were withheld.
        std::function<void()> onAllUnreachable;
        // The peer proved it is alive: its probation ends.
        std::function<void(const QString&)> clearProbation;
    };

    // Peers probed together in a cycle, and probes of any kind in flight at once.
    static constexpr int kBatchSize = 5;
    // An address that answered with the peer's id stays evidence of the peer this long after its last
    // such answer, unless a probe of it fails first; at most this many per peer are kept.
    static constexpr std::chrono::seconds kConfirmedAddressLifetime{600};
    static constexpr int kMaxConfirmedAddresses = 4;
    static constexpr int kFailureThreshold = 3;
    static constexpr int kBackoffCycles = 2;
    // Perfect answers in a row after which a peer is probed only every third cycle.
    static constexpr int kStableThreshold = 3;
    static constexpr int kStableSkipCycles = 2;
    static constexpr int kMaxAllFailSuppressions = 2;
    static constexpr std::chrono::seconds kSwitchGrace{75};
    static constexpr int kStallSettleSeconds = 60;

    PeerNetworkQualityHandler(std::shared_ptr<NetworkQualityService> qualityService, PeerTable& peers,
                              RegistryHooks hooks, std::shared_ptr<MdnsSaturationState> saturationState,
                              std::shared_ptr<Clock> clock);
    ~PeerNetworkQualityHandler();
    PeerNetworkQualityHandler(const PeerNetworkQualityHandler&) = delete;
    PeerNetworkQualityHandler& operator=(const PeerNetworkQualityHandler&) = delete;

    // One probe cycle over the registry's peers.
    QCoro::Task<void> refreshNetworkQuality();
    // Smooths the peer's quality with a new measurement (0.7 old + 0.3 new).
    QCoro::Task<void> updateNetworkQuality(DeviceId id, double measured);
    // Makes an address that answered the verified (and primary) one; without identity confirmation only
    // an address the peer declared in its TXT record is taken.
    void markAddressVerified(const QString& id, const QString& address, bool identityConfirmed = false);
    // Forgets failures, back-off and the stability counters of the peer.
    void resetReachability(const QString& id);
    // Forgets everything kept about a peer that left the list, and ends its waits for a probe slot.
    void forgetPeer(const QString& id);
    // Empties the back-off and stability tables (after a network change).
    void resumeProbing();
    // Arms the verdict grace after a network switch.
    void noteNetworkSwitch();

    // One probe of one peer, as in a cycle; a verdict it earns is given unless one is withheld. A peer
    // with such a probe waiting or running gets no second one.
    QCoro::Task<void> measureQualityForPeer(Peer peer);
    // Probes the peer's dial addresses; on an answer treats it as a successful probe. Whether any answered.
    QCoro::Task<bool> verifyReachable(Peer peer);
    // Probes one address the peer is associated with; whether it answered with the peer's id (then it
    // counts as a successful probe and the address as confirmed).
    QCoro::Task<bool> confirmAddress(QString id, QString address);
    // The address answered a probe with the peer's id, or a handshake proved it, within the lifetime.
    bool isConfirmedAddress(const QString& id, const QString& address) const;
    bool hasConfirmedAddress(const QString& id) const;
    void noteConfirmedAddress(const QString& id, const QString& address);
    // Proof of life from inbound traffic.
    void noteInboundActivity(const QString& id);
    // Ends the peer's unreachable verdict (a genuinely fresh announcement, a probe, inbound traffic).
    void clearUnreachableVerdict(const QString& id);
    // One probe of an address and port that no peer is known at yet; whether it answered with deviceId.
    QCoro::Task<bool> probeAddress(QString address, int port, QString deviceId);

    int consecutiveProbeFailures(const QString& id) const;
    // The announcement epoch the peer had at its first unreachable verdict, or none.
    std::optional<qint64> unreachableEpochWatermark(const QString& id) const;

    // For tests: the peer's failed probes in a row, and the epoch of its unreachable verdict.
    void seedProbeFailures(const QString& id, int failures) { m_failures.insert(id, failures); }
    void seedUnreachableEpochWatermark(const QString& id, std::optional<qint64> epoch) {
        m_unreachableEpochs.insert(id, epoch);
    }
    // For tests: probes dialling now, and probes waiting for a slot.
    int probesInFlight() const { return m_slots->inUse(); }
    qsizetype probesWaiting() const { return m_slots->waiting(); }

private:
    struct ProbeHit {
        QString address;
        double quality = 0;
    };
    struct ProbeOutcome {
        bool failed = false;
        std::optional<Peer> verdictCandidate;
    };
    // A probe of a peer as it stood when its slot came: no peer when it had left the list by then.
    struct PeerProbe {
        std::optional<Peer> peer;
        std::optional<ProbeHit> hit;
    };

    QCoro::Task<ProbeOutcome> measureAndTrackStability(Peer peer);
    QCoro::Task<PeerProbe> probeAnyCandidate(QString id, bool widenToDialHistory = false);
    // The quality service's answer, with a failing measurement logged and read as no answer.
    QCoro::Task<double> measureSafely(QString address, int port, QString peerName, QString deviceId);
    // The bookkeeping of a probe that answered: promotion, smoothing, failures forgotten, proof of life.
    QCoro::Task<void> applySuccessfulProbe(QString id, ProbeHit hit, bool trackStability);
    // The selection rule of a cycle: back-off first, then the every-third-cycle rule for stable peers.
    bool selectForProbe(const QString& id);
    // Stores the peer with the flag set to value; the stored copy when it changed, else none.
    std::optional<Peer> setFlag(const QString& id, bool Peer::*flag, bool value);
    void notify();
    std::optional<Peer> trackFailure(const Peer& peer);
    void dropConfirmedAddress(const QString& id, const QString& address);
    std::optional<QString> withholdVerdictReason();
    void markUnreachableVerdict(const Peer& peer);
    void markProvenAlive(const QString& id);
    void refreshLastSeen(const QString& id);
    DateTime nowUtc() const;

    std::shared_ptr<NetworkQualityService> m_qualityService;
    PeerTable& m_peers;
    RegistryHooks m_hooks;
    int m_allFailSuppressions = 0;
    std::shared_ptr<CategorizedLogger> m_log;
    QHash<QString, int> m_stableCounts;
    QHash<QString, int> m_stableSkips;
    QHash<QString, int> m_failures;
    QHash<QString, int> m_backoff;
    std::shared_ptr<MdnsSaturationState> m_saturationState;
    std::shared_ptr<Clock> m_clock;
    std::optional<DateTime> m_switchTime;
    bool m_blind = false;
    QHash<QString, std::optional<qint64>> m_unreachableEpochs;
    // Per peer: the addresses that answered with its id, and when they last did.
    QHash<QString, QHash<QString, DateTime>> m_confirmed;
    // Peers with a one-shot probe waiting or running, and whether another was asked for meanwhile.
    QHash<QString, bool> m_oneShots;
    std::unique_ptr<ProbeSlots> m_slots = std::make_unique<ProbeSlots>(kBatchSize);
    // Lets a probe that finishes after the handler is gone touch nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tovrin
