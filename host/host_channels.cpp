/*
 * Wires the host's ends of the logger, network event and diagnostics channels onto one messenger.
 * Empty dependencies are filled first, then the log is built on its channel, since both the event
 * producer and the firewall check take a copy of it. From then on control comes in through the
 * handlers: a stream listener starts or stops the producer, and a method call runs the firewall
 * check and returns its map as the result.
 */
#include "host_channels.h"

#include "firewall_check.h"
#include "host_async.h"
#include "host_log.h"
#include "network_event_channel.h"
#include "network_event_coalescer.h"
#include "platform/linux/linux_adapter_lookup.h"
#include "platform/linux/linux_firewall_reader.h"
#include "platform/linux/netlink_interface_monitor.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace tovrin::host {

std::shared_ptr<ChannelMessenger> HostChannels::create() {
    return create(Dependencies{});
}

std::shared_ptr<ChannelMessenger> HostChannels::create(Dependencies dependencies) {
    if (!dependencies.monitor) {
        dependencies.monitor = std::make_shared<NetlinkInterfaceMonitor>();
    }
    if (!dependencies.lookup) {
        dependencies.lookup = std::make_shared<LinuxAdapterLookup>();
    }
    if (!dependencies.makeTimer) {
        dependencies.makeTimer = [] { return std::make_unique<QtCoalescingTimer>(); };
    }
    if (!dependencies.now) {
        dependencies.now = [] { return QDateTime::currentDateTimeUtc(); };
    }
    // Must be settled before the firewall below: the default reader takes this same scheduler, so
    // its limits and the request's run on one source of time.
    if (!dependencies.scheduler) {
        dependencies.scheduler = std::make_shared<HostScheduler>();
    }
    if (!dependencies.firewall) {
        LinuxFirewallReader::Options readerOptions;
        readerOptions.scheduler = dependencies.scheduler;
        dependencies.firewall = std::make_shared<LinuxFirewallReader>(std::move(readerOptions));
    }
    // The path can only be asked for once an application object exists; without one it stays
    // empty.
    if (dependencies.programPath.isEmpty() && QCoreApplication::instance() != nullptr) {
        dependencies.programPath = QCoreApplication::applicationFilePath();
    }

    auto messenger = std::make_shared<ChannelMessenger>();
    const HostLog log(messenger->methodChannel(QString::fromLatin1(kLoggerChannel)));

    auto events = std::make_shared<NetworkEventChannel>(dependencies.monitor, dependencies.lookup,
                                                        dependencies.makeTimer(), dependencies.now, log);
    // The handlers keep the producer alive as long as the channel exists.
    messenger->eventChannel(QString::fromLatin1(kNetworkEventsChannel))
        ->setStreamHandler(StreamHandler{
            [events](const QVariant&, std::shared_ptr<EventSink> sink) { events->listen(std::move(sink)); },
            [events](const QVariant&) { events->cancel(); }});

    // Owned by the handler's capture below, so it lives as long as the handler does.
    auto firewall =
        std::make_shared<FirewallCheck>(dependencies.firewall, dependencies.programPath, log, dependencies.scheduler);
    messenger->methodChannel(QString::fromLatin1(kDiagnosticsChannel))
        ->setMethodCallHandler(MethodChannel::Handler([firewall](MethodCall call) -> QCoro::Task<MethodResult> {
            if (call.method != QLatin1String("ensureFirewallRule")) {
                co_return MethodResult::notImplemented();
            }
            // The captured pointer is used only before the wait. Captures belong to the handler's
            // closure and not to the coroutine's frame, so code after the co_await should keep to
            // locals such as the reply.
            auto check = firewall->ensureFirewallRule(FirewallRequest::fromArguments(call.arguments));
            const QVariantMap reply = co_await std::move(check);
            co_return MethodResult::success(reply);
        }));
    return messenger;
}

} // namespace tovrin::host
