#include "features/network_access/domain/network_access_gate.h"

#include "features/network_access/domain/network_access_state_holder.h"

#include <QUrl>

#include <array>

namespace tovrin {

namespace {

// The screens that only work when peers can reach this device stay gated after a dismissal.
constexpr std::array<const char*, 6> kPeerFacingPrefixes = {"/share-project/", "/synced-devices", "/sync-progress",
                                                            "/sync-details",   "/scan-qr",        "/join-project"};

} // namespace

std::optional<QString> NetworkAccessGate::redirectFor(const NetworkAccessStateHolder& holder, const QString& location) {
    return redirectFor(holder.isBlocked(), holder.gateDismissed(), location);
}

std::optional<QString> NetworkAccessGate::redirectFor(bool blocked, bool dismissed, const QString& location) {
    if (!blocked || location.startsWith(QLatin1String(kGatePath))) {
        return std::nullopt;
    }
    if (dismissed) {
        bool peerFacing = false;
        for (const char* prefix : kPeerFacingPrefixes) {
            peerFacing = peerFacing || location.startsWith(QLatin1String(prefix));
        }
        if (!peerFacing) {
            return std::nullopt;
        }
    }
    return gateLocation(location);
}

QString NetworkAccessGate::gateLocation(const QString& from) {
    return QLatin1String(kGatePath) + QStringLiteral("?from=") + encodeUriComponent(from);
}

QString NetworkAccessGate::encodeUriComponent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

} // namespace tovrin
