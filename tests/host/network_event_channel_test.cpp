/*
 * Feeds interface indices into the network event channel and checks the event maps that come out.
 * A fake monitor raises the notifications, a fake lookup supplies adapter data, and a recording
 * sink or a channel subscription takes the result. Timing hangs on one shared virtual clock: a
 * notification stays pending until a test advances that clock to 250 ms past the last one, so a
 * test must raise, then advance, then look. The first fixture drives the channel object directly;
 * the second goes through the messenger and so also sees the host's log lines.
 */
#include "host_channels.h"
#include "host_network_fakes.h"
#include "network_event_channel.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace tovrin::host {
namespace {

using namespace std::chrono_literals;
using test::FakeAdapterLookup;
using test::FakeInterfaceMonitor;
using test::RecordingSink;
using test::VirtualCoalescingTimer;
using test::VirtualTime;

// Fixed so that a whole event map can be compared; the 42 ms must show up as .042, which checks
// the zero padding.
const QDateTime kNow(QDate(2025, 3, 7), QTime(9, 5, 1, 42), Qt::UTC);

QStringList names(const QList<QVariantMap>& events) {
    QStringList result;
    for (const QVariantMap& event : events) {
        result.append(event.value(QStringLiteral("adapterName")).toString());
    }
    return result;
}

QString stateOf(const QVariantMap& event) {
    return event.value(QStringLiteral("state")).toString();
}

// Listening starts in the constructor, so a test begins with the monitor registered once. The
// three adapters differ in state: 7 is up, 12 is down and 20 is already changed; other indices are
// unknown to the lookup.
class NetworkEventChannelTest : public ::testing::Test {
protected:
    NetworkEventChannelTest() {
        lookup->add(7, QStringLiteral("eth0"), QStringLiteral("ethernet"), QStringLiteral("up"),
                    {QStringLiteral("192.168.1.20"), QStringLiteral("fe80::1")});
        lookup->add(12, QStringLiteral("wlan0"), QStringLiteral("wifi"), QStringLiteral("down"));
        lookup->add(20, QStringLiteral("tun0"), QStringLiteral("vpn"), QStringLiteral("changed"));
        channel.listen(sink);
    }

    std::shared_ptr<VirtualTime> time = std::make_shared<VirtualTime>();
    std::shared_ptr<FakeAdapterLookup> lookup = std::make_shared<FakeAdapterLookup>();
    std::shared_ptr<FakeInterfaceMonitor> monitor = std::make_shared<FakeInterfaceMonitor>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // Declared last because members are initialised in order of declaration: its initialiser uses
    // the shared pointers above, and they must exist by then.
    NetworkEventChannel channel{monitor, lookup, std::make_unique<VirtualCoalescingTimer>(time), [] { return kNow; },
                                HostLog(nullptr)};
};

TEST_F(NetworkEventChannelTest, ABurstOverTwoInterfacesGivesOneEventEachInIndexOrder) {
    monitor->interfaceChanged(12);
    monitor->addressChanged(12);
    time->advance(100ms);
    monitor->addressChanged(7);
    monitor->interfaceChanged(7);
    monitor->addressChanged(12);

    // The last notification came at 100 ms, so the flush is due at 350 ms: at 349 ms nothing may
    // have been sent, and the next millisecond sends it.
    time->advance(249ms);
    EXPECT_TRUE(sink->events.isEmpty());
    time->advance(1ms);

    ASSERT_EQ(names(sink->events), (QStringList{QStringLiteral("eth0"), QStringLiteral("wlan0")}));
    // Interface 7 had an address change as well as an interface change; the interface change
    // decides, so the looked-up state stays up instead of turning into changed.
    EXPECT_EQ(stateOf(sink->events[0]), QStringLiteral("up"));
    EXPECT_EQ(stateOf(sink->events[1]), QStringLiteral("down"));
    const QVariantMap expected{
        {QStringLiteral("timestamp"), QStringLiteral("2025-03-07T09:05:01.042Z")},
        {QStringLiteral("eventType"), QStringLiteral("interface_change")},
        {QStringLiteral("platform"), QStringLiteral("linux")},
        {QStringLiteral("adapterName"), QStringLiteral("eth0")},
        {QStringLiteral("adapterType"), QStringLiteral("ethernet")},
        {QStringLiteral("state"), QStringLiteral("up")},
        {QStringLiteral("ipAddresses"), QVariantList{QStringLiteral("192.168.1.20"), QStringLiteral("fe80::1")}}};
    EXPECT_EQ(sink->events[0], expected);
    // Five notifications on two interfaces cost two lookups, because repeats of an index are
    // merged before the lookup.
    EXPECT_EQ(lookup->lookups, 2);
}

TEST_F(NetworkEventChannelTest, AnAddressOnlyChangeReportsChangedForAnInterfaceThatIsUp) {
    struct Case {
        std::uint32_t index;
        const char* state;
    };
    // Of these states only up is rewritten: 7 turns from up to changed, 12 keeps down and 20 keeps
    // changed. Index 99 was never added, so its event falls back to down.
    const Case cases[] = {{7, "changed"}, {12, "down"}, {20, "changed"}, {99, "down"}};
    for (const Case& item : cases) {
        sink->events.clear();
        monitor->addressChanged(item.index);
        time->advance(250ms);
        ASSERT_EQ(sink->events.size(), 1) << item.index;
        EXPECT_EQ(stateOf(sink->events[0]), QString::fromLatin1(item.state)) << item.index;
    }
}

TEST_F(NetworkEventChannelTest, AnInterfaceThatVanishedIsReportedUnknownAndDown) {
    // Index 42 is not in the lookup, as with an interface removed before the flush. An event is
    // still sent, with fallback values and an empty address list, so the listener learns of it.
    monitor->interfaceChanged(42);
    time->advance(250ms);
    ASSERT_EQ(sink->events.size(), 1);
    const QVariantMap& event = sink->events[0];
    EXPECT_EQ(event.value(QStringLiteral("adapterName")).toString(), QStringLiteral("unknown"));
    EXPECT_EQ(event.value(QStringLiteral("adapterType")).toString(), QStringLiteral("other"));
    EXPECT_EQ(stateOf(event), QStringLiteral("down"));
    EXPECT_EQ(event.value(QStringLiteral("ipAddresses")).toStringList(), QStringList());
}

TEST_F(NetworkEventChannelTest, ANotificationEvery100msForTwoSecondsFlushesOnce250msAfterTheLast) {
    // Sends 21 notifications, at 0, 100 and so on to 2000 ms. Each comes before the 250 ms of the
    // one before have run out and starts the wait anew, so the single flush falls at 2000 + 250 =
    // 2250 ms. A wait counted from the first notification would have fired at 250 ms.
    for (int step = 0; step <= 20; ++step) {
        monitor->addressChanged(7);
        time->advance(100ms);
    }
    // The last notification came at 2000 ms.
    time->advance(1s);
    EXPECT_EQ(time->firedAt, (QList<qint64>{2250}));
    EXPECT_EQ(sink->events.size(), 1);
}

TEST_F(NetworkEventChannelTest, CancelWhilePendingDropsTheIndicesAndSendsNothing) {
    monitor->interfaceChanged(7);
    monitor->addressChanged(12);
    channel.cancel();
    EXPECT_FALSE(monitor->running);
    time->advance(1s);
    EXPECT_TRUE(sink->events.isEmpty());
    EXPECT_FALSE(channel.coalescer().hasPending());

    // A new listener starts from nothing.
    auto next = std::make_shared<RecordingSink>();
    channel.listen(next);
    monitor->addressChanged(12);
    time->advance(250ms);
    // Had index 7 survived the cancel, eth0 would stand here before wlan0.
    EXPECT_EQ(names(next->events), QStringList{QStringLiteral("wlan0")});
    EXPECT_TRUE(sink->events.isEmpty());
}

TEST_F(NetworkEventChannelTest, ListeningAgainReplacesTheSinkWithoutRegisteringTwice) {
    auto second = std::make_shared<RecordingSink>();
    // The constructor has already listened once. The second call swaps the receiver and leaves the
    // running registration alone, so the count stays at one and the first sink gets nothing.
    channel.listen(second);
    EXPECT_EQ(monitor->registrations, 1);
    monitor->interfaceChanged(7);
    time->advance(250ms);
    EXPECT_TRUE(sink->events.isEmpty());
    EXPECT_EQ(second->events.size(), 1);
}

TEST(EventTimestampTest, IsUtcWithMillisecondsAndZ) {
    const QDateTime local(QDate(2024, 12, 31), QTime(23, 59, 59, 7), Qt::OffsetFromUTC, 3600);
    // The offset is 3600 s, so 23:59:59.007 local is 22:59:59.007 in UTC; 7 ms is padded to three
    // digits.
    EXPECT_EQ(formatEventTimestamp(local), QStringLiteral("2024-12-31T22:59:59.007Z"));
    EXPECT_EQ(formatEventTimestamp(kNow), QStringLiteral("2025-03-07T09:05:01.042Z"));
}

// Through the channel as the application uses it, with the host's log lines on the log channel.
class HostEventChannelTest : public ::testing::Test {
protected:
    HostEventChannelTest() {
        lookup->add(7, QStringLiteral("eth0"), QStringLiteral("ethernet"), QStringLiteral("up"));
        HostChannels::Dependencies dependencies;
        dependencies.monitor = monitor;
        dependencies.lookup = lookup;
        dependencies.makeTimer = [this] { return std::make_unique<VirtualCoalescingTimer>(time); };
        dependencies.now = [] { return kNow; };
        messenger = HostChannels::create(std::move(dependencies));
        // Set before a test listens, so that the line logged on registration is caught too.
        messenger->methodChannel(QString::fromLatin1(HostChannels::kLoggerChannel))
            ->setMethodCallHandler(MethodChannel::SyncHandler([this](const MethodCall& call) {
                logLines.append(call.arguments.toMap());
                return MethodResult::success();
            }));
    }

    ChannelEventStream stream() const {
        return messenger->eventChannel(QString::fromLatin1(HostChannels::kNetworkEventsChannel))
            ->receiveBroadcastStream();
    }

    std::shared_ptr<VirtualTime> time = std::make_shared<VirtualTime>();
    std::shared_ptr<FakeAdapterLookup> lookup = std::make_shared<FakeAdapterLookup>();
    std::shared_ptr<FakeInterfaceMonitor> monitor = std::make_shared<FakeInterfaceMonitor>();
    std::shared_ptr<ChannelMessenger> messenger;
    QList<QVariantMap> logLines;
};

TEST_F(HostEventChannelTest, ListenStartsTheWatchAndCancelStopsIt) {
    QList<QVariantMap> received;
    Subscription subscription = stream().listen([&](const QVariant& event) { received.append(event.toMap()); });
    EXPECT_TRUE(monitor->running);
    monitor->addressChanged(7);
    time->advance(250ms);
    tovrin::test::drainEventLoop();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(stateOf(received[0]), QStringLiteral("changed"));

    // Leaves a change pending at the moment of the cancel; the count of one further down shows
    // that it was dropped.
    monitor->interfaceChanged(7);
    subscription.cancel();
    EXPECT_FALSE(monitor->running);
    time->advance(1s);
    tovrin::test::drainEventLoop();
    EXPECT_EQ(received.size(), 1);

    ASSERT_EQ(logLines.size(), 1);
    const QVariantMap expected{
        {QStringLiteral("level"), QStringLiteral("i")},
        {QStringLiteral("tag"), QStringLiteral("NativeNet.Linux")},
        {QStringLiteral("message"), QStringLiteral("interface-change notifications registered")},
        {QStringLiteral("data"),
         QVariantMap{{QStringLiteral("eventChannel"), QStringLiteral("com.velkora/native_network_events")},
                     {QStringLiteral("coalesceMs"), 250}}}};
    EXPECT_EQ(logLines[0], expected);
}

TEST_F(HostEventChannelTest, AWatchThatCannotStartIsLoggedAndTheStreamStaysOpen) {
    monitor->refuse = true;
    bool done = false;
    int errors = 0;
    Subscription subscription =
        stream().listen([](const QVariant&) {}, [&](const ChannelError&) { ++errors; }, [&] { done = true; });
    tovrin::test::drainEventLoop();
    EXPECT_FALSE(done);
    EXPECT_EQ(errors, 0);
    // The failure goes to the log and not to the subscriber, who sees neither an error nor the end
    // of the stream. The first line carries the cause in its data; the second is compared whole
    // and has no data.
    ASSERT_EQ(logLines.size(), 2);
    EXPECT_EQ(logLines[0].value(QStringLiteral("level")).toString(), QStringLiteral("e"));
    EXPECT_EQ(logLines[0].value(QStringLiteral("data")).toMap().value(QStringLiteral("error")).toString(),
              QStringLiteral("socket: Permission denied"));
    EXPECT_EQ(logLines[1], (QVariantMap{{QStringLiteral("level"), QStringLiteral("e")},
                                        {QStringLiteral("tag"), QStringLiteral("NativeNet.Linux")},
                                        {QStringLiteral("message"),
                                         QStringLiteral("failed to register interface-change notifications")}}));
}

} // namespace
} // namespace tovrin::host
