#pragma once

#include "core/error/handling/failures.h"
#include "core/util/scheduler.h"
#include "features/lan_discovery/data/mdns/dns/mdns_packet_reader.h"
#include "features/lan_discovery/data/mdns/mdns_service_zone.h"
#include "features/lan_discovery/data/mdns/mdns_transport.h"

#include <chrono>
#include <list>
#include <memory>

namespace tovrin {

class CategorizedLogger;

// Answers mDNS questions from a service zone: PTR for the service type, SRV/TXT for the instance, A
// for the host. A question asking for a unicast answer (QU) and a legacy one-shot query (from a port
// other than the group's) are answered by unicast to the asker, the rest to the group of the question's
// family on the interface it came in on. Announces the zone on every open group (IPv4, IPv6) on start
// and on every change (twice, a second apart) and says goodbye (TTL 0) there on stop.
//
// A flood of questions costs the link no more than one answer a second: a record multicast on an
// interface is not multicast there again within a second (whoever asked meanwhile heard it). Unicast
// answers go only to askers on the link the question came in on; from anywhere else a question could
// make us send answers to whatever address it claims to come from.
class MdnsResponder {
public:
    static constexpr std::chrono::seconds kAnnounceInterval{1};
    static constexpr int kAnnouncementCount = 2;
    // A legacy asker is a plain DNS client: it caches what it gets, so it gets short TTLs.
    static constexpr quint32 kLegacyUnicastMaxTtl = 10;
    // A record multicast on an interface is not multicast there again within this time.
    static constexpr std::chrono::seconds kMulticastSpacing{1};

    MdnsResponder(std::shared_ptr<MdnsServiceZone> zone, std::shared_ptr<MdnsTransport> transport,
                  std::shared_ptr<Scheduler> scheduler, std::shared_ptr<CategorizedLogger> logger);
    ~MdnsResponder();
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;

    void start();
    void stop();
    bool isRunning() const { return m_running; }

    // A packet the transport received.
    void handleDatagram(const MdnsDatagram& datagram);

    // The records answering one question from the zone's records, and the additional records that go
    // with them (the SRV, TXT and addresses of an instance found by PTR; the addresses of an SRV).
    struct Answers {
        QList<DnsRecord> answers;
        QList<DnsRecord> additionals;
    };
    static Answers answersFor(const DnsQuestion& question, const QList<MdnsServiceRecord>& records);

private:
    void announce(const QList<MdnsServiceRecord>& goodbyes);
    void sendAnnouncement(int remaining);
    // Empty (and logged) when the message cannot be written.
    QByteArray encode(const DnsMessage& message) const;
    // To every open group on all its interfaces.
    void sendToGroups(const DnsMessage& message);
    // `spaced`: records multicast on an interface within the last second are left out there (an
    // answer left empty is not sent). Whatever goes out is remembered either way.
    void send(const DnsMessage& message, MdnsFamily family, const QList<QNetworkInterface>& interfaces,
              bool spaced = false);
    bool multicastRecently(int interfaceIndex, MdnsFamily family, const DnsRecord& record) const;
    void noteMulticast(int interfaceIndex, MdnsFamily family, const QList<DnsRecord>& records);
    void sendTo(const DnsMessage& message, const QHostAddress& to, quint16 port);
    QList<QNetworkInterface> interfacesFor(int interfaceIndex, MdnsFamily family) const;

    std::shared_ptr<MdnsServiceZone> m_zone;
    std::shared_ptr<MdnsTransport> m_transport;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<CategorizedLogger> m_log;
    MdnsPacketReader m_reader;
    Timer m_announceTimer;
    // Records multicast within the last second, per interface and family; each forgets itself after it.
    struct RecentMulticast {
        quint64 serial = 0;
        int interfaceIndex = 0;
        MdnsFamily family = MdnsFamily::ipv4;
        DnsRecord record;
        Timer expiry;
    };
    std::list<RecentMulticast> m_recentMulticasts;
    quint64 m_nextMulticastSerial = 0;
    bool m_running = false;
};

// Opens the group sockets on `config` (IPv4, and IPv6 when the config names its group and the host can
// join it), starts a responder over the zone and returns it running; fails only when neither socket
// can be opened.
FailureOr<std::shared_ptr<MdnsResponder>> startMdnsResponder(std::shared_ptr<MdnsServiceZone> zone,
                                                             std::shared_ptr<Scheduler> scheduler,
                                                             std::shared_ptr<CategorizedLogger> logger,
                                                             const MdnsNetworkConfig& config = {});

} // namespace tovrin
