// The real watch over rtnetlink, inside a network namespace of the test's own: changes made with `ip`
// arrive on the event channel as the application reads it.
#include "host_channels.h"
#include "support/event_loop_helpers.h"
#include "support/netns_launch.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QProcess>
#include <QRegularExpression>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace tovrin::host {
namespace {

using namespace std::chrono_literals;

// The ASSERT macros return from this helper only, so a failed command marks the test as failed but
// the caller carries on. The command is split at every single space: an argument can't contain
// one, and a doubled space would pass an empty argument.
void runIp(const QString& command) {
    QProcess ip;
    ip.start(tovrin::test::findNetnsTool(QStringLiteral("ip")), command.split(QLatin1Char(' ')));
    // waitForFinished is also false when the process never started, so the exit code is read only
    // after this check.
    ASSERT_TRUE(ip.waitForFinished(10000)) << command.toStdString();
    ASSERT_EQ(ip.exitCode(), 0) << QString::fromLocal8Bit(ip.readAllStandardError()).toStdString();
}

// Keeps the order of arrival and gives an empty list when nothing matches, so callers check the
// size before they call first().
QList<QVariantMap> eventsOf(const QList<QVariantMap>& events, const QString& name) {
    QList<QVariantMap> result;
    for (const QVariantMap& event : events) {
        if (event.value(QStringLiteral("adapterName")).toString() == name) {
            result.append(event);
        }
    }
    return result;
}

// Waits for the burst that `change` causes to be flushed, and a while longer, so that a second event
// for the same interface would have shown.
QList<QVariantMap> burstAfter(QList<QVariantMap>& received, const std::function<void()>& change,
                              const QStringList& interfaces) {
    // `received` is the list the subscription appends to. Events left from an earlier change would
    // satisfy the wait below at once.
    received.clear();
    change();
    // Ends as soon as each name in `interfaces` has at least one event. Running out of time is not
    // reported here; the size checks in the test catch it.
    tovrin::test::runEventLoopUntil(
        [&] {
            for (const QString& name : interfaces) {
                if (eventsOf(received, name).isEmpty()) {
                    return false;
                }
            }
            return true;
        },
        10s);
    // The predicate is never true, so the loop runs for the whole 700 ms.
    tovrin::test::runEventLoopUntil([] { return false; }, 700ms);
    return received;
}

TEST(NetlinkInterfaceEventsTest, AddressAndLinkChangesArriveOncePerInterfacePerBurst) {
    // A netlink socket reports on the network namespace it was opened in, so this comes before the
    // channels are created.
    TOVRIN_IN_NETWORK_NAMESPACE();
    const auto messenger = HostChannels::create();
    QList<QVariantMap> received;
    // The listener holds `received` by reference; declared after the list, the subscription is
    // destroyed before it.
    Subscription subscription = messenger->eventChannel(QString::fromLatin1(HostChannels::kNetworkEventsChannel))
                                    ->receiveBroadcastStream()
                                    .listen([&](const QVariant& event) { received.append(event.toMap()); });
    // Whatever the namespace's set-up still had in flight settles first.
    tovrin::test::runEventLoopUntil([] { return false; }, 500ms);

    const QString lan0 = QStringLiteral("lan0");
    const QString lan1 = QStringLiteral("lan1");
    QList<QVariantMap> burst =
        burstAfter(received, [] { runIp(QStringLiteral("addr add 10.77.0.9/24 dev lan0")); }, {lan0});
    ASSERT_EQ(eventsOf(burst, lan0).size(), 1);
    QVariantMap event = eventsOf(burst, lan0).first();
    EXPECT_EQ(event.value(QStringLiteral("eventType")).toString(), QStringLiteral("interface_change"));
    EXPECT_EQ(event.value(QStringLiteral("platform")).toString(), QStringLiteral("linux"));
    EXPECT_EQ(event.value(QStringLiteral("adapterType")).toString(), QStringLiteral("ethernet"));
    // Only an address changed on an interface that is up.
    EXPECT_EQ(event.value(QStringLiteral("state")).toString(), QStringLiteral("changed"));
    QStringList addresses = event.value(QStringLiteral("ipAddresses")).toStringList();
    EXPECT_TRUE(addresses.contains(QStringLiteral("10.77.0.1"))) << addresses.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(addresses.contains(QStringLiteral("10.77.0.9"))) << addresses.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(eventsOf(burst, lan1).isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                    .match(event.value(QStringLiteral("timestamp")).toString())
                    .hasMatch());

    burst = burstAfter(received, [] { runIp(QStringLiteral("addr del 10.77.0.9/24 dev lan0")); }, {lan0});
    ASSERT_EQ(eventsOf(burst, lan0).size(), 1);
    addresses = eventsOf(burst, lan0).first().value(QStringLiteral("ipAddresses")).toStringList();
    EXPECT_TRUE(addresses.contains(QStringLiteral("10.77.0.1")));
    EXPECT_FALSE(addresses.contains(QStringLiteral("10.77.0.9")));

    // Only lan1 is waited for, since an event for lan0 is optional here.
    burst = burstAfter(received, [] { runIp(QStringLiteral("link set lan1 down")); }, {lan1});
    ASSERT_EQ(eventsOf(burst, lan1).size(), 1);
    EXPECT_EQ(eventsOf(burst, lan1).first().value(QStringLiteral("state")).toString(), QStringLiteral("down"));
    // Its peer lost the carrier with it.
    ASSERT_LE(eventsOf(burst, lan0).size(), 1);
    // Zero or one event for lan0 passes, and first() must not be called on an empty list.
    if (!eventsOf(burst, lan0).isEmpty()) {
        EXPECT_EQ(eventsOf(burst, lan0).first().value(QStringLiteral("state")).toString(), QStringLiteral("down"));
    }
}

} // namespace
} // namespace tovrin::host
