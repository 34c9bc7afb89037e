#pragma once

#include "core/util/scheduler.h"
#include "features/lan_discovery/data/mdns/dns/mdns_packet_reader.h"
#include "features/lan_discovery/data/mdns/mdns_instance_roster.h"
#include "features/lan_discovery/data/mdns/mdns_transport.h"

#include <QMap>

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin {

class CategorizedLogger;

// Asks for the instances of one service type and collects the answers, merged by full instance name
// (a later answer replaces an earlier one, keeping what the earlier one had and the later one lacks).
// Goodbyes are not collected. At most kMaxEntries instances are collected; answers about others are
// dropped, so a flood of made-up instances cannot grow one run without end.
class MdnsQuerier {
public:
    static constexpr int kMaxEntries = MdnsInstanceRoster::kMaxInstances;

    MdnsQuerier(std::shared_ptr<MdnsTransport> transport, std::shared_ptr<CategorizedLogger> logger,
                DnsName serviceType = velkSyncServiceType());
    ~MdnsQuerier();
    MdnsQuerier(const MdnsQuerier&) = delete;
    MdnsQuerier& operator=(const MdnsQuerier&) = delete;

    // A PTR question for the service type on one interface (invalid: the default one). Asking for
    // unicast answers sends from the private query port, so the answers come to this querier alone.
    // False when the query could not be sent.
    bool sendQuery(const QNetworkInterface& interface, bool unicastResponse);

    // In first-seen order.
    QList<MdnsServiceEntry> entries() const;
    QList<QNetworkInterface> interfaces() const { return m_transport->interfaces(); }

private:
    void handleDatagram(const MdnsDatagram& datagram);
    void merge(const MdnsServiceEntry& entry);

    std::shared_ptr<MdnsTransport> m_transport;
    std::shared_ptr<CategorizedLogger> m_log;
    DnsName m_serviceType;
    MdnsPacketReader m_reader;
    QList<QByteArray> m_order;
    QMap<QByteArray, MdnsServiceEntry> m_entries;
    int m_dropped = 0;
};

// Makes the transport of one discovery run: none (or an error thrown) when no socket could be opened.
using MdnsQueryTransportFactory = std::function<std::shared_ptr<MdnsTransport>()>;

struct MdnsBurstTiming {
    std::chrono::milliseconds listen{2000};
    std::chrono::milliseconds gap{400};
};

// One discovery cycle: on every interface at once a query asking for unicast answers, then, 400 ms
// after its 2 s of listening, one asking for multicast answers, listening 2 s more; with no interface
// the default one is used. Answers are merged by full instance name across interfaces and queries. A
// query that cannot be sent is skipped; the run fails only when no socket could be opened at all (out of
// file handles, say), since a run that asked nobody must not pass for one that nobody answered. The
// default factory opens the real sockets on the mDNS group and port.
QCoro::Task<QList<MdnsServiceEntry>> runMdnsInterfaceBurstDiscovery(std::shared_ptr<Scheduler> scheduler,
                                                                    std::shared_ptr<CategorizedLogger> logger,
                                                                    MdnsQueryTransportFactory transportFactory = {},
                                                                    MdnsBurstTiming timing = {});

// The real transport of a discovery run: the shared IPv4 group socket plus a private query socket.
MdnsQueryTransportFactory udpMdnsQueryTransportFactory(MdnsNetworkConfig config = {});

} // namespace tovrin
