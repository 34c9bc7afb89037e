#pragma once

#include "core/domain/entities/peer.h"
#include "core/domain/value_objects/device_id.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/date_time.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"
#include "features/lan_discovery/domain/services/peer_manager_service.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class Clock;
class MdnsSaturationState;
class PeerAnnouncementMerge;
class PeerNetworkQualityHandler;
class PeerProbation;
class PeerTable;

// Signs of life and of departure that are not announcements: inbound WebSocket contacts, mDNS signals
// and losses, identity-confirmed handshakes. A message about a tracked peer counts only with evidence that
// the peer sent it (a verified signature, or a sender address that answered a probe with the peer's id);
// a device not listed yet is admitted from a contact only once its address answers with its id; an mDNS
// loss removes a peer, and puts it on probation, only when a probe of it stays silent. Built and owned by
// the registry; shares its peer table, reachability handler, probation and announcement merge. Main
// thread only.
class PeerContactAndLoss {
public:
    // What contacts and losses ask of the registry.
    struct RegistryHooks {
        // The registry's coalesced emission of the peer list.
        std::function<void()> notifyChanged;
        // Removes the peer, with the reason, and everything kept about it except its probation.
        std::function<void(const QString& id, const QString& reason)> removePeer;
    };

    // A rejected sender is logged, and the peer probed, at most once per peer in this window; an address
    // the peer declares but has not answered at is probed as a sender at most once per peer in it.
    static constexpr qint64 kRejectedSenderWindowSeconds = 60;
    // Inbound contacts of devices not listed yet whose address is being probed, at most.
    static constexpr int kMaxPendingAdmissions = 16;

    PeerContactAndLoss(PeerTable& peers, PeerNetworkQualityHandler& reachability, PeerProbation& probation,
                       PeerAnnouncementMerge& merge, std::shared_ptr<MdnsSaturationState> saturationState,
                       RegistryHooks hooks, std::shared_ptr<Clock> clock, std::shared_ptr<CategorizedLogger> log);
    ~PeerContactAndLoss();
    PeerContactAndLoss(const PeerContactAndLoss&) = delete;
    PeerContactAndLoss& operator=(const PeerContactAndLoss&) = delete;

    // An inbound WebSocket message that names its sender; address is the connection's remote address.
    QCoro::Task<void> notePeerContact(DeviceId id, std::optional<QString> deviceName, QString address,
                                      std::optional<int> port, std::optional<QString> messageType,
                                      std::optional<QStringList> projectIds, bool signatureVerified);
    // An mDNS service loss, after its debounce.
    QCoro::Task<void> handlePeerLostViaMdns(DeviceId id);
    // An address that a completed, identity-confirmed handshake proved to belong to the device.
    void markPeerAddressVerified(DeviceId id, QString address);
    // A sign of life without a new announcement: lastSeen now, offline → online. A peer under an unreachable
    // verdict is left as it is.
    void touchLastSeen(const QString& id);

    // Whether the message comes with evidence that the peer sent it: a verified signature, or a sender
    // address that answered a probe with the peer's id. An address the peer merely declares (or used
    // lately) is probed first, at most once per peer a minute. When the sender is not believed, logs and
    // probes the peer at most once per peer a minute, and the caller changes nothing.
    QCoro::Task<bool> acceptSender(Peer peer, SenderEvidence sender, QString operation);
    // Forgets the sender checks of a peer that left the list.
    void forgetPeer(const QString& id);

private:
    // The peer announces the address, used it lately, or it was verified: worth one probe as a sender.
    bool claimsAddress(const Peer& peer, const QString& address) const;
    void rejectSender(const Peer& peer, const SenderEvidence& sender, const QString& operation, bool probePeer);
    DateTime now() const;
    DateTime nowUtc() const { return now().toUtc(); }

    PeerTable& m_peers;
    PeerNetworkQualityHandler& m_reachability;
    PeerProbation& m_probation;
    PeerAnnouncementMerge& m_merge;
    std::shared_ptr<MdnsSaturationState> m_saturationState;
    RegistryHooks m_hooks;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
    PeerInputGuard m_inputGuard;
    // When a sender was last turned away, and when a declared address was last probed as a sender, per peer.
    QHash<QString, DateTime> m_lastRejectedSender;
    QHash<QString, DateTime> m_lastSenderCheck;
    // Addresses of inbound contacts being probed before their device is listed.
    QSet<QString> m_pendingAdmissions;
    // Lets a task that resumes after this is gone touch nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tovrin
