#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// The /24 view of local addresses that decides whether a network change moved this device to another
// network, and how those networks appear in log lines.

// The first three parts of a dotted IPv4 text, exactly as written ("192.168.001.7" → "192.168.001");
// none unless the text has exactly four parts that are each a decimal number from 0 to 255.
std::optional<QString> ipv4Subnet24(const QString& address);

// The /24 prefixes of those addresses that have one.
QSet<QString> ipv4Subnets24(const QStringList& addresses);

// Each prefix as it may appear in a log line (through the "net" log pseudonym), sorted.
QStringList subnetFingerprintsOf(const QSet<QString>& prefixes);

// subnetFingerprintsOf the /24 prefixes of the addresses.
QStringList subnetFingerprints(const QStringList& addresses);

} // namespace tovrin
