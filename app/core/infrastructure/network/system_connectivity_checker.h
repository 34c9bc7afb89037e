#pragma once

#include "core/infrastructure/network/internet_connection_checker.h"

#include <QList>
#include <QNetworkInterface>

namespace tovrin {

// Asks Qt's network information back-end (NetworkManager, else GLib's monitor) for reachability; where
// no back-end loads or it cannot tell, looks at the state of the network interfaces instead.
class SystemConnectivityChecker final : public InternetConnectionChecker {
public:
    SystemConnectivityChecker();

    bool hasInternetConnection() override;

    // True when some interface is up and running, is not a loopback, and has a routable address.
    static bool interfacesLookConnected(const QList<QNetworkInterface>& interfaces);

private:
    bool m_backendLoaded = false;
};

} // namespace tovrin
