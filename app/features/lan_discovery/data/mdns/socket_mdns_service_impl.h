#pragma once

#include "core/error/handling/failures.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/serial_queue.h"
#include "features/lan_discovery/data/mdns/mdns_instance_roster.h"
#include "features/lan_discovery/data/mdns/mdns_responder.h"
#include "features/lan_discovery/data/mdns/mdns_service_zone.h"
#include "features/lan_discovery/data/mdns/service_lost_debounce_manager.h"
#include "features/lan_discovery/domain/services/mdns_service.h"

#include <QMap>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;

// The pieces the socket back-end is built from; tests replace them.
struct SocketMdnsParts {
    // Starts a responder answering from the zone.
    using ResponderFactory =
        std::function<FailureOr<std::shared_ptr<MdnsResponder>>(std::shared_ptr<MdnsServiceZone> zone)>;
    // One query cycle over the interfaces; the entries answered.
    using DiscoveryRunner = std::function<QCoro::Task<QList<MdnsServiceEntry>>()>;
    // This device's record for an instance name, port and TXT strings, on this host's name and usable
    // addresses; none when there is no address to announce on.
    using RecordBuilder = std::function<std::optional<MdnsServiceRecord>(const QString& instanceName, quint16 port,
                                                                         QList<QByteArray> txt)>;

    ResponderFactory responderFactory;
    DiscoveryRunner discoveryRunner;
    RecordBuilder recordBuilder;
};

// The back-end over our own UDP responder and querier: it answers for this device from an in-process
// zone and finds the others by a query cycle every 15 s. A service that misses three cycles in a row is
// reported lost, 20 s later unless it answers meanwhile, and then forgotten. What is held about other
// instances is bounded by the roster. Announcing, updating and stopping run one at a time, in call order.
class SocketMdnsServiceImpl final : public MdnsService {
public:
    static constexpr std::chrono::seconds kCycleInterval{15};
    static constexpr int kMissedCyclesUntilLost = 3;
    static constexpr std::chrono::seconds kStaleTxtAge{45};
    static constexpr const char* kInstancePrefix = "velk-sync-";

    // instanceLimit: how many instances it holds anything about, at most (see MdnsInstanceRoster).
    SocketMdnsServiceImpl(std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler, SocketMdnsParts parts,
                          std::shared_ptr<CategorizedLogger> logger,
                          int instanceLimit = MdnsInstanceRoster::kMaxInstances);
    ~SocketMdnsServiceImpl() override;
    SocketMdnsServiceImpl(const SocketMdnsServiceImpl&) = delete;
    SocketMdnsServiceImpl& operator=(const SocketMdnsServiceImpl&) = delete;

    Stream<DeviceAnnouncement> startDiscovery() override;
    QCoro::Task<void> stopDiscovery() override;
    QCoro::Task<void> announcePresence(const LocalDeviceInfo& info) override;
    QCoro::Task<void> updateAnnouncement(const LocalDeviceInfo& info) override;
    QCoro::Task<void> stopAnnouncing() override;
    QCoro::Task<void> reannounceOnNetworkChange(const LocalDeviceInfo& info) override;
    QCoro::Task<void> resolveService(const QString& serviceName) override;
    QCoro::Task<void> refreshDiscovery(bool force) override;
    QCoro::Task<void> refreshResolves(const QString& reason) override;
    Stream<QString> peerSeenStream() const override { return m_seen.stream(); }
    Stream<DeviceId> onPeerLost() const override { return m_lost.stream(); }
    Stream<Unit> fatalNetworkEventStream() const override { return m_fatal.stream(); }
    bool isLegacyStack() const override { return true; }
    bool reannouncesUnchangedAdvert() const override { return true; }

    // "<instance>._velk-sync._tcp.local." (with or without the final dot) → "<instance>"; any other
    // name unchanged.
    static QString instanceNameFrom(const QString& fullName);

    // The devices the peer list shows: their instances are kept however many others there are.
    void setListedDeviceIds(MdnsInstanceRoster::ListedDeviceIds listed) {
        m_roster.setListedDeviceIds(std::move(listed));
    }

    // For tests and diagnostics.
    bool isAnnouncing() const { return m_announcing; }
    bool isDiscovering() const { return m_discovering; }
    const std::shared_ptr<MdnsResponder>& responder() const { return m_responder; }
    const std::shared_ptr<MdnsServiceZone>& zone() const { return m_zone; }
    int missedCycles(const QString& normalizedServiceName) const { return m_missedCycles.value(normalizedServiceName); }
    const ServiceLostDebounceManager& lostDebounce() const { return m_lostDebounce; }
    // Instances anything is held about, and what each map holds.
    int instancesHeld() const { return m_roster.size(); }
    int missedCycleEntries() const { return static_cast<int>(m_missedCycles.size()); }
    int parsedAtEntries() const { return static_cast<int>(m_lastParsedAt.size()); }

private:
    QCoro::Task<void> runDiscoveryCycle();
    QCoro::Task<void> discoveryCycleBody(std::shared_ptr<bool> alive);
    void resetMissedCyclesAfterFailedCycle();
    void handleServiceEntry(const MdnsServiceEntry& entry);
    // Drops everything held about the instance; whether anything was.
    bool forgetInstance(const QString& normalizedName);
    QStringList deviceIdsOf(const QString& normalizedName) const;
    void emitPeerSeen(const QString& deviceId);
    void runCycleInBackground();

    QCoro::Task<void> announcePresenceUnlocked(LocalDeviceInfo info);
    QCoro::Task<void> updateAnnouncementUnlocked(LocalDeviceInfo info);
    void stopAnnouncingUnlocked();
    QList<QByteArray> txtFor(const LocalDeviceInfo& info);
    QCoro::Task<void> enqueue(std::function<QCoro::Task<void>()> step);

    std::shared_ptr<MdnsServiceZone> m_zone = std::make_shared<MdnsServiceZone>();
    SocketMdnsParts m_parts;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<CategorizedLogger> m_log;
    std::shared_ptr<MdnsResponder> m_responder;
    std::optional<MdnsServiceRecord> m_currentService;
    bool m_announcing = false;
    std::optional<QString> m_ownDeviceId;
    StreamController<DeviceAnnouncement> m_announcements;
    StreamController<DeviceId> m_lost;
    StreamController<QString> m_seen;
    StreamController<Unit> m_fatal;
    Stream<DeviceAnnouncement> m_announcementStream = m_announcements.stream();
    ServiceLostDebounceManager m_lostDebounce;
    Timer m_firstCycleTimer;
    Timer m_cycleTimer;
    bool m_discovering = false;
    QMap<QString, int> m_missedCycles;
    QMap<QString, DateTime> m_lastParsedAt;
    MdnsInstanceRoster m_roster;
    SerialQueue m_queue;
    // Cleared on destruction: a cycle still waiting for answers then touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The socket back-end with the real responder (IPv4 and, where it can, IPv6 groups on 5353), the
// per-interface query bursts and this host's addresses.
// `listed` names the devices the peer list shows (see setListedDeviceIds).
std::shared_ptr<SocketMdnsServiceImpl> createSocketMdnsService(std::shared_ptr<Clock> clock,
                                                               std::shared_ptr<Scheduler> scheduler,
                                                               const MdnsNetworkConfig& config = {},
                                                               MdnsInstanceRoster::ListedDeviceIds listed = {});

} // namespace tovrin
