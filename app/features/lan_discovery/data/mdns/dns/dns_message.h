#pragma once

#include "features/lan_discovery/data/mdns/dns/dns_name.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <variant>

namespace tovrin {

// Record types the codec reads into fields; any other type is kept as opaque bytes.
namespace DnsType {
inline constexpr quint16 a = 1;
inline constexpr quint16 ptr = 12;
inline constexpr quint16 txt = 16;
inline constexpr quint16 aaaa = 28;
inline constexpr quint16 srv = 33;
inline constexpr quint16 any = 255;
} // namespace DnsType

inline constexpr quint16 kDnsClassIn = 1;

struct DnsQuestion {
    DnsName name;
    quint16 type = DnsType::ptr;
    quint16 dnsClass = kDnsClassIn;
    // mDNS "QU": the asker wants a unicast answer (top bit of the class on the wire).
    bool unicastResponse = false;

    bool operator==(const DnsQuestion&) const = default;
};

struct DnsPtrData {
    DnsName target;
    bool operator==(const DnsPtrData&) const = default;
};

struct DnsSrvData {
    quint16 priority = 0;
    quint16 weight = 0;
    quint16 port = 0;
    DnsName target;
    bool operator==(const DnsSrvData&) const = default;
};

// Character strings of at most 255 bytes each.
struct DnsTxtData {
    QList<QByteArray> strings;
    bool operator==(const DnsTxtData&) const = default;
};

// A (IPv4) or AAAA (IPv6), by the record's type.
struct DnsAddressData {
    QHostAddress address;
    bool operator==(const DnsAddressData&) const = default;
};

struct DnsOpaqueData {
    QByteArray bytes;
    bool operator==(const DnsOpaqueData&) const = default;
};

using DnsRecordData = std::variant<DnsOpaqueData, DnsPtrData, DnsSrvData, DnsTxtData, DnsAddressData>;

struct DnsRecord {
    DnsName name;
    quint16 type = DnsType::ptr;
    quint16 dnsClass = kDnsClassIn;
    // mDNS cache-flush: this record replaces what a cache holds for the name (top bit of the class).
    bool cacheFlush = false;
    // Seconds; 0 is a goodbye.
    quint32 ttl = 0;
    DnsRecordData data;

    bool operator==(const DnsRecord&) const = default;
};

struct DnsMessage {
    static constexpr quint16 kResponseFlag = 0x8000;
    static constexpr quint16 kAuthoritativeFlag = 0x0400;

    quint16 id = 0;
    quint16 flags = 0;
    QList<DnsQuestion> questions;
    QList<DnsRecord> answers;
    QList<DnsRecord> authorities;
    QList<DnsRecord> additionals;

    bool isResponse() const { return (flags & kResponseFlag) != 0; }

    bool operator==(const DnsMessage&) const = default;
};

} // namespace tovrin
