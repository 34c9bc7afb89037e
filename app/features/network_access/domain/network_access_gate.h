#pragma once

#include <QString>

#include <optional>

namespace tovrin {

class NetworkAccessStateHolder;

// The router's top-level redirect to the network-access screen while inbound access is blocked.
class NetworkAccessGate {
public:
    static constexpr const char* kGatePath = "/network-access";

    // Where to go instead of `location` (path and query), or none to stay. Before the user dismissed the
    // gate every location is sent to the gate; afterwards only the ones that need peers to reach us.
    static std::optional<QString> redirectFor(const NetworkAccessStateHolder& holder, const QString& location);
    static std::optional<QString> redirectFor(bool blocked, bool dismissed, const QString& location);

    // "/network-access?from=<location as an encoded URI component>".
    static QString gateLocation(const QString& from);
    // Percent-encodes everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ).
    static QString encodeUriComponent(const QString& text);
};

} // namespace tovrin
