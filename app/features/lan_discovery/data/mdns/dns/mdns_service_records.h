#pragma once

#include "features/lan_discovery/data/mdns/dns/dns_message.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

namespace tovrin {

// One service instance as a response describes it (PTR, then SRV, TXT and the host's addresses).
struct MdnsServiceEntry {
    // "velk-sync-<id>._velk-sync._tcp.local."
    QString fullName;
    DnsName instance;
    DnsName host;
    QList<QHostAddress> ipv4Addresses;
    QList<QHostAddress> ipv6Addresses;
    int port = 0;
    QList<QByteArray> txt;
    // The PTR came with TTL 0: the instance is leaving.
    bool goodbye = false;

    bool operator==(const MdnsServiceEntry&) const = default;
};

// What this device answers for: one instance of a service type on a host.
struct MdnsServiceRecord {
    QByteArray instanceLabel;
    DnsName serviceType;
    DnsName host;
    quint16 port = 0;
    QList<QByteArray> txt;
    QList<QHostAddress> addresses;
};

// TTLs of RFC 6762: 120 s for records naming a host, 75 min for the others.
inline constexpr quint32 kMdnsHostRecordTtl = 120;
inline constexpr quint32 kMdnsServiceRecordTtl = 4500;

// "_velk-sync._tcp.local"
DnsName velkSyncServiceType();

// The instances of `serviceType` that the message's answers and additional records describe, in the
// order of their PTR records, each once (a later PTR for the same instance is skipped). Each keeps at
// most MdnsTxtProcessor::kMaxCandidateIps addresses per family.
QList<MdnsServiceEntry> serviceEntriesFrom(const DnsMessage& message, const DnsName& serviceType);

// PTR, SRV, TXT, then an A or AAAA per address. The unique records carry cache-flush. A TTL of 0
// gives the goodbye.
QList<DnsRecord> serviceRecords(const MdnsServiceRecord& service, bool goodbye = false);

} // namespace tovrin
