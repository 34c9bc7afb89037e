#pragma once

#include "core/domain/entities/device_announcement.h"
#include "core/domain/entities/peer.h"
#include "core/util/scheduler.h"
#include "core/util/subscription.h"
#include "features/project_sharing/domain/services/join_discovery_handler.h"

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

class MdnsService;
class PeerManagerService;
class TaggedLogger;
class WallClock;

// Finds the owner announcing an invite code: the peer registry first, else the announcements heard
// within 10 s. Log tag "JoinProjectCubit". Runs on the event loop; callbacks never see an exception.
class JoinDiscoveryHandlerImpl final : public JoinDiscoveryHandler,
                                       public std::enable_shared_from_this<JoinDiscoveryHandlerImpl> {
public:
    static constexpr std::chrono::seconds kSearchTimeout{10};
    // How long the invite code built from a found device is shown as valid.
    static constexpr std::chrono::seconds kFoundCodeLifetime{900};

    JoinDiscoveryHandlerImpl(std::shared_ptr<MdnsService> mdns, std::shared_ptr<PeerManagerService> peers,
                             std::shared_ptr<Scheduler> scheduler, std::shared_ptr<const WallClock> clock);
    ~JoinDiscoveryHandlerImpl() override;

    void searchForHost(const QString& code, OnError onError, OnFound onFound, OnTimeout onTimeout) override;
    void stopDiscovery() override;
    std::optional<QrPayload> payloadForFoundHost(const InviteCode& inviteCode) const override;

    // The offer to a found device: its primary address only.
    static QrPayload createPayloadFromHost(const InviteCode& inviteCode, const DeviceAnnouncement& host);
    static QrPayload createPayloadFromPeer(const InviteCode& inviteCode, const Peer& peer);

    const std::optional<DeviceAnnouncement>& foundHost() const { return m_foundHost; }
    const std::optional<Peer>& foundPeer() const { return m_foundPeer; }

private:
    InviteCode inviteCodeFor(const QString& code, const QStringList& projectIds, const QString& deviceName,
                             const QString& ownerDeviceId) const;
    void onAnnouncement(quint64 search, const DeviceAnnouncement& announcement);

    std::shared_ptr<MdnsService> m_mdns;
    std::shared_ptr<PeerManagerService> m_peers;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<const WallClock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
    Subscription m_announcements;
    Timer m_timer;
    // The running search: its number, code and callbacks.
    quint64 m_search = 0;
    QString m_code;
    OnError m_onError;
    OnFound m_onFound;
    OnTimeout m_onTimeout;
    std::optional<DeviceAnnouncement> m_foundHost;
    std::optional<Peer> m_foundPeer;
};

} // namespace tovrin
