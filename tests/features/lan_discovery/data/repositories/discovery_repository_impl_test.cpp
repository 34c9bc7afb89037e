/*
 * Drives the discovery repository through its public calls and checks what it does to its
 * collaborators, in which order and after how much time. RepositoryRig builds the repository from
 * fakes that write into one shared journal, and a fake scheduler moves time just when a test
 * advances it. Gates hold a bind, a re-resolve or a re-announcement half way so that further calls
 * arrive during a run, and Completions counts callers that nobody awaits. A typical test starts
 * discovery, clears the journal, acts, then compares the journal, the log lines and the completed
 * callers.
 */
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/repositories/discovery_repository_impl.h"
#include "features/lan_discovery/data/services/no_op_lan_egress_binder.h"
#include "features/lan_discovery/discovery_fakes.h"
#include "features/lan_discovery/domain/services/discovery_announcement_manager.h"
#include "features/lan_discovery/domain/services/discovery_subscription_manager.h"
#include "features/lan_discovery/domain/services/peer_changelog_notifier.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::DiscoveryJournal;
using test::JournalingFake;

// Holds an awaiting operation until the test opens it.
struct Gate {
    bool closed = false;
    std::optional<Completer<void>> waiting;

    // Callers that arrive while the gate is closed share one completer, so a single open()
    // releases them together. An open gate lets a caller through without suspending.
    QCoro::Task<void> pass() {
        if (!closed) {
            co_return;
        }
        if (!waiting) {
            waiting.emplace();
        }
        // The future is taken into a local because open() resets the completer while this
        // coroutine is still suspended.
        auto held = waiting->future();
        co_await std::move(held);
    }
    // Opening with nobody waiting just leaves the gate open for later callers.
    void open() {
        closed = false;
        if (waiting) {
            // The completer is copied out and the member cleared before it completes, since a
            // released caller may run on at once and come back to this gate, which has to be in
            // its new state by then.
            auto released = *waiting;
            waiting.reset();
            released.complete();
        }
    }
};

QString infoText(const LocalDeviceInfo& info) {
    return info.localIpAddress() + QLatin1Char(':') + QString::number(info.wsPort());
}

// Keeps the last info it was given as the current one. The repository reads that back through
// currentInfo(), so a test can also change or drop the announcement behind the repository's back.
class RecordingAnnouncementManager final : public DiscoveryAnnouncementManager, public JournalingFake {
public:
    explicit RecordingAnnouncementManager(DiscoveryJournal j)
        : JournalingFake(std::move(j), QStringLiteral("announcer")) {}

    QCoro::Task<void> announcePresence(LocalDeviceInfo info) override {
        record(QStringLiteral("announcePresence"), QString::number(info.wsPort()));
        current = info;
        co_return;
    }
    QCoro::Task<FailureOr<Unit>> updateAnnouncement(LocalDeviceInfo info) override {
        record(QStringLiteral("updateAnnouncement"), infoText(info));
        current = info;
        // The info is already stored at this point, so a refusal reaches the caller as a Left
        // while currentInfo() shows the new values.
        if (refuseUpdates) {
            co_return Left(Failure(QStringLiteral("Failed to update announcement: refused")));
        }
        co_return Right(Unit{});
    }
    QCoro::Task<void> reannounceForNetworkChange(LocalDeviceInfo info) override {
        // Journaled before the hold, so a test can see that the call was made while its effect is
        // still pending; until the gate opens, currentInfo() keeps the previous address.
        record(QStringLiteral("reannounceForNetworkChange"), infoText(info));
        auto passing = reannounceGate.pass();
        co_await std::move(passing);
        current = info;
    }
    QCoro::Task<void> refreshAnnouncementWithPinnedDeviceId(std::optional<QString> pin, bool isActive) override {
        record(QStringLiteral("refreshAnnouncementWithPinnedDeviceId"), activeText(pin, isActive));
        co_return;
    }
    QCoro::Task<void> refreshAnnouncementWithInviteCode(std::optional<QString> code, bool isActive) override {
        record(QStringLiteral("refreshAnnouncementWithInviteCode"), activeText(code, isActive));
        co_return;
    }
    QCoro::Task<void> removeProjectFromAnnouncement(QString projectId, bool isActive) override {
        record(QStringLiteral("removeProjectFromAnnouncement"), activeText(projectId, isActive));
        co_return;
    }
    QCoro::Task<void> applyShareCompletionBatch(QString projectId, bool isActive, std::optional<QString> pin) override {
        record(QStringLiteral("applyShareCompletionBatch"),
               activeText(projectId, isActive) + QLatin1Char(',') + pin.value_or(QString()));
        co_return;
    }
    std::optional<LocalDeviceInfo> currentInfo() const override { return current; }
    void clearCurrentInfo() override {
        record(QStringLiteral("clearCurrentInfo"));
        current.reset();
    }

    std::optional<LocalDeviceInfo> current;
    bool refuseUpdates = false;
    Gate reannounceGate;

private:
    // A missing value becomes an empty text, so a call without a pin while discovery is down reads
    // ",inactive".
    static QString activeText(const std::optional<QString>& value, bool isActive) {
        return value.value_or(QString()) + (isActive ? QStringLiteral(",active") : QStringLiteral(",inactive"));
    }
};

class RecordingNotifier final : public PeerChangelogNotifier, public JournalingFake {
public:
    explicit RecordingNotifier(DiscoveryJournal j) : JournalingFake(std::move(j), QStringLiteral("notifier")) {}
    QCoro::Task<void> notifyPeers(LocalDeviceInfo info) override {
        record(QStringLiteral("notifyPeers"), info.deviceId());
        co_return;
    }
    QCoro::Task<void> handleIncomingUpdate(WsMessage, std::optional<QString>) override { co_return; }
    void stop() override { record(QStringLiteral("stop")); }
};

class RecordingSubscriptions final : public DiscoverySubscriptionManager, public JournalingFake {
public:
    explicit RecordingSubscriptions(DiscoveryJournal j)
        : JournalingFake(std::move(j), QStringLiteral("subscriptions")) {}
    void setup(Stream<DeviceAnnouncement>) override { record(QStringLiteral("setup")); }
    void cancelAll() override { record(QStringLiteral("cancelAll")); }
};

// The inert binder, journaled; its bind can be held to keep a network-change run in flight.
class GatedEgressBinder final : public LanEgressBinder, public JournalingFake {
public:
    explicit GatedEgressBinder(DiscoveryJournal j) : JournalingFake(std::move(j), QStringLiteral("egress")) {}
    QCoro::Task<LanEgressBindResult> bindToLanNetwork() override {
        // The call is journaled before the gate, which is why a run that is still held already
        // counts as one bind.
        record(QStringLiteral("bindToLanNetwork"));
        auto passing = gate.pass();
        co_await std::move(passing);
        auto binding = inert.bindToLanNetwork();
        co_return co_await std::move(binding);
    }
    QCoro::Task<void> release() override {
        record(QStringLiteral("release"));
        return inert.release();
    }
    Gate gate;
    NoOpLanEgressBinder inert;
};

// The recording back-end, with its re-resolve held on demand to keep a peer refresh in flight.
class GatedMdns final : public MdnsService {
public:
    GatedMdns(DiscoveryJournal j, bool legacy) : inner(std::move(j), legacy) {}
    Stream<DeviceAnnouncement> startDiscovery() override { return inner.startDiscovery(); }
    QCoro::Task<void> stopDiscovery() override { return inner.stopDiscovery(); }
    QCoro::Task<void> announcePresence(const LocalDeviceInfo& info) override { return inner.announcePresence(info); }
    QCoro::Task<void> updateAnnouncement(const LocalDeviceInfo& info) override {
        return inner.updateAnnouncement(info);
    }
    QCoro::Task<void> stopAnnouncing() override { return inner.stopAnnouncing(); }
    QCoro::Task<void> reannounceOnNetworkChange(const LocalDeviceInfo& info) override {
        return inner.reannounceOnNetworkChange(info);
    }
    QCoro::Task<void> resolveService(const QString& name) override { return inner.resolveService(name); }
    QCoro::Task<void> refreshDiscovery(bool force) override { return inner.refreshDiscovery(force); }
    QCoro::Task<void> refreshResolves(const QString& reason) override {
        // The inner call comes first, so the re-resolve is in the journal while the task stays
        // unfinished.
        auto resolving = inner.refreshResolves(reason);
        co_await std::move(resolving);
        auto passing = gate.pass();
        co_await std::move(passing);
    }
    Stream<QString> peerSeenStream() const override { return inner.peerSeenStream(); }
    Stream<DeviceId> onPeerLost() const override { return inner.onPeerLost(); }
    Stream<Unit> fatalNetworkEventStream() const override { return inner.fatalNetworkEventStream(); }
    bool isLegacyStack() const override { return inner.isLegacyStack(); }
    bool reannouncesUnchangedAdvert() const override { return inner.reannouncesUnchangedAdvert(); }

    test::FakeMdnsService inner;
    Gate gate;
};

// Both the address the provider reports and the one announced by default, so an untouched rig has
// an unchanged advert.
const QString kHome = QStringLiteral("192.168.1.20");

// One repository with its fakes, not yet started. The flag picks the legacy variant of the mDNS
// fake, which leads the repository's refresh and its network-change handling down other paths.
struct RepositoryRig {
    explicit RepositoryRig(bool legacy = false) : mdns(std::make_shared<GatedMdns>(journal, legacy)) {
        provider->localIps = {kHome};
    }
    // Takes discovery down so that no timer or waiting caller outlives the test.
    ~RepositoryRig() {
        // A run held at a gate has to be let go before the stop, or its coroutine would still be
        // suspended when the fakes are destroyed.
        mdns->gate.open();
        egress->gate.open();
        announcer->reannounceGate.open();
        if (repository->isDiscoveryStarted()) {
            test::await(repository->stopDiscovery());
        }
        // Goes past the 300 ms republish debounce and the 750 ms refresh window, and drains what
        // they set going.
        advance(seconds(1));
    }

    // Declared first because the fakes below take it when they are built; members are constructed
    // in this order, not in that of the initializer list. For the same reason the scheduler stands
    // before the log capture.
    DiscoveryJournal journal = std::make_shared<QStringList>();
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture logs{scheduler->wallClock()};
    test::UncaughtErrors uncaught;
    std::shared_ptr<GatedMdns> mdns;
    std::shared_ptr<test::FakeWebSocketServer> server = std::make_shared<test::FakeWebSocketServer>(journal);
    std::shared_ptr<GatedEgressBinder> egress = std::make_shared<GatedEgressBinder>(journal);
    std::shared_ptr<test::FakePeerManager> registry = std::make_shared<test::FakePeerManager>(journal);
    std::shared_ptr<test::FakeLocalDeviceInfoProvider> provider =
        std::make_shared<test::FakeLocalDeviceInfoProvider>(journal);
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>(journal);
    std::shared_ptr<RecordingSubscriptions> subscriptions = std::make_shared<RecordingSubscriptions>(journal);
    std::shared_ptr<RecordingAnnouncementManager> announcer = std::make_shared<RecordingAnnouncementManager>(journal);
    std::shared_ptr<DiscoveryRepository> repository =
        createDiscoveryRepository(announcer, notifier, egress, provider, mdns, registry, subscriptions, server,
                                  scheduler, scheduler->wallClock());

    // The first address is the primary; an empty list gives an empty one. The port is left out,
    // and the start fills in the port the server got.
    static LocalDeviceInfo infoAt(const QStringList& ips) {
        return LocalDeviceInfo({.deviceId = QStringLiteral("device-local"),
                                .deviceName = QStringLiteral("Workshop PC"),
                                .localIpAddress = ips.value(0),
                                .candidateIpAddresses = ips});
    }

    FailureOr<Stream<QList<Peer>>> start(const QStringList& announced = {kHome}) {
        return test::await(repository->startDiscovery(infoAt(announced)));
    }
    // Starts, then forgets what the start did.
    void started(const QStringList& announced = {kHome}) {
        ASSERT_TRUE(start(announced).isRight());
        journal->clear();
        logs.clear();
    }
    // Timers that come due resume coroutines whose further steps may sit in the event loop, so
    // without the drain a test could look at the journal too early.
    void advance(milliseconds by) {
        scheduler->advance(by);
        test::drainEventLoop();
    }
    qsizetype count(const QString& entry) const { return journal->count(entry); }
    QList<LogEntry> logged(const char* message) const { return logs.withMessage(QString::fromUtf8(message)); }
};

// Counts the completions of tasks nobody else awaits.
struct Completions {
    // Shared with the watching coroutines, which can finish after this object is gone.
    std::shared_ptr<int> done = std::make_shared<int>(0);

    void watch(QCoro::Task<void>&& task) {
        // Task and counter go in as parameters, because a coroutine keeps its parameters in its
        // own frame, while captures would die with the temporary lambda. A task that throws is not
        // counted.
        detach([](QCoro::Task<void> inner, std::shared_ptr<int> counter) -> QCoro::Task<void> {
            co_await std::move(inner);
            ++*counter;
        }(std::move(task), done));
    }
    int count() const { return *done; }
};

// --- Start and stop ---

TEST(DiscoveryRepositoryStartTest, BringsDiscoveryUpInOrderAndArmsBothTimers) {
    RepositoryRig rig;
    const auto result = rig.start();

    ASSERT_TRUE(result.isRight());
    // The order carries dependencies: the server comes before setPort() and the announcement
    // because both carry the port it got, and the subscriptions come last because they take the
    // stream of a discovery that is already running.
    EXPECT_EQ(*rig.journal,
              (QStringList{QStringLiteral("egress.bindToLanNetwork()"), QStringLiteral("server.start(8765)"),
                           QStringLiteral("provider.setPort(8765)"), QStringLiteral("announcer.announcePresence(8765)"),
                           QStringLiteral("mdns.startDiscovery()"), QStringLiteral("subscriptions.setup()")}));
    EXPECT_TRUE(rig.repository->isDiscoveryStarted());
    EXPECT_EQ(rig.repository->localAnnouncementId(), QStringLiteral("device-local"));
    ASSERT_TRUE(rig.repository->currentAnnouncement().has_value());
    EXPECT_EQ(*rig.repository->currentAnnouncement(), *rig.announcer->current);
    EXPECT_EQ(rig.repository->currentAnnouncement()->wsPort(), 8765);
    // The minute timers of the heartbeat and the listener probe.
    EXPECT_EQ(rig.scheduler->activeTimerCount(), 2);
    const auto startedLines = rig.logged("Discovery started successfully");
    ASSERT_EQ(startedLines.size(), 1);
    EXPECT_EQ(*startedLines.front().data, (Json{{"port", 8765}, {"deviceId", "device-local"}}));
}

// started() cleared the journal, so an empty one means that the second start touched neither the
// server nor the announcement.
TEST(DiscoveryRepositoryStartTest, ASecondStartWhileActiveOnlyHandsBackThePeerStream) {
    RepositoryRig rig;
    rig.started();

    EXPECT_TRUE(rig.start().isRight());
    EXPECT_TRUE(rig.journal->isEmpty());
    EXPECT_EQ(rig.logged("Discovery already active").size(), 1);
}

// The failure comes after the egress bind, so the bind is given back, and the cleanup runs the
// same six steps in the same order as a normal stop. The error comes back as a Left with the cause
// in its text, not as an exception.
TEST(DiscoveryRepositoryStartTest, AStartWithoutAFreePortCleansEverythingUpAndAnnouncesNothing) {
    RepositoryRig rig;
    rig.server->failing = {QStringLiteral("start")};

    const auto result = rig.start();

    ASSERT_TRUE(result.isLeft());
    EXPECT_EQ(result.left().errorMessage(), QStringLiteral("Failed to start discovery: start refused"));
    EXPECT_EQ(*rig.journal,
              (QStringList{QStringLiteral("egress.bindToLanNetwork()"), QStringLiteral("server.start(8765)"),
                           QStringLiteral("egress.release()"), QStringLiteral("announcer.clearCurrentInfo()"),
                           QStringLiteral("subscriptions.cancelAll()"), QStringLiteral("mdns.stopDiscovery()"),
                           QStringLiteral("mdns.stopAnnouncing()"), QStringLiteral("server.stop()")}));
    EXPECT_FALSE(rig.repository->isDiscoveryStarted());
    EXPECT_EQ(rig.scheduler->activeTimerCount(), 0);
    EXPECT_EQ(rig.logged("Failed to start discovery").size(), 1);
}

TEST(DiscoveryRepositoryStartTest, StopTakesEverythingDownAndLaterRepairsDoNothing) {
    RepositoryRig rig;
    rig.started();

    const auto stopped = test::await(rig.repository->stopDiscovery());

    ASSERT_TRUE(stopped.isRight());
    EXPECT_EQ(*rig.journal,
              (QStringList{QStringLiteral("egress.release()"), QStringLiteral("announcer.clearCurrentInfo()"),
                           QStringLiteral("subscriptions.cancelAll()"), QStringLiteral("mdns.stopDiscovery()"),
                           QStringLiteral("mdns.stopAnnouncing()"), QStringLiteral("server.stop()")}));
    EXPECT_EQ(rig.scheduler->activeTimerCount(), 0);
    EXPECT_EQ(rig.logs.messages(),
              (QStringList{QStringLiteral("Stopping discovery..."), QStringLiteral("Discovery stopped")}));

    // Five entry points that would normally probe, publish or rebind find discovery stopped.
    // Advancing five seconds goes beyond the debounce and the network-change window, so work put
    // off by a timer would show up too.
    rig.journal->clear();
    test::await(rig.repository->republishNow());
    test::await(rig.repository->forceRediscovery());
    test::await(rig.repository->refreshPeerDiscovery());
    test::await(rig.repository->ensureServerListening(QStringLiteral("late")));
    test::await(rig.repository->handleNetworkChanged());
    rig.advance(seconds(5));
    EXPECT_TRUE(rig.journal->isEmpty());
    EXPECT_EQ(rig.repository->localAnnouncementId(), std::nullopt);
    EXPECT_EQ(rig.repository->currentAnnouncement(), std::nullopt);
}

// --- Network-change runs ---

TEST(DiscoveryRepositoryNetworkChangeTest, CallsDuringARunFoldIntoOneMoreRunAWindowAfterItEnds) {
    RepositoryRig rig;
    rig.started();
    // Keeps the first run inside its bind, so the other three calls meet a run in flight; that
    // gives one bind and three queue lines.
    rig.egress->gate.closed = true;
    Completions callers;
    for (int i = 0; i < 4; ++i) {
        callers.watch(rig.repository->handleNetworkChanged());
    }
    test::drainEventLoop();
    EXPECT_EQ(rig.count(QStringLiteral("egress.bindToLanNetwork()")), 1);
    EXPECT_EQ(rig.logged("Network change already in flight — queued a re-run").size(), 3);

    // The run is held for a second and ends at 1000 ms. The 1500 ms window counts from that end,
    // not from the start: nothing at 2499 ms, the second run at 2500 ms.
    rig.advance(milliseconds(1000));
    rig.egress->gate.open();
    test::drainEventLoop();
    // The callers are done although the queued re-run has not begun; none of them waits for it.
    EXPECT_EQ(callers.count(), 4);

    rig.advance(milliseconds(1499));
    EXPECT_EQ(rig.count(QStringLiteral("egress.bindToLanNetwork()")), 1);
    rig.advance(milliseconds(1));
    EXPECT_EQ(rig.count(QStringLiteral("egress.bindToLanNetwork()")), 2);
    EXPECT_EQ(rig.logged("Re-running deferred network change").size(), 1);
    // Three queued calls left one re-run, so no third bind follows.
    rig.advance(seconds(10));
    EXPECT_EQ(rig.count(QStringLiteral("egress.bindToLanNetwork()")), 2);
}

// The call at 400 ms falls inside the window and arms a run for its end; the one at 900 ms neither
// adds a run nor moves it. At 1499 ms there is still one bind, at 1500 ms the second.
TEST(DiscoveryRepositoryNetworkChangeTest, ACallInsideTheWindowRunsWhenTheWindowEnds) {
    RepositoryRig rig;
    rig.started();
    test::await(rig.repository->handleNetworkChanged());

    rig.advance(milliseconds(400));
    test::await(rig.repository->handleNetworkChanged());
    const auto throttled = rig.logged("Network change handling throttled");
    ASSERT_EQ(throttled.size(), 1);
    EXPECT_EQ(*throttled.front().data, (Json{{"elapsedMs", 400}, {"windowMs", 1500}, {"deferred", true}}));

    rig.advance(milliseconds(500));
    test::await(rig.repository->handleNetworkChanged());
    rig.advance(milliseconds(599));
    EXPECT_EQ(rig.count(QStringLiteral("egress.bindToLanNetwork()")), 1);
    rig.advance(milliseconds(1));
    EXPECT_EQ(rig.count(QStringLiteral("egress.bindToLanNetwork()")), 2);
}

// One call is running and one is queued when the stop comes. Both callers still complete, but the
// queue is dropped: five seconds, well over the window, bring no second bind.
TEST(DiscoveryRepositoryNetworkChangeTest, AStopDuringARunLetsItFinishWithoutAReRun) {
    RepositoryRig rig;
    rig.started();
    rig.egress->gate.closed = true;
    Completions callers;
    callers.watch(rig.repository->handleNetworkChanged());
    callers.watch(rig.repository->handleNetworkChanged());
    test::drainEventLoop();

    ASSERT_TRUE(test::await(rig.repository->stopDiscovery()).isRight());
    rig.egress->gate.open();
    rig.advance(seconds(5));

    EXPECT_EQ(callers.count(), 2);
    EXPECT_EQ(rig.count(QStringLiteral("egress.bindToLanNetwork()")), 1);
}

// One move from an announced address list to a reported one, with the first entry of each as the
// primary address.
struct SwitchCase {
    // Becomes part of the test name, so it may hold just letters, digits and underscores.
    const char* label;
    QStringList before;
    QStringList after;
    const char* verdict;
    // Expected events on localNetworkChangedStream(): one when the primary address changes,
    // whatever the verdict.
    int addressEvents;
    // Arguments the registry gets: the new addresses joined by "|", with ",switch" after them when
    // the verdict is SWITCH.
    const char* reprobe;
};

class DiscoveryRepositorySwitchTable : public ::testing::TestWithParam<SwitchCase> {};

// Every row changes the address list, so the anti-churn path is not taken and the journal differs
// just in the address and the reprobe. The verdict and the event answer separate questions: the
// verdict compares networks, the event the primary address.
TEST_P(DiscoveryRepositorySwitchTable, ARebindReannouncesJudgesTheSwitchAndReprobes) {
    const SwitchCase& c = GetParam();
    RepositoryRig rig;
    rig.started(c.before);
    auto events = std::make_shared<int>(0);
    const Subscription listening =
        rig.repository->localNetworkChangedStream().listen([events](const Unit&) { ++*events; });
    rig.provider->localIps = c.after;

    test::await(rig.repository->handleNetworkChanged());
    test::drainEventLoop();

    const auto verdicts =
        rig.logged((QStringLiteral("Network switch verdict: ") + QString::fromUtf8(c.verdict)).toUtf8().constData());
    EXPECT_EQ(verdicts.size(), 1);
    EXPECT_EQ(*events, c.addressEvents);
    const LocalDeviceInfo next = RepositoryRig::infoAt(c.after);
    EXPECT_EQ(
        *rig.journal,
        (QStringList{QStringLiteral("egress.bindToLanNetwork()"), QStringLiteral("provider.getCurrentLocalIps()"),
                     QStringLiteral("server.probeListening()"),
                     QStringLiteral("announcer.reannounceForNetworkChange(") + next.localIpAddress() +
                         QStringLiteral(":8765)"),
                     QStringLiteral("mdns.refreshDiscovery(force)"),
                     QStringLiteral("registry.onNetworkChanged(") + QString::fromUtf8(c.reprobe) + QLatin1Char(')')}));
}

INSTANTIATE_TEST_SUITE_P(Addresses, DiscoveryRepositorySwitchTable,
                         ::testing::Values(SwitchCase{"AnotherNetwork",
                                                      {QStringLiteral("192.168.1.20")},
                                                      {QStringLiteral("10.0.0.5")},
                                                      "SWITCH",
                                                      1,
                                                      "10.0.0.5,switch"},
                                           SwitchCase{"NewPrimaryOnTheSameNetwork",
                                                      {QStringLiteral("192.168.1.20")},
                                                      {QStringLiteral("192.168.1.21"), QStringLiteral("10.0.0.5")},
                                                      "same network",
                                                      1,
                                                      "192.168.1.21|10.0.0.5"},
                                           SwitchCase{"SamePrimaryOneMoreCandidate",
                                                      {QStringLiteral("192.168.1.20")},
                                                      {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5")},
                                                      "same network",
                                                      0,
                                                      "192.168.1.20|10.0.0.5"},
                                           SwitchCase{"OnlyIpv6Now",
                                                      {QStringLiteral("192.168.1.20")},
                                                      {QStringLiteral("fd00::5")},
                                                      "same network",
                                                      1,
                                                      "fd00::5"}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST(DiscoveryRepositoryNetworkChangeTest, TheRebindLineCarriesTheAddressesAndSubnets) {
    RepositoryRig rig;
    rig.started();
    rig.provider->localIps = {QStringLiteral("10.0.0.5")};
    test::await(rig.repository->handleNetworkChanged());

    const auto rebind = rig.logged("Network change — re-announcing on current interface + refreshing browse");
    ASSERT_EQ(rebind.size(), 1);
    EXPECT_EQ(*rebind.front().data, (Json{{"previousIp", "192.168.1.20"},
                                          {"ipAddress", "10.0.0.5"},
                                          {"candidateIps", Json::array({"10.0.0.5"})},
                                          {"subnetBefore", Json::array({"192.168.1"})},
                                          {"subnetAfter", Json::array({"10.0.0"})},
                                          {"decision", "rebind"}}));
    const auto verdict = rig.logged("Network switch verdict: SWITCH");
    ASSERT_EQ(verdict.size(), 1);
    EXPECT_EQ(*verdict.front().data, (Json{{"subnetBefore", Json::array({"192.168.1"})},
                                           {"subnetAfter", Json::array({"10.0.0"})},
                                           {"disjoint", true},
                                           {"consequence", "peer registry will be reset"}}));
}

// One back-end and the age of its last re-announcement, with whether a network change that leaves
// the advert as it is registers it again.
struct ChurnCase {
    const char* label;
    // Handed to the rig as its legacy flag.
    bool reregistersUnchanged;
    // Empty when the advert was announced by the start alone.
    std::optional<int> reannouncedSecondsAgo;
    bool rebinds;
};

class DiscoveryRepositoryAntiChurnTable : public ::testing::TestWithParam<ChurnCase> {};

// The two outcomes exclude each other: either the advert goes out again, or the run just
// re-resolves and lets the registry reprobe without an address list. The counts check both sides
// in each row.
TEST_P(DiscoveryRepositoryAntiChurnTable, AnUnchangedAdvertIsRegisteredAgainOnlyWhereTheBackEndNeedsIt) {
    const ChurnCase& c = GetParam();
    RepositoryRig rig(c.reregistersUnchanged);
    const QStringList moved{QStringLiteral("192.168.1.30")};
    if (c.reannouncedSecondsAgo) {
        // A first run that moved the address re-announces; the advert is then unchanged.
        rig.started();
        rig.provider->localIps = moved;
        test::await(rig.repository->handleNetworkChanged());
        rig.advance(seconds(*c.reannouncedSecondsAgo));
    } else {
        // Starts with the address the provider goes on to report, so the advert is unchanged
        // without any earlier re-announcement.
        rig.started(moved);
        rig.provider->localIps = moved;
    }
    // Advancing by 60 or 150 seconds also fires the minute timers, and what they and the first run
    // left behind would be counted below.
    rig.journal->clear();
    rig.logs.clear();

    test::await(rig.repository->handleNetworkChanged());

    EXPECT_EQ(rig.count(QStringLiteral("announcer.reannounceForNetworkChange(192.168.1.30:8765)")), c.rebinds ? 1 : 0);
    EXPECT_EQ(rig.count(QStringLiteral("mdns.refreshResolves(network-change-anti-churn)")), c.rebinds ? 0 : 1);
    // With a rebind the entry carries the address, so this text without arguments counts zero.
    EXPECT_EQ(rig.count(QStringLiteral("registry.onNetworkChanged()")), c.rebinds ? 0 : 1);
    EXPECT_EQ(rig.logged("Network change — advert unchanged, skipping mDNS rebind (anti-churn)").size(),
              c.rebinds ? 0 : 1);
}

// The limit for the socket back-end lies between 60 and 150 seconds: after a minute the advert is
// left alone, after 150 seconds or with no earlier re-announcement it is sent again. The platform
// rows skip it whatever the age.
INSTANTIATE_TEST_SUITE_P(Backends, DiscoveryRepositoryAntiChurnTable,
                         ::testing::Values(ChurnCase{"PlatformNeverReannounced", false, std::nullopt, false},
                                           ChurnCase{"PlatformReannouncedLongAgo", false, 150, false},
                                           ChurnCase{"SocketNeverReannounced", true, std::nullopt, true},
                                           ChurnCase{"SocketReannouncedAMinuteAgo", true, 60, false},
                                           ChurnCase{"SocketReannouncedLongAgo", true, 150, true}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST(DiscoveryRepositoryNetworkChangeTest, NoAddressOrNoAnnouncementChangesNothingOrOnlyRefreshesTheBrowse) {
    RepositoryRig rig;
    rig.started();
    // Without an address the run ends after the lookup; the listener, the announcer, the browse
    // and the registry are not touched, so the old announcement stays.
    rig.provider->localIps = {};
    test::await(rig.repository->handleNetworkChanged());
    EXPECT_EQ(*rig.journal, (QStringList{QStringLiteral("egress.bindToLanNetwork()"),
                                         QStringLiteral("provider.getCurrentLocalIps()")}));
    EXPECT_EQ(rig.logged("Network change — no local IP yet, skipping (will retry on next event)").size(), 1);

    // Two seconds put the next call outside the 1500 ms window; inside it the call would be
    // deferred and the journal stay empty.
    rig.advance(seconds(2));
    rig.journal->clear();
    rig.provider->localIps = {kHome};
    // Drops the announcement without a stop: the repository is still active but has nothing to
    // re-announce, so what is left is an unforced browse refresh.
    rig.announcer->current.reset();
    test::await(rig.repository->handleNetworkChanged());
    EXPECT_EQ(*rig.journal,
              (QStringList{QStringLiteral("egress.bindToLanNetwork()"), QStringLiteral("provider.getCurrentLocalIps()"),
                           QStringLiteral("mdns.refreshDiscovery()")}));
}

// Two steps of the same run fail here, and neither keeps the later ones from running. The fakes
// journal a call before it throws, which is why the failed refresh still counts as one.
TEST(DiscoveryRepositoryNetworkChangeTest, AFailingReannounceStillRefreshesTheBrowseAndReprobes) {
    RepositoryRig rig;
    rig.started();
    rig.announcer->failing = {QStringLiteral("reannounceForNetworkChange")};
    rig.mdns->inner.failing = {QStringLiteral("refreshDiscovery")};
    rig.provider->localIps = {QStringLiteral("10.0.0.5")};

    test::await(rig.repository->handleNetworkChanged());

    EXPECT_EQ(rig.count(QStringLiteral("mdns.refreshDiscovery(force)")), 1);
    EXPECT_EQ(rig.count(QStringLiteral("registry.onNetworkChanged(10.0.0.5,switch)")), 1);
    EXPECT_EQ(rig.logged("Re-announce failed during network change — continuing recovery").size(), 1);
    EXPECT_EQ(rig.logged("Browse refresh failed during network change").size(), 1);
}

// The address lookup, unlike the re-announcement and the browse refresh, is not caught inside the
// run. After the throw the run has to count as ended, or the call 1500 ms later would be queued
// behind it and bind nothing.
TEST(DiscoveryRepositoryNetworkChangeTest, AFailedRunReachesItsCallerAndStillEndsTheWindow) {
    RepositoryRig rig;
    rig.started();
    rig.provider->failing = {QStringLiteral("getCurrentLocalIps")};
    EXPECT_THROW(test::await(rig.repository->handleNetworkChanged()), std::runtime_error);

    rig.provider->failing.clear();
    rig.advance(milliseconds(1500));
    rig.journal->clear();
    test::await(rig.repository->handleNetworkChanged());
    EXPECT_EQ(rig.count(QStringLiteral("egress.bindToLanNetwork()")), 1);
}

// --- Peer refresh ---

TEST(DiscoveryRepositoryRefreshTest, CallersShareOneRefreshThenTheWindowThrottles) {
    RepositoryRig rig;
    rig.started();
    // The first caller's refresh stays open, so the next two join it instead of starting their
    // own.
    rig.mdns->gate.closed = true;
    Completions callers;
    for (int i = 0; i < 3; ++i) {
        callers.watch(rig.repository->refreshPeerDiscovery());
    }
    test::drainEventLoop();
    EXPECT_EQ(rig.count(QStringLiteral("mdns.refreshResolves(peer-list-refresh)")), 1);
    rig.mdns->gate.open();
    test::drainEventLoop();
    EXPECT_EQ(callers.count(), 3);

    // The window is 750 ms from the last refresh. At 500 ms a call returns without work and logs
    // its skip; at 800 ms, after another 300, the next one runs.
    rig.advance(milliseconds(500));
    test::await(rig.repository->refreshPeerDiscovery());
    EXPECT_EQ(rig.count(QStringLiteral("mdns.refreshResolves(peer-list-refresh)")), 1);
    const auto throttled = rig.logged("Peer discovery refresh throttled");
    ASSERT_EQ(throttled.size(), 1);
    EXPECT_EQ(*throttled.front().data, (Json{{"skipsSinceLastLog", 1}, {"windowMs", 750}}));

    rig.advance(milliseconds(300));
    test::await(rig.repository->refreshPeerDiscovery());
    EXPECT_EQ(rig.count(QStringLiteral("mdns.refreshResolves(peer-list-refresh)")), 2);
}

// On the legacy stack a refresh is a chain: the own advert goes out again, the peers are notified,
// and a forced browse restart takes the place of the re-resolve.
TEST(DiscoveryRepositoryRefreshTest, TheLegacyStackRepublishesPushesCountsThenRestartsTheBrowse) {
    RepositoryRig rig(true);
    rig.started();
    Completions callers;
    callers.watch(rig.repository->refreshPeerDiscovery());
    // Covers the 300 ms republish debounce, after which the rest of the chain runs.
    rig.advance(milliseconds(300));

    EXPECT_EQ(callers.count(), 1);
    EXPECT_EQ(*rig.journal, (QStringList{QStringLiteral("announcer.updateAnnouncement(192.168.1.20:8765)"),
                                         QStringLiteral("notifier.notifyPeers(device-local)"),
                                         QStringLiteral("mdns.refreshDiscovery(force)")}));
}

// --- Republish ---

TEST(DiscoveryRepositoryRepublishTest, CallsWithinTheDebounceShareOnePublish) {
    RepositoryRig rig;
    rig.started();
    Completions callers;
    callers.watch(rig.repository->republishNow());
    rig.advance(milliseconds(100));
    callers.watch(rig.repository->republishNow());
    rig.advance(milliseconds(150));
    callers.watch(rig.repository->republishNow());

    // Calls at 0, 100 and 250 ms each start the 300 ms wait anew, so the publish is due at 550 ms
    // and not at 300. At 549 ms nobody has been released and nothing is written.
    rig.advance(milliseconds(299));
    EXPECT_EQ(callers.count(), 0);
    EXPECT_TRUE(rig.journal->isEmpty());
    rig.advance(milliseconds(1));
    EXPECT_EQ(callers.count(), 3);
    EXPECT_EQ(*rig.journal, (QStringList{QStringLiteral("announcer.updateAnnouncement(192.168.1.20:8765)")}));
}

// The refusal comes back as a Left, not as an exception, so it would pass unseen without the log
// line. The caller is released all the same, and nothing lands in the uncaught list.
TEST(DiscoveryRepositoryRepublishTest, ARefusedPublishIsLoggedAndStillCompletes) {
    RepositoryRig rig;
    rig.started();
    rig.announcer->refuseUpdates = true;
    Completions callers;
    callers.watch(rig.repository->republishNow());
    rig.advance(milliseconds(300));

    EXPECT_EQ(callers.count(), 1);
    EXPECT_EQ(rig.logged("republishNow failed").size(), 1);
    EXPECT_TRUE(rig.uncaught.messages.empty());
}

// The stop falls into the debounce. The waiting caller must still complete, or it would stay
// suspended; the second advanced afterwards goes past the 300 ms and shows that no late publish
// follows.
TEST(DiscoveryRepositoryRepublishTest, AStopReleasesAPendingRepublishWithoutPublishing) {
    RepositoryRig rig;
    rig.started();
    Completions callers;
    callers.watch(rig.repository->republishNow());
    ASSERT_TRUE(test::await(rig.repository->stopDiscovery()).isRight());
    rig.advance(seconds(1));

    EXPECT_EQ(callers.count(), 1);
    EXPECT_EQ(rig.count(QStringLiteral("announcer.updateAnnouncement(192.168.1.20:8765)")), 0);
}

TEST(DiscoveryRepositoryRepublishTest, InactiveCompletesAtOnceAndPublishesNothing) {
    RepositoryRig rig;
    // The await returns before the clock is moved, so an inactive repository does not make its
    // caller wait for the debounce.
    test::await(rig.repository->republishNow());
    rig.advance(seconds(1));
    EXPECT_TRUE(rig.journal->isEmpty());
}

// --- Forced rediscovery ---

TEST(DiscoveryRepositoryForceTest, PausedSkipsWithTheLine) {
    RepositoryRig rig;
    rig.started();
    test::await(rig.repository->pauseDiscoveryRefresh());
    test::await(rig.repository->forceRediscovery());

    // The pause is checked before the listener probe, which would otherwise be the first entry
    // here.
    EXPECT_TRUE(rig.journal->isEmpty());
    EXPECT_EQ(rig.logged("Force-rediscovery skipped — discovery refresh paused").size(), 1);
}

// The probe comes before the address lookup, so a missing address does not keep the listener from
// being checked. Unlike a network-change run, which stops at this point, the browse and the peers
// are still refreshed.
TEST(DiscoveryRepositoryForceTest, WithoutAnAddressItOnlyRefreshesAndReprobesWithAnEmptyList) {
    RepositoryRig rig;
    rig.started();
    rig.provider->localIps = {};
    test::await(rig.repository->forceRediscovery());

    EXPECT_EQ(*rig.journal,
              (QStringList{QStringLiteral("server.probeListening()"), QStringLiteral("provider.getCurrentLocalIps()"),
                           QStringLiteral("mdns.refreshDiscovery()"), QStringLiteral("registry.onNetworkChanged()")}));
}

// The skip covers the own registration alone. The browse is restarted by force and the registry
// gets the address list, whereas an unchanged advert in a network-change run leads to a re-resolve
// and a reprobe without addresses.
TEST(DiscoveryRepositoryForceTest, AnUnchangedAdvertSkipsTheOwnRegistrationButRefreshesAndReprobes) {
    RepositoryRig rig;
    rig.started();
    test::await(rig.repository->forceRediscovery());

    EXPECT_EQ(*rig.journal,
              (QStringList{QStringLiteral("server.probeListening()"), QStringLiteral("provider.getCurrentLocalIps()"),
                           QStringLiteral("mdns.refreshDiscovery(force)"),
                           QStringLiteral("registry.onNetworkChanged(192.168.1.20)")}));
    const auto skipped = rig.logged("Force-rediscovery anti-churn — advert unchanged, own re-registration skipped");
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(*skipped.front().data, (Json{{"ipAddress", "192.168.1.20"},
                                           {"candidateIps", Json::array({"192.168.1.20"})},
                                           {"decision", "force-anti-churn-skip"}}));
}

TEST(DiscoveryRepositoryForceTest, AMovedAdvertIsReannouncedAndCallersShareOneRun) {
    RepositoryRig rig;
    rig.started();
    rig.provider->localIps = {QStringLiteral("192.168.1.40")};
    // Holds the first run at its re-announcement so that the second call finds it in flight. One
    // probe and one re-announcement afterwards show that the second caller did no work of its own
    // and waited for the same end.
    rig.announcer->reannounceGate.closed = true;
    Completions callers;
    callers.watch(rig.repository->forceRediscovery());
    callers.watch(rig.repository->forceRediscovery());
    test::drainEventLoop();
    EXPECT_EQ(callers.count(), 0);
    EXPECT_EQ(rig.logged("Force-rediscovery already in flight, sharing future").size(), 1);

    rig.announcer->reannounceGate.open();
    test::drainEventLoop();
    EXPECT_EQ(callers.count(), 2);
    EXPECT_EQ(rig.count(QStringLiteral("announcer.reannounceForNetworkChange(192.168.1.40:8765)")), 1);
    EXPECT_EQ(rig.count(QStringLiteral("server.probeListening()")), 1);
}

// --- Listener check ---

TEST(DiscoveryRepositoryListenerTest, ADeadListenerIsRebuiltOnANewPortAndReannounced) {
    RepositoryRig rig;
    rig.started();
    // The fake now answers the probe as a dead listener and comes back on 8766, as if 8765 were
    // gone.
    rig.server->listening = false;
    rig.server->restartPort = 8766;

    test::await(rig.repository->ensureServerListening(QStringLiteral("test")));

    // setPort() precedes the re-announcement, which has to carry the new port: the address stays
    // and 8765 becomes 8766.
    EXPECT_EQ(*rig.journal, (QStringList{QStringLiteral("server.probeListening()"), QStringLiteral("server.restart()"),
                                         QStringLiteral("provider.setPort(8766)"),
                                         QStringLiteral("announcer.reannounceForNetworkChange(192.168.1.20:8766)")}));
    const auto dead = rig.logged("WS listener dead — rebinding server");
    ASSERT_EQ(dead.size(), 1);
    EXPECT_EQ(*dead.front().data, (Json{{"reason", "test"}, {"previousPort", 8765}}));
    const auto rebound = rig.logged("WS listener rebound after dead probe");
    ASSERT_EQ(rebound.size(), 1);
    EXPECT_EQ(*rebound.front().data, (Json{{"reason", "test"}, {"port", 8766}, {"previousPort", 8765}}));
}

// Out of file handles the probe gets no socket: that is no evidence of a dead listener, and a restart
// would drop every connection and might not get a port back.
TEST(DiscoveryRepositoryListenerTest, AProbeThatGetsNoSocketRestartsNothing) {
    RepositoryRig rig;
    rig.started();
    rig.server->outOfResources = true;

    // The first check comes from the minute timer, the second from the direct call; the two log
    // lines keep them apart by reason. An inconclusive answer must lead neither to a restart nor
    // to a stop.
    rig.advance(seconds(60));
    test::await(rig.repository->ensureServerListening(QStringLiteral("network-change")));

    EXPECT_EQ(rig.count(QStringLiteral("server.probeListening()")), 2);
    EXPECT_EQ(rig.count(QStringLiteral("server.restart()")), 0);
    EXPECT_EQ(rig.count(QStringLiteral("server.stop()")), 0);
    EXPECT_TRUE(rig.logged("WS listener dead — rebinding server").isEmpty());
    const auto kept = rig.logged("WS listener check inconclusive — out of resources, server kept running");
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(*kept.front().data, (Json{{"reason", "periodic-probe"}, {"port", 8765}}));
    EXPECT_EQ(*kept.back().data, (Json{{"reason", "network-change"}, {"port", 8765}}));
    EXPECT_TRUE(rig.uncaught.messages.empty());
}

TEST(DiscoveryRepositoryListenerTest, ThePeriodicProbeRunsEveryMinuteButNotWhilePaused) {
    RepositoryRig rig;
    rig.started();
    rig.advance(seconds(60));
    EXPECT_EQ(rig.count(QStringLiteral("server.probeListening()")), 1);

    test::await(rig.repository->pauseDiscoveryRefresh());
    // Two probes would be due in this time; the pause keeps the count where it was.
    rig.advance(seconds(120));
    EXPECT_EQ(rig.count(QStringLiteral("server.probeListening()")), 1);
    EXPECT_TRUE(rig.uncaught.messages.empty());
}

// The restart throws inside the check, and the caller still sees a normal completion.
TEST(DiscoveryRepositoryListenerTest, AFailingRebindIsLoggedAndSwallowed) {
    RepositoryRig rig;
    rig.started();
    rig.server->listening = false;
    rig.server->failing = {QStringLiteral("restart")};

    test::await(rig.repository->ensureServerListening(QStringLiteral("test")));

    EXPECT_EQ(rig.logged("WS listener rebind failed").size(), 1);
    EXPECT_EQ(rig.count(QStringLiteral("provider.setPort(8766)")), 0);
}

TEST(DiscoveryRepositoryListenerTest, AFatalBackEndEventChecksTheListener) {
    RepositoryRig rig;
    rig.started();
    rig.server->listening = false;
    // The event enters through the back-end's fatal stream, and the drain lets the check it sets
    // off run to its end. The reason in the log line tells this trigger from the others.
    rig.mdns->inner.fatal.add(Unit{});
    test::drainEventLoop();

    const auto dead = rig.logged("WS listener dead — rebinding server");
    ASSERT_EQ(dead.size(), 1);
    EXPECT_EQ(dead.front().data->at("reason"), "mdns-fatal-event");
}

// --- Heartbeat ---

TEST(DiscoveryRepositoryHeartbeatTest, DriftedAddressesForceARediscoveryElseTheAnnouncementIsRepublished) {
    RepositoryRig rig;
    rig.started();
    rig.server->listening = true;
    // The heartbeat fires at 60 s and asks for a republish, which waits out its 300 ms debounce;
    // without the extra time the count would still be zero.
    rig.advance(seconds(60) + milliseconds(300));
    EXPECT_EQ(rig.count(QStringLiteral("announcer.updateAnnouncement(192.168.1.20:8765)")), 1);
    EXPECT_EQ(rig.logged("Force-rediscovery requested — full soft restart of discovery").size(), 0);

    rig.provider->localIps = {QStringLiteral("192.168.1.50")};
    rig.advance(seconds(60));
    EXPECT_EQ(rig.logged("Heartbeat: local IP set drifted — forcing rediscovery").size(), 1);
    EXPECT_EQ(rig.count(QStringLiteral("announcer.reannounceForNetworkChange(192.168.1.50:8765)")), 1);
}

// --- Suspend mode ---

TEST(DiscoveryRepositorySuspendTest, ResumeRebaselinesOnlineLikePeersThenRefreshes) {
    RepositoryRig rig;
    const auto peer = [](const char* id, PeerStatus status) {
        Peer made;
        made.id = DeviceId(QString::fromUtf8(id));
        made.status = status;
        return made;
    };
    // Online, paired and syncing count as online-like and offline does not, which leaves three of
    // four to be touched on resume.
    rig.registry->peers = {peer("peer-a", PeerStatus::online), peer("peer-b", PeerStatus::offline),
                           peer("peer-c", PeerStatus::paired), peer("peer-d", PeerStatus::syncing)};
    rig.started();

    // A resume without a pause does nothing.
    test::await(rig.repository->resumeDiscoveryRefresh());
    EXPECT_TRUE(rig.journal->isEmpty());

    test::await(rig.repository->pauseDiscoveryRefresh());
    // The second pause changes nothing, so one resume is enough to end it.
    test::await(rig.repository->pauseDiscoveryRefresh());
    EXPECT_EQ(rig.logged("Discovery refresh paused (suspend mode activated)").size(), 1);
    test::await(rig.repository->resumeDiscoveryRefresh());

    EXPECT_EQ(*rig.journal, (QStringList{QStringLiteral("registry.touchLastSeen(peer-a)"),
                                         QStringLiteral("registry.touchLastSeen(peer-c)"),
                                         QStringLiteral("registry.touchLastSeen(peer-d)"),
                                         QStringLiteral("mdns.refreshResolves(peer-list-refresh)")}));
    const auto resumed = rig.logged("Discovery refresh resumed (suspend mode deactivated)");
    ASSERT_EQ(resumed.size(), 1);
    EXPECT_EQ(*resumed.front().data,
              (Json{{"peersRebaselined", 3}, {"peersInRegistry", 4}, {"next", "browse refresh"}}));
}

// --- Forwards ---

TEST(DiscoveryRepositoryForwardTest, AnnouncementCallsCarryTheActiveFlagAndRegistryCallsTheDeviceId) {
    RepositoryRig rig;
    // The call reaches the announcer even before a start; just the flag differs.
    test::await(rig.repository->refreshAnnouncementWithInviteCode(QStringLiteral("ABC234")));
    EXPECT_EQ(*rig.journal,
              (QStringList{QStringLiteral("announcer.refreshAnnouncementWithInviteCode(ABC234,inactive)")}));
    rig.started();
    test::await(rig.repository->refreshAnnouncementWithInviteCode(QStringLiteral("ABC234")));
    test::await(rig.repository->removeProjectFromAnnouncement(QStringLiteral("p1")));
    test::await(rig.repository->applyShareCompletionBatch(QStringLiteral("p1"), QStringLiteral("peer-a")));
    test::await(rig.repository->refreshAnnouncementWithPinnedDeviceId(QStringLiteral("peer-a")));
    test::await(rig.repository->updatePeerPinnedDeviceId(QStringLiteral("peer-a"), QStringLiteral("peer-b"),
                                                         SenderEvidence::fromAddress(QStringLiteral("10.0.0.9"))));
    // The missing value is journaled as an empty last argument; the sender evidence does not
    // appear in the entry.
    test::await(rig.repository->updatePeerRemotePinnedForProject(QStringLiteral("peer-a"), QStringLiteral("p1"),
                                                                 std::nullopt, SenderEvidence::verified()));
    rig.repository->markPeerAddressVerified(QStringLiteral("peer-a"), QStringLiteral("10.0.0.9"));
    test::await(rig.repository->notifyPeersOfMetadataUpdate());

    EXPECT_EQ(*rig.journal,
              (QStringList{QStringLiteral("announcer.refreshAnnouncementWithInviteCode(ABC234,active)"),
                           QStringLiteral("announcer.removeProjectFromAnnouncement(p1,active)"),
                           QStringLiteral("announcer.applyShareCompletionBatch(p1,active,peer-a)"),
                           QStringLiteral("announcer.refreshAnnouncementWithPinnedDeviceId(peer-a,active)"),
                           QStringLiteral("registry.updatePeerPinnedDeviceId(peer-a,peer-b)"),
                           QStringLiteral("registry.updatePeerRemotePinnedForProject(peer-a,p1,)"),
                           QStringLiteral("registry.markPeerAddressVerified(peer-a,10.0.0.9)"),
                           QStringLiteral("notifier.notifyPeers(device-local)")}));
}

TEST(DiscoveryRepositoryForwardTest, PeersComeFromTheRegistry) {
    RepositoryRig rig;
    Peer offering;
    offering.id = DeviceId(QStringLiteral("peer-a"));
    offering.projectIds = {QStringLiteral("p1")};
    Peer other;
    other.id = DeviceId(QStringLiteral("peer-b"));
    rig.registry->peers = {offering, other};

    // Discovery was never started here: reading peers depends on the registry alone.
    EXPECT_EQ(rig.repository->currentPeers().size(), 2);
    EXPECT_EQ(test::await(rig.repository->getDiscoveredPeers()).right().size(), 2);
    const auto withProject = test::await(rig.repository->getPeersWithProject(QStringLiteral("p1")));
    ASSERT_EQ(withProject.right().size(), 1);
    EXPECT_EQ(withProject.right().front().id.value(), QStringLiteral("peer-a"));
}

} // namespace
} // namespace tovrin
