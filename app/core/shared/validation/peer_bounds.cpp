/*
 * Checks ids, addresses and ports with a yes or no, while plainAddress and boundedName return a
 * text to use in place of the given one.
 */
#include "core/shared/validation/peer_bounds.h"

#include <QHostAddress>

namespace tovrin::peer_bounds {

bool isValidId(const QString& id) {
    return !id.isEmpty() && id.size() <= kMaxIdLength;
}

bool isValidAddress(const QString& address) {
    if (address.isEmpty() || address.size() > kMaxAddressLength) {
        return false;
    }
    QHostAddress parsed;
    return parsed.setAddress(address);
}

bool isValidPort(int port) {
    return port >= 1 && port <= 65535;
}

QString plainAddress(const QString& address) {
    static const QString kMappedPrefix = QStringLiteral("::ffff:");
    if (address.startsWith(kMappedPrefix, Qt::CaseInsensitive)) {
        const QString rest = address.mid(kMappedPrefix.size());
        QHostAddress parsed;
        if (rest.contains(QLatin1Char('.')) && parsed.setAddress(rest) &&
            parsed.protocol() == QAbstractSocket::IPv4Protocol) {
            return rest;
        }
    }
    return address;
}

QString boundedName(const QString& name) {
    if (name.size() <= kMaxNameLength) {
        return name;
    }
    qsizetype cut = kMaxNameLength;
    // When the 100th unit is a high surrogate, its partner would be cut off, so the name ends at
    // 99.
    if (name.at(cut - 1).isHighSurrogate()) {
        --cut;
    }
    return name.left(cut);
}

} // namespace tovrin::peer_bounds
