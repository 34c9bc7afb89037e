#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace tovrin {

// The address rules the whole LAN side shares. Address texts are dotted-decimal IPv4 as the platform
// gives them; IPv6 appears only in the inbound-evidence rule and in WebSocket URLs.

// One part of a dotted IPv4 text: decimal digits only (no sign, space or hex) worth 0–255.
bool isDecimalIpv4Octet(QStringView part);

// A plain IPv4 text that may be dialled: four parts of 0–255, not loopback, not 0.x, not link-local.
bool isDialableIpv4(const QString& address);

// The address lies in a range that is never a LAN peer (carrier-grade NAT, virtual-machine and
// container networks). Looks at prefixes only; an empty text is not undialable.
bool isUndialableRangeIpv4(const QString& address);

// The remote address of a connection proves contact from another machine (not loopback, not empty).
bool isInboundEvidence(const std::optional<QString>& remoteAddress);

// "ws://host:port", with an IPv6 address in brackets and its zone index escaped exactly once.
QString wsUrlFor(const QString& host, int port);

} // namespace tovrin
