/*
 * Takes Qt's reachability verdict when there is one and otherwise judges by the network
 * interfaces. The constructor settles once whether a Qt backend is loaded; each query then reads
 * the current state afresh.
 */
#include "core/infrastructure/network/system_connectivity_checker.h"

#include <QNetworkInformation>

namespace tovrin {

SystemConnectivityChecker::SystemConnectivityChecker() {
    // The order matters: an instance already loaded is reused, then the platform default is tried,
    // and "glib" by name comes last.
    m_backendLoaded = QNetworkInformation::instance() != nullptr || QNetworkInformation::loadDefaultBackend() ||
                      QNetworkInformation::loadBackendByName(u"glib");
}

bool SystemConnectivityChecker::hasInternetConnection() {
    if (m_backendLoaded) {
        if (const QNetworkInformation* info = QNetworkInformation::instance()) {
            switch (info->reachability()) {
            case QNetworkInformation::Reachability::Online:
                return true;
            case QNetworkInformation::Reachability::Disconnected:
            case QNetworkInformation::Reachability::Local:
            // Reaching only the local network or site does not count as internet access.
            case QNetworkInformation::Reachability::Site:
                return false;
            case QNetworkInformation::Reachability::Unknown:
                // An undecided backend is not taken as offline; the interfaces decide below.
                break;
            }
        }
    }
    return interfacesLookConnected(QNetworkInterface::allInterfaces());
}

bool SystemConnectivityChecker::interfacesLookConnected(const QList<QNetworkInterface>& interfaces) {
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (!address.isLoopback() && !address.isLinkLocal() && !address.isNull()) {
                return true;
            }
        }
    }
    return false;
}

} // namespace tovrin
