// Interface changes from the host settle into one network-change run of discovery, in virtual time.

#include "core/util/json.h"
#include "features/lan_discovery/data/services/network_change_discovery_refresher_impl.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Lets a test play the host: whatever is added to the controller comes out of events(). The other
// two calls finish at once without doing anything.
class ScriptedNetworkEvents final : public NativeNetworkDiagnosticsService {
public:
    QCoro::Task<void> startListening() override { co_return; }
    QCoro::Task<FirewallRuleStatus> ensureFirewallRule(int, int, bool) override { co_return FirewallRuleStatus{}; }
    Stream<NativeNetworkEvent> events() const override { return controller.stream(); }

    StreamController<NativeNetworkEvent> controller;
};

// Counts the network-change runs and when they were asked for.
class NetworkChangeRecordingRepository final : public DiscoveryRepository {
public:
    explicit NetworkChangeRecordingRepository(std::shared_ptr<test::FakeScheduler> scheduler)
        : m_scheduler(std::move(scheduler)) {}

    bool isDiscoveryStarted() const override { return true; }
    QCoro::Task<void> pauseDiscoveryRefresh() override { co_return; }
    QCoro::Task<void> resumeDiscoveryRefresh() override { co_return; }
    QCoro::Task<void> ensureServerListening(QString) override { co_return; }
    // The time is noted before the possible throw, so a failed run is counted as well. Thrown
    // inside a coroutine, the error is kept in the task and surfaces where the task is awaited.
    QCoro::Task<void> handleNetworkChanged() override {
        calledAt.push_back(m_scheduler->elapsed());
        if (fail) {
            throw std::runtime_error("network change failed");
        }
        co_return;
    }
    QCoro::Task<void> forceRediscovery() { co_return; }
    std::optional<QString> localAnnouncementId() const override { return std::nullopt; }
    QList<Peer> peers() const override { return {}; }
    QCoro::Task<void> removeProjectFromAnnouncement(QString) override { co_return; }
    QCoro::Task<void> republishNow() override { co_return; }

    std::vector<std::chrono::milliseconds> calledAt;
    bool fail = false;

private:
    std::shared_ptr<test::FakeScheduler> m_scheduler;
};

NativeNetworkEvent interfaceChange(const char* type, const char* state, QStringList addresses,
                                   const char* adapter = "wlan0") {
    NetworkInterfaceChangeEvent event;
    event.platform = QStringLiteral("linux");
    event.eventType = QString::fromLatin1(NetworkInterfaceChangeEvent::kType);
    event.adapterName = QString::fromLatin1(adapter);
    event.adapterType = QString::fromLatin1(type);
    event.state = QString::fromLatin1(state);
    event.ipAddresses = std::move(addresses);
    return event;
}

// A Wi-Fi event on the default adapter. With the same address, two events differ by state alone,
// and equal arguments give an identical report.
NativeNetworkEvent wifiChange(const char* state, const char* address = "10.77.0.2") {
    return interfaceChange("wifi", state, {QString::fromLatin1(address)});
}

class NetworkChangeRefresherTest : public ::testing::Test {
protected:
    // The members declared below are all initialised before this body runs, so the refresher is
    // complete when it starts listening.
    NetworkChangeRefresherTest() { refresher.start(); }

    // Sends an event at a moment of virtual time and lets the refresher see it there.
    void sendAt(std::chrono::milliseconds at, const NativeNetworkEvent& event) {
        // The moment is counted from the start of the test, not from the previous event, so
        // moments must not go backwards. After an event at 0 s, one at 22 s advances by 22 s, and
        // timers due in between fire on the way.
        scheduler->advance(at - scheduler->elapsed());
        events->controller.add(event);
        // Delivers the event without moving time, so the settle timer starts at exactly this
        // moment.
        scheduler->flush();
    }
    void runUntil(std::chrono::milliseconds at) { scheduler->advance(at - scheduler->elapsed()); }

    // The order of these members matters: the log capture, the repository and the refresher are
    // all built from the scheduler, and the refresher also needs the events and the repository.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture capture{scheduler->wallClock()};
    std::shared_ptr<ScriptedNetworkEvents> events = std::make_shared<ScriptedNetworkEvents>();
    std::shared_ptr<NetworkChangeRecordingRepository> repository =
        std::make_shared<NetworkChangeRecordingRepository>(scheduler);
    NetworkChangeDiscoveryRefresherImpl refresher{events, repository, scheduler, scheduler->wallClock()};
};

using Calls = std::vector<std::chrono::milliseconds>;

TEST_F(NetworkChangeRefresherTest, TenIdenticalChangedReportsAreOneRunTwoSecondsAfterTheFirst) {
    // The reports arrive from 0 to 900 ms. If each one restarted the timer, the run would come at
    // 2900 ms and not at 2000 ms.
    for (int i = 0; i < 10; ++i) {
        sendAt(std::chrono::milliseconds(i * 100), wifiChange("changed"));
    }
    runUntil(1999ms);
    EXPECT_TRUE(repository->calledAt.empty());
    // Runs far past the settle time to show that no second run follows.
    runUntil(60s);
    EXPECT_EQ(repository->calledAt, Calls{2000ms});

    const auto settled =
        capture.withMessage(QStringLiteral("Network interface change settled — handling network change"));
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled.front().level, LogLevel::info);
    EXPECT_EQ(settled.front().tag, QStringLiteral("NetworkChangeRefresher"));
    // Compared as text, so the order of the keys is checked along with the values.
    EXPECT_EQ(toJsonText(*settled.front().data),
              QStringLiteral(R"({"adapter":"wlan0","type":"wifi","state":"changed","settleMs":2000})"));
}

TEST_F(NetworkChangeRefresherTest, AChangeWithNewAddressesRestartsTheSettleTimer) {
    sendAt(0ms, wifiChange("up"));
    sendAt(500ms, wifiChange("changed", "10.77.0.9"));
    runUntil(60s);
    // The first event alone would have run at 2000 ms. The new address at 500 ms starts the two
    // seconds again: 500 + 2000 = 2500.
    EXPECT_EQ(repository->calledAt, Calls{2500ms});
}

TEST_F(NetworkChangeRefresherTest, TheSettleDelayDoublesInAStormAndFallsBackAfterAQuietMinute) {
    sendAt(0ms, wifiChange("up"));
    // 20 s after the first burst settled: not quiet, the delay has doubled.
    sendAt(22s, wifiChange("down"));
    // 61 s after the last event: quiet again.
    sendAt(83s, wifiChange("up"));
    runUntil(200s);
    // The delays are 2, 4 and 2 seconds: 0 + 2 = 2, 22 + 4 = 26 and 83 + 2 = 85.
    EXPECT_EQ(repository->calledAt, (Calls{2s, 26s, 85s}));
}

TEST_F(NetworkChangeRefresherTest, TheDelayNeverExceedsThirtySeconds) {
    const char* states[] = {"up", "down"};
    Calls expected;
    std::chrono::milliseconds at = 0ms;
    std::chrono::milliseconds delay = 2s;
    for (int burst = 0; burst < 6; ++burst) {
        // The state alternates so that each event is a real change and not a repeat of the one
        // before.
        sendAt(at, wifiChange(states[burst % 2]));
        expected.push_back(at + delay);
        // The next burst comes 10 s after the previous run. Events are therefore at 0, 12, 26, 44,
        // 70 and 110 s, at most 40 s apart, so the quiet minute never resets the delay.
        at += delay + 10s;
        // Doubling gives 2, 4, 8 and 16, and then 32 is cut to 30, which the last two bursts use.
        delay = std::min<std::chrono::milliseconds>(delay * 2, 30s);
    }
    runUntil(at + 60s);
    EXPECT_EQ(repository->calledAt, expected);
    // The loop leaves the moment at 150 s, so 40 s earlier is the last event at 110 s. Its run is
    // due at 140 s, which is the full 30 s later.
    EXPECT_EQ(expected.back() - (at - 40s), 30s);
}

TEST_F(NetworkChangeRefresherTest, OtherAdaptersAndOtherKindsNeverLeadToARun) {
    sendAt(0ms, interfaceChange("vpn", "up", {QStringLiteral("10.8.0.2")}, "tun0"));
    sendAt(100ms, interfaceChange("loopback", "changed", {QStringLiteral("127.0.0.1")}, "lo"));
    sendAt(200ms, interfaceChange("cellular", "up", {}, "wwan0"));
    sendAt(300ms, interfaceChange("unknown", "up", {}, "x0"));
    DnsResolutionEvent dns;
    dns.eventType = QStringLiteral("dns");
    // An event of another kind altogether, to show that it starts no timer either.
    sendAt(400ms, dns);
    runUntil(120s);
    EXPECT_TRUE(repository->calledAt.empty());
    // No timer is pending, so a run is not merely postponed beyond the time covered here.
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

TEST_F(NetworkChangeRefresherTest, AFailedRunIsReportedAndTheNextBurstStillRuns) {
    // Set up before the failing run so that the error is collected when it surfaces.
    test::UncaughtErrors uncaught;
    repository->fail = true;
    sendAt(0ms, wifiChange("up"));
    runUntil(10s);
    ASSERT_EQ(uncaught.errors.size(), 1u);
    EXPECT_EQ(uncaught.errors.front(), QStringLiteral("network change failed"));
    repository->fail = false;
    sendAt(15s, wifiChange("down"));
    runUntil(60s);
    // The failed run still counts as a burst: the event at 15 s waits the doubled 4 s and runs at
    // 19 s.
    EXPECT_EQ(repository->calledAt, (Calls{2s, 19s}));
}

TEST_F(NetworkChangeRefresherTest, StartingAgainKeepsOneSubscription) {
    refresher.start();
    sendAt(0ms, wifiChange("up"));
    sendAt(3s, wifiChange("down"));
    runUntil(60s);
    // The second event comes 1 s after the first run, so it waits the doubled delay: 3 + 4 = 7.
    EXPECT_EQ(repository->calledAt, (Calls{2s, 7s}));
}

} // namespace
} // namespace tovrin
