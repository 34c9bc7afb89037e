/*
 * Hands out Avahi-backed browsers and broadcasts behind the plug-in's interfaces, and tests
 * separately whether the daemon answers. The factory methods only construct; reaching the daemon
 * is left to the objects they return.
 */
#include "core/infrastructure/mdns_platform/avahi/avahi_dns_sd_plugin.h"

#include "core/infrastructure/mdns_platform/avahi/avahi_client_connection.h"
#include "core/infrastructure/mdns_platform/avahi/avahi_dns_sd_broadcast.h"
#include "core/infrastructure/mdns_platform/avahi/avahi_dns_sd_browser.h"

#include <avahi-common/error.h>

namespace tovrin {

std::shared_ptr<DnsSdBrowser> AvahiDnsSdPlugin::createBrowser(const QString& serviceType) {
    return std::make_shared<AvahiDnsSdBrowser>(serviceType);
}

std::shared_ptr<DnsSdBroadcast> AvahiDnsSdPlugin::createBroadcast(const DnsSdService& service) {
    return std::make_shared<AvahiDnsSdBroadcast>(service);
}

std::optional<QString> AvahiDnsSdPlugin::probeDaemon() {
    int error = AVAHI_OK;
    const auto connection = AvahiClientConnection::open({}, error);
    if (!connection || !connection->isServing()) {
        // An open connection that is not serving is worded as AVAHI_ERR_NO_DAEMON; `error` gives
        // the cause only when no connection was made.
        return QStringLiteral("The Avahi daemon cannot be reached: %1")
            .arg(QString::fromUtf8(avahi_strerror(connection ? AVAHI_ERR_NO_DAEMON : error)));
    }
    return std::nullopt;
}

} // namespace tovrin
