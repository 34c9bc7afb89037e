#pragma once

#include <QVariant>

namespace tovrin::host {

// The arguments of "ensureFirewallRule": a missing key, or one of another type, takes the default;
// ports are clamped to 1..65535 with the end never below the start.
struct FirewallRequest {
    int startPort = 8765;
    int endPort = 8775;
    bool promptIfMissing = true;

    static FirewallRequest fromArguments(const QVariant& arguments);
};

} // namespace tovrin::host
