/*
 * Reduces address texts to their first three parts and turns those prefixes into pseudonyms for
 * log lines. Addresses pass through ipv4Subnet24 into a set, so several addresses on one network
 * count once before anything is pseudonymised.
 */
#include "features/lan_discovery/domain/network/ipv4_subnets.h"

#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"

#include <algorithm>

namespace tovrin {

std::optional<QString> ipv4Subnet24(const QString& address) {
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4 ||
        !std::all_of(parts.cbegin(), parts.cend(), [](const QString& part) { return isDecimalIpv4Octet(part); })) {
        return std::nullopt;
    }
    return parts.mid(0, 3).join(QLatin1Char('.'));
}

QSet<QString> ipv4Subnets24(const QStringList& addresses) {
    QSet<QString> prefixes;
    for (const QString& address : addresses) {
        // A text that is not dotted IPv4, such as fe80::1, is skipped without failing the rest.
        if (const auto prefix = ipv4Subnet24(address)) {
            prefixes.insert(*prefix);
        }
    }
    return prefixes;
}

QStringList subnetFingerprintsOf(const QSet<QString>& prefixes) {
    QStringList fingerprints;
    fingerprints.reserve(prefixes.size());
    for (const QString& prefix : prefixes) {
        fingerprints.append(logPseudonym(prefix, QStringLiteral("net")));
    }
    // QSet iterates in no fixed order, so without the sort equal sets could give differently
    // ordered lists.
    std::sort(fingerprints.begin(), fingerprints.end());
    return fingerprints;
}

QStringList subnetFingerprints(const QStringList& addresses) {
    return subnetFingerprintsOf(ipv4Subnets24(addresses));
}

} // namespace tovrin
