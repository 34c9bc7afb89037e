#pragma once

#include <QString>

#include <optional>

namespace tovrin {

class NetworkAccessStateHolder;

// The router's top-level redirect to the network-access screen while inbound access is blocked.
// Functions without state.
class NetworkAccessGate {
public:
    static constexpr const char* kGatePath = "/network-access";

    // Where to go instead of `location` (path and query), or none to stay, for the holder's state.
    static std::optional<QString> redirectFor(const NetworkAccessStateHolder& holder, const QString& location);
    // Before the user dismissed the gate every location is sent to the gate; afterwards only the ones
    // that need peers to reach us. Nothing is redirected while access is not known to be blocked.
    static std::optional<QString> resolve(bool dismissed, const QString& location, bool blocked);

    // The screens that only work when peers can reach this device.
    static bool isSyncSurface(const QString& location);
    // Where the gate sends the user who continues without sync: back to `from`, unless that is
    // missing or would only lead to the gate again.
    static QString exitLocationAfterDismissal(const std::optional<QString>& from);

    // "/network-access?from=<location as an encoded URI component>".
    static QString gateLocation(const QString& from);
    // Percent-encodes everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ).
    static QString encodeUriComponent(const QString& text);
};

} // namespace tovrin
