/*
 * Runs one discovery cycle and returns the service instances that answered. The burst coroutine
 * opens a transport, sends PTR queries through a querier and then waits; answers arrive through
 * the transport's receiver during those waits. Each one is decoded, split into service entries and
 * merged under its name. The key list and the map hold the same keys, the list supplying the
 * order.
 */
#include "features/lan_discovery/data/mdns/mdns_querier.h"

#include "core/error/socket_exception.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/mdns/udp_mdns_transport.h"

namespace tovrin {

namespace {

QByteArray entryKey(const MdnsServiceEntry& entry) {
    // DNS names ignore ASCII case, so "Desk" and "desk" must give one key.
    return entry.fullName.toLower().toUtf8();
}

} // namespace

MdnsQuerier::MdnsQuerier(std::shared_ptr<MdnsTransport> transport, std::shared_ptr<CategorizedLogger> logger,
                         DnsName serviceType)
    : m_transport(std::move(transport)), m_log(std::move(logger)), m_serviceType(std::move(serviceType)),
      m_reader(m_log) {
    m_transport->setReceiver([this](const MdnsDatagram& datagram) { handleDatagram(datagram); });
}

MdnsQuerier::~MdnsQuerier() {
    // The transport is shared and may outlive the querier, while the receiver captures this.
    m_transport->setReceiver({});
}

bool MdnsQuerier::sendQuery(const QNetworkInterface& interface, bool unicastResponse) {
    DnsMessage query;
    query.questions.append({m_serviceType, DnsType::ptr, kDnsClassIn, unicastResponse});
    const QByteArray packet = DnsMessageCodec::encode(query);
    const bool sent = m_transport->sendMulticast(packet, interface, unicastResponse);
    if (!sent) {
        m_log->d(QStringLiteral("mDNS query not sent"),
                 Json{{"interface", interface.name()}, {"unicastResponse", unicastResponse}});
    }
    return sent;
}

void MdnsQuerier::handleDatagram(const MdnsDatagram& datagram) {
    const std::optional<DnsMessage> message = m_reader.decode(datagram.data, datagram.sender.toString());
    // The multicast group carries other hosts' questions too; only responses are of use here.
    if (!message || !message->isResponse()) {
        return;
    }
    for (const MdnsServiceEntry& entry : serviceEntriesFrom(*message, m_serviceType)) {
        // A skipped goodbye does not remove an entry collected earlier in the same run.
        if (!entry.goodbye) {
            merge(entry);
        }
    }
}

void MdnsQuerier::merge(const MdnsServiceEntry& entry) {
    const QByteArray key = entryKey(entry);
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        // The limit stops new names only; those already collected are still updated when the map
        // is full.
        if (m_entries.size() >= kMaxEntries) {
            // Only the first drop is logged, however many follow.
            if (m_dropped++ == 0) {
                m_log->w(QStringLiteral("Too many mDNS service instances answered — dropping the others"),
                         Json{{"limit", kMaxEntries}, {"firstDropped", entry.fullName}});
            }
            return;
        }
        m_order.append(key);
        m_entries.insert(key, entry);
        return;
    }
    MdnsServiceEntry merged = entry;
    // An answer with the PTR alone does not take away what an earlier full answer told.
    if (merged.host.isRoot()) {
        // Host and port are restored together, so an old port is never paired with a new host.
        merged.host = it->host;
        merged.port = it->port;
    }
    // Both families are judged together: the earlier addresses return only when the new answer has
    // none of either.
    if (merged.ipv4Addresses.isEmpty() && merged.ipv6Addresses.isEmpty()) {
        merged.ipv4Addresses = it->ipv4Addresses;
        merged.ipv6Addresses = it->ipv6Addresses;
    }
    if (merged.txt.isEmpty()) {
        merged.txt = it->txt;
    }
    *it = std::move(merged);
}

QList<MdnsServiceEntry> MdnsQuerier::entries() const {
    QList<MdnsServiceEntry> list;
    list.reserve(m_order.size());
    // The map would give the entries sorted by key, so the order comes from the list.
    for (const QByteArray& key : m_order) {
        list.append(m_entries.value(key));
    }
    return list;
}

QCoro::Task<QList<MdnsServiceEntry>> runMdnsInterfaceBurstDiscovery(std::shared_ptr<Scheduler> scheduler,
                                                                    std::shared_ptr<CategorizedLogger> logger,
                                                                    MdnsQueryTransportFactory transportFactory,
                                                                    MdnsBurstTiming timing) {
    if (!transportFactory) {
        transportFactory = udpMdnsQueryTransportFactory();
    }
    std::shared_ptr<MdnsTransport> transport = transportFactory();
    if (!transport) {
        // Nothing asked, nothing to conclude: silence now is no sign that anyone left.
        throw SocketException(QStringLiteral("mDNS query socket could not be opened"));
    }
    // Lives in the coroutine's frame, so it keeps collecting while the coroutine is suspended.
    MdnsQuerier querier(transport, logger);
    QList<QNetworkInterface> interfaces = querier.interfaces();
    if (interfaces.isEmpty()) {
        interfaces.append(QNetworkInterface()); // the default interface
    }
    // With the default timing the queries go out at 0 and 2400 ms and the run ends at 4400 ms.
    // Both rounds feed the same querier.
    for (const bool unicastResponse : {true, false}) {
        if (!unicastResponse) {
            co_await scheduler->delay(timing.gap);
        }
        for (const QNetworkInterface& interface : interfaces) {
            // The result is ignored on purpose: one interface that cannot send must not end the
            // run for the others.
            querier.sendQuery(interface, unicastResponse);
        }
        co_await scheduler->delay(timing.listen);
    }
    co_return querier.entries();
}

MdnsQueryTransportFactory udpMdnsQueryTransportFactory(MdnsNetworkConfig config) {
    // Discovery asks per IPv4 interface and dials IPv4 addresses only: the IPv6 group is not joined.
    config.ipv6Group.reset();
    // Each call opens a fresh transport from the captured config. A failed open throws with the
    // transport's reason, so the caller's null check serves other factories.
    return [config = std::move(config)]() -> std::shared_ptr<MdnsTransport> {
        auto transport = std::make_shared<UdpMdnsTransport>(config);
        if (!transport->open(true)) {
            throw SocketException(QStringLiteral("mDNS query socket could not be opened: ") + transport->error());
        }
        return transport;
    };
}

} // namespace tovrin
