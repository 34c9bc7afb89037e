/*
 * Decides from a location and two flags whether navigation goes to the gate screen instead.
 * redirectFor reads the flags off the holder and resolve applies the rules.
 * exitLocationAfterDismissal uses the same prefix test as resolve, so a dismissal does not send
 * the user to a location that would be gated again.
 */
#include "features/network_access/domain/network_access_gate.h"

#include "features/network_access/domain/network_access_state_holder.h"

#include <QUrl>

#include <array>

namespace tovrin {

namespace {

// The screens that only work when peers can reach this device stay gated after a dismissal.
constexpr std::array<const char*, 6> kSyncSurfacePrefixes = {"/share-project/", "/synced-devices", "/sync-progress",
                                                             "/sync-details",   "/scan-qr",        "/join-project"};

} // namespace

std::optional<QString> NetworkAccessGate::redirectFor(const NetworkAccessStateHolder& holder, const QString& location) {
    return resolve(holder.gateDismissed(), location, holder.isBlocked());
}

std::optional<QString> NetworkAccessGate::resolve(bool dismissed, const QString& location, bool blocked) {
    // The gate's own path has to pass, or the redirect to it would be answered with another
    // redirect.
    if (!blocked || location.startsWith(QLatin1String(kGatePath))) {
        return std::nullopt;
    }
    if (dismissed && !isSyncSurface(location)) {
        return std::nullopt;
    }
    return gateLocation(location);
}

bool NetworkAccessGate::isSyncSurface(const QString& location) {
    for (const char* prefix : kSyncSurfacePrefixes) {
        // This is a prefix match, so "/scan-qr?x=1" counts as a sync screen, while
        // "/share-project" without its final slash does not.
        if (location.startsWith(QLatin1String(prefix))) {
            return true;
        }
    }
    return false;
}

QString NetworkAccessGate::exitLocationAfterDismissal(const std::optional<QString>& from) {
    if (!from || from->isEmpty() || isSyncSurface(*from)) {
        return QStringLiteral("/");
    }
    return *from;
}

QString NetworkAccessGate::gateLocation(const QString& from) {
    // Encoding keeps the location's own query inside from: "/scan-qr?x=1" gives
    // "/network-access?from=%2Fscan-qr%3Fx%3D1".
    return QLatin1String(kGatePath) + QStringLiteral("?from=") + encodeUriComponent(from);
}

QString NetworkAccessGate::encodeUriComponent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

} // namespace tovrin
