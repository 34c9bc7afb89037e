#pragma once

#include "core/infrastructure/mdns_platform/dns_sd_plugin.h"
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace tovrin {

// What the platform back-end makes of one raw event of the plug-in's browse before it acts on it.

struct MdnsServiceFound {
    QString serviceName;
    bool operator==(const MdnsServiceFound&) const = default;
};

struct MdnsServiceResolved {
    QString serviceName;
    std::optional<QString> preferredHostAddress;
    QStringList ipv4Addresses;
    int port = 0;
    MdnsAttributeMap attributes;
    bool operator==(const MdnsServiceResolved&) const = default;
};

// The same record again, changed.
struct MdnsServiceUpdated {
    QString serviceName;
    std::optional<QString> preferredHostAddress;
    QStringList ipv4Addresses;
    int port = 0;
    MdnsAttributeMap attributes;
    bool operator==(const MdnsServiceUpdated&) const = default;
};

struct MdnsServiceLost {
    QString serviceName;
    MdnsAttributeMap attributes;
    bool operator==(const MdnsServiceLost&) const = default;
};

// A resolve failed; without a name the plug-in could not tell which.
struct MdnsResolveFailed {
    std::optional<QString> serviceName;
    bool operator==(const MdnsResolveFailed&) const = default;
};

// Outstanding platform requests by kind, as the plug-in counted them.
struct MdnsNsdBudgetReport {
    MdnsAttributeMap outstanding;
    bool operator==(const MdnsNsdBudgetReport&) const = default;
};

struct MdnsUnknownEvent {
    QString description;
    bool operator==(const MdnsUnknownEvent&) const = default;
};

struct MdnsBrowseStarted {
    bool operator==(const MdnsBrowseStarted&) const = default;
};

struct MdnsBrowseStopped {
    bool operator==(const MdnsBrowseStopped&) const = default;
};

using MdnsBrowseEvent =
    std::variant<MdnsServiceFound, MdnsServiceResolved, MdnsServiceUpdated, MdnsServiceLost, MdnsResolveFailed,
                 MdnsNsdBudgetReport, MdnsUnknownEvent, MdnsBrowseStarted, MdnsBrowseStopped>;

// TXT attributes as a map; a key repeated in the record keeps its first value.
MdnsAttributeMap mdnsAttributeMapOf(const DnsSdAttributes& attributes);

// The service's host addresses that are IPv4 literals, in the plug-in's order; the first
// MdnsTxtProcessor::kMaxCandidateIps of them.
QStringList mdnsIpv4Addresses(const DnsSdService& service);
// The first IPv4 address, else the plug-in's host address (the first of any family); none without any.
std::optional<QString> mdnsPreferredHostAddress(const DnsSdService& service);

// The mapped event; none for a raw event of a kind the back-end does not act on (a service event
// without its service).
std::optional<MdnsBrowseEvent> mapDnsSdBrowseEvent(const DnsSdBrowseEvent& raw);

} // namespace tovrin
