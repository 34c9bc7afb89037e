/*
 * Wires the native network services through a service locator and drives them from the host's side
 * of the channels. With a messenger, a scripted method reply comes back as a firewall status, and
 * an event pushed into the captured sink travels through the service and the logger to the log.
 * Without one, the same services must still resolve and answer by themselves. The logger is
 * started before the service listens, so it is in place when the first event comes.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/channels/channel_messenger.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"
#include "features/native_network/domain/native_network_event_logger.h"
#include "features/native_network/native_network_di.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QVariantMap>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

struct NativeNetworkRegistry {
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    ServiceLocator locator;

    // Everything the registration may look up goes in before registerServices runs. A null
    // messenger is left unregistered, which is how a platform without a host is played.
    explicit NativeNetworkRegistry(std::shared_ptr<ChannelMessenger> messenger) {
        locator.registerSingleton<WallClock>(scheduler->wallClock());
        locator.registerSingleton<Scheduler>(scheduler);
        if (messenger) {
            locator.registerSingleton<ChannelMessenger>(std::move(messenger));
        }
        NativeNetworkDI::registerServices(locator);
    }
};

TEST(NativeNetworkDITest, TheServiceTalksToTheHostsChannelsAndTheLoggerLogsItsEvents) {
    test::LogCapture capture;
    auto messenger = std::make_shared<ChannelMessenger>();
    messenger->methodChannel(QStringLiteral("com.velkora/native_network_diag"))
        ->setMethodCallHandler(MethodChannel::SyncHandler([](const MethodCall&) {
            return MethodResult::success(QVariantMap{{QStringLiteral("present"), true},
                                                     {QStringLiteral("inspection"), QStringLiteral("firewalld")}});
        }));
    // Stays null until the stream handler runs, so a set sink shows that listening reached the
    // host.
    std::shared_ptr<EventSink> sink;
    messenger->eventChannel(QStringLiteral("com.velkora/native_network_events"))
        ->setStreamHandler(StreamHandler{[&sink](const QVariant&, std::shared_ptr<EventSink> s) { sink = s; }, {}});
    NativeNetworkRegistry registry(messenger);

    const auto service = registry.locator.get<NativeNetworkDiagnosticsService>();
    // Two lookups must give one shared instance.
    EXPECT_EQ(service, registry.locator.get<NativeNetworkDiagnosticsService>());
    EXPECT_EQ(test::await(service->ensureFirewallRule(8765, 8775)).inspection, QStringLiteral("firewalld"));

    registry.locator.get<NativeNetworkEventLogger>()->start();
    test::await(service->startListening());
    // Has to stop the test on failure, as the next statement dereferences the sink.
    ASSERT_NE(sink, nullptr);
    // The payload has no timestamp and no platform, and must still end up as one log line.
    sink->success(QVariantMap{{QStringLiteral("eventType"), QStringLiteral("interface_change")},
                              {QStringLiteral("adapterName"), QStringLiteral("lan0")},
                              {QStringLiteral("adapterType"), QStringLiteral("ethernet")},
                              {QStringLiteral("state"), QStringLiteral("up")}});
    // Lets queued deliveries finish before the log is read.
    test::drainEventLoop();
    EXPECT_EQ(capture.withMessage(QStringLiteral("ethernet adapter \"lan0\" → up")).size(), 1);
}

TEST(NativeNetworkDITest, WithoutAHostNothingIsAskedAndNoEventsCome) {
    test::LogCapture capture;
    NativeNetworkRegistry registry(nullptr);
    const auto service = registry.locator.get<NativeNetworkDiagnosticsService>();
    // With nobody to ask, the rule counts as present and no error is reported, so a missing host
    // does not read as a blocked network.
    const FirewallRuleStatus status = test::await(service->ensureFirewallRule(8765, 8775));
    EXPECT_TRUE(status.present);
    EXPECT_EQ(status.error, std::nullopt);
    // Listening completes normally here and leaves a single log line instead of throwing.
    test::await(service->startListening());
    EXPECT_EQ(
        capture.withMessage(QStringLiteral("Native network event channel is not registered on this platform")).size(),
        1);
}

} // namespace
} // namespace tovrin
