/*
 * Maps a raw browse event of the plug-in to one alternative of MdnsBrowseEvent, chosen by its kind
 * and, for generic events, by its id. Resolved and updated services take their fields from helpers
 * that reduce the TXT attributes to a map and the host addresses to an IPv4 list and one preferred
 * address. Nothing is stored between calls.
 */
#include "features/lan_discovery/data/mdns/mdns_browse_event.h"

#include <QHostAddress>

namespace tovrin {

MdnsAttributeMap mdnsAttributeMapOf(const DnsSdAttributes& attributes) {
    MdnsAttributeMap map;
    for (const auto& [key, value] : attributes) {
        // insert would replace the stored value, so this check is what lets the first of a=1, a=2
        // win.
        if (!map.contains(key)) {
            map.insert(key, value);
        }
    }
    return map;
}

QStringList mdnsIpv4Addresses(const DnsSdService& service) {
    QStringList result;
    for (const QString& address : service.hostAddresses) {
        // Counts accepted addresses, not inspected ones, so IPv6 entries at the front do not use
        // up places.
        if (result.size() >= MdnsTxtProcessor::kMaxCandidateIps) {
            break;
        }
        QHostAddress parsed;
        if (parsed.setAddress(address.trimmed()) && parsed.protocol() == QAbstractSocket::IPv4Protocol) {
            result.append(address);
        }
    }
    return result;
}

std::optional<QString> mdnsPreferredHostAddress(const DnsSdService& service) {
    const QStringList ipv4 = mdnsIpv4Addresses(service);
    if (!ipv4.isEmpty()) {
        return ipv4.first();
    }
    // A service with only IPv6 addresses still gets a preferred address, although its IPv4 list is
    // empty.
    if (!service.hostAddresses.isEmpty()) {
        return service.hostAddresses.first();
    }
    return std::nullopt;
}

namespace {

// Initialisation is by position, so both record types must keep the same fields in the same order.
template <typename Record>
Record resolvedRecordOf(const DnsSdService& service) {
    return Record{service.name, mdnsPreferredHostAddress(service), mdnsIpv4Addresses(service), service.port,
                  mdnsAttributeMapOf(service.attributes)};
}

} // namespace

std::optional<MdnsBrowseEvent> mapDnsSdBrowseEvent(const DnsSdBrowseEvent& raw) {
    using Kind = DnsSdBrowseEvent::Kind;
    switch (raw.kind) {
    case Kind::serviceFound:
        if (raw.service) {
            return MdnsServiceFound{raw.service->name};
        }
        return std::nullopt;
    case Kind::serviceResolved:
        if (raw.service) {
            return resolvedRecordOf<MdnsServiceResolved>(*raw.service);
        }
        return std::nullopt;
    case Kind::serviceUpdated:
        if (raw.service) {
            return resolvedRecordOf<MdnsServiceUpdated>(*raw.service);
        }
        return std::nullopt;
    case Kind::serviceLost:
        if (raw.service) {
            return MdnsServiceLost{raw.service->name, mdnsAttributeMapOf(raw.service->attributes)};
        }
        return std::nullopt;
    case Kind::resolveFailed:
        return MdnsResolveFailed{std::nullopt};
    case Kind::discoveryStarted:
        return MdnsBrowseStarted{};
    case Kind::discoveryStopped:
        return MdnsBrowseStopped{};
    case Kind::generic:
        // Without a service this falls through to the unknown event, unlike the service kinds
        // above, which then yield nothing.
        if (raw.id == QLatin1String("discoveryServiceResolveFailedNamed") && raw.service) {
            return MdnsResolveFailed{raw.service->name};
        }
        if (raw.id == QLatin1String("nsdOutstanding") && raw.service) {
            return MdnsNsdBudgetReport{mdnsAttributeMapOf(raw.service->attributes)};
        }
        return MdnsUnknownEvent{QStringLiteral("unknown discovery event (%1)").arg(raw.id)};
    }
    return std::nullopt;
}

} // namespace tovrin
