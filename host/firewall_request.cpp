/*
 * Turns the loosely typed argument map of a channel call into a port range with 1 <= start <= end
 * <= 65535; arguments that hold no map give an empty one, so the defaults stand.
 */
#include "firewall_request.h"

#include <QMetaType>
#include <QVariantMap>

#include <algorithm>

namespace tovrin::host {

namespace {

// A 32-bit integer, or the low 32 bits of a 64-bit one; anything else keeps the fallback.
int readPortArgument(const QVariantMap& arguments, const QString& key, int fallback) {
    const QVariant value = arguments.value(key);
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toInt();
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        // The cut comes before the clamp: 4294976061 (2^32 + 8765) becomes 8765, and a 64-bit -1
        // stays -1, which the clamp raises to 1.
        return static_cast<int>(static_cast<quint32>(value.toULongLong()));
    default:
        return fallback;
    }
}

} // namespace

FirewallRequest FirewallRequest::fromArguments(const QVariant& arguments) {
    FirewallRequest request;
    const QVariantMap map = arguments.toMap();
    const int start = readPortArgument(map, QStringLiteral("startPort"), request.startPort);
    const int end = readPortArgument(map, QStringLiteral("endPort"), request.endPort);
    request.startPort = std::clamp(start, 1, 65535);
    // Measured against the clamped start, so a lone startPort of 9000 lifts the default end 8775
    // to 9000, a range of one port.
    request.endPort = std::max(std::min(end, 65535), request.startPort);
    const QVariant prompt = map.value(QStringLiteral("promptIfMissing"));
    // No conversion from other types: the text "false" leaves the default true.
    if (prompt.metaType().id() == QMetaType::Bool) {
        request.promptIfMissing = prompt.toBool();
    }
    return request;
}

} // namespace tovrin::host
