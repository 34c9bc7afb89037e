/*
 * Translates between DNS records and service descriptions in both directions. serviceEntriesFrom
 * starts from a PTR of the wanted type and follows names through the message: PTR target to SRV
 * and TXT, then SRV target to addresses. serviceRecords builds the same chain for this device's
 * own service.
 */
#include "features/lan_discovery/data/mdns/dns/mdns_service_records.h"

#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"

#include <algorithm>

namespace tovrin {

namespace {

QList<DnsRecord> allRecords(const DnsMessage& message) {
    // A PTR may stand in one section and its SRV or addresses in another; searching one joined
    // list finds them wherever they are.
    return message.answers + message.authorities + message.additionals;
}

} // namespace

DnsName velkSyncServiceType() {
    return DnsName::fromText(QLatin1String(MdnsTxtProcessor::kServiceType) + QLatin1Char('.') +
                             QLatin1String(MdnsTxtProcessor::kDomain));
}

QList<MdnsServiceEntry> serviceEntriesFrom(const DnsMessage& message, const DnsName& serviceType) {
    const QList<DnsRecord> records = allRecords(message);
    QList<MdnsServiceEntry> entries;
    for (const DnsRecord& record : records) {
        const auto* ptr = std::get_if<DnsPtrData>(&record.data);
        // The target must be exactly one label in front of the service type: for "_x._tcp.local"
        // (3 labels), "dev._x._tcp.local" (4) passes and "a.dev._x._tcp.local" (5) does not.
        if (record.type != DnsType::ptr || !ptr || !(record.name == serviceType) ||
            ptr->target.labels().size() != serviceType.labels().size() + 1 || !ptr->target.endsWith(serviceType)) {
            continue;
        }
        const bool known = std::any_of(entries.cbegin(), entries.cend(),
                                       [&ptr](const MdnsServiceEntry& entry) { return entry.instance == ptr->target; });
        if (known) {
            continue;
        }
        MdnsServiceEntry entry;
        entry.instance = ptr->target;
        entry.fullName = ptr->target.toText() + QLatin1Char('.');
        entry.goodbye = record.ttl == 0;
        // If the message holds several SRV or TXT records for one instance, the last one read
        // wins.
        for (const DnsRecord& other : records) {
            if (!(other.name == entry.instance)) {
                continue;
            }
            if (const auto* srv = std::get_if<DnsSrvData>(&other.data); srv && other.type == DnsType::srv) {
                entry.port = srv->port;
                entry.host = srv->target;
            } else if (const auto* txt = std::get_if<DnsTxtData>(&other.data); txt && other.type == DnsType::txt) {
                entry.txt = txt->strings;
            }
        }
        // Without an SRV the host stays the root name and there is nothing to look addresses up
        // by; the entry is still returned, with port 0 and no addresses.
        if (!entry.host.isRoot()) {
            for (const DnsRecord& other : records) {
                const auto* address = std::get_if<DnsAddressData>(&other.data);
                if (!address || !(other.name == entry.host)) {
                    continue;
                }
                auto& list = other.type == DnsType::a ? entry.ipv4Addresses : entry.ipv6Addresses;
                if (list.size() < MdnsTxtProcessor::kMaxCandidateIps && !list.contains(address->address)) {
                    list.append(address->address);
                }
            }
        }
        entries.append(entry);
    }
    return entries;
}

QList<DnsRecord> serviceRecords(const MdnsServiceRecord& service, bool goodbye) {
    const DnsName instance = service.serviceType.prepended(service.instanceLabel);
    const quint32 hostTtl = goodbye ? 0 : kMdnsHostRecordTtl;
    const quint32 serviceTtl = goodbye ? 0 : kMdnsServiceRecordTtl;
    QList<DnsRecord> records;
    // The PTR goes without cache-flush because other devices answer with PTR records under the
    // same type name; flushing would throw theirs out of the listeners' caches.
    records.append({service.serviceType, DnsType::ptr, kDnsClassIn, false, serviceTtl, DnsPtrData{instance}});
    records.append({instance, DnsType::srv, kDnsClassIn, true, hostTtl, DnsSrvData{0, 0, service.port, service.host}});
    records.append({instance, DnsType::txt, kDnsClassIn, true, serviceTtl, DnsTxtData{service.txt}});
    for (const QHostAddress& address : service.addresses) {
        const quint16 type = address.protocol() == QAbstractSocket::IPv6Protocol ? DnsType::aaaa : DnsType::a;
        records.append({service.host, type, kDnsClassIn, true, hostTtl, DnsAddressData{address}});
    }
    return records;
}

} // namespace tovrin
