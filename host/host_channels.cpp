#include "host_channels.h"

#include <QVariantMap>

namespace tovrin::host {

std::shared_ptr<ChannelMessenger> HostChannels::create() {
    auto messenger = std::make_shared<ChannelMessenger>();
    messenger->methodChannel(QString::fromLatin1(kLoggerChannel));
    messenger->eventChannel(QString::fromLatin1(kNetworkEventsChannel));
    messenger->methodChannel(QString::fromLatin1(kDiagnosticsChannel))
        ->setMethodCallHandler([](const MethodCall& call) -> MethodResult {
            if (call.method != QLatin1String("ensureFirewallRule")) {
                return MethodResult::notImplemented();
            }
            // No firewall of the kind the host manages here: nothing to add and nothing blocking.
            QVariantMap status;
            status.insert(QStringLiteral("present"), false);
            status.insert(QStringLiteral("added"), false);
            status.insert(QStringLiteral("firewallEnabled"), false);
            status.insert(QStringLiteral("blockedByRule"), false);
            status.insert(QStringLiteral("blockAllInbound"), false);
            return MethodResult::success(status);
        });
    return messenger;
}

} // namespace tovrin::host
