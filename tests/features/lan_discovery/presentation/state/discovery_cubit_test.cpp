// The discovery state holder: starting, the peer list it offers, the network-up retry and closing.

#include "features/lan_discovery/discovery_fakes.h"
#include "features/lan_discovery/presentation/state/discovery_cubit.h"
#include "features/native_network/scripted_native_network_events.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/stub_discovery_repository.h"
#include "support/test_peers.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Starts as told: the peer stream it holds, or a failure with the given message.
class ScriptedStartRepository final : public test::StubDiscoveryRepository {
public:
    // The user id is recorded before the outcome is decided, so refused starts count as well. A
    // refusal comes back as a Left value and not as an exception, which is the path the cubit has
    // to handle.
    QCoro::Task<FailureOr<Stream<QList<Peer>>>> startDiscovery(LocalDeviceInfo info) override {
        started.append(info.userId());
        if (failWith) {
            co_return Left(Failure(*failWith));
        }
        // Tests feed this stream through peerLists once the start has succeeded, so a list sent
        // there arrives as if discovery had found it.
        co_return Right(peerLists.stream());
    }
    QCoro::Task<FailureOr<Unit>> stopDiscovery() override {
        ++stops;
        co_return Right(Unit{});
    }

    // Read at each start, so it must be set beforehand. Every start is refused with this text
    // while it holds a value.
    std::optional<QString> failWith;
    StreamController<QList<Peer>> peerLists;
    QStringList started;
    int stops = 0;
};

// The adapter name stays wlan0 for every type, even ethernet, so type and state are what differ
// between the events of these tests.
NativeNetworkEvent interfaceEvent(const QString& adapterType, const QString& state) {
    NetworkInterfaceChangeEvent event;
    event.platform = QStringLiteral("linux");
    event.eventType = QString::fromLatin1(NetworkInterfaceChangeEvent::kType);
    event.adapterName = QStringLiteral("wlan0");
    event.adapterType = adapterType;
    event.state = state;
    return event;
}

// The display name follows from the id: "a" becomes "Bench a". The project ids are what
// getPeersWithProject() is tested on.
Peer peerWith(const char* id, QStringList projectIds) {
    Peer peer = test::PeerSeed{QString::fromLatin1(id), QStringLiteral("Bench %1").arg(QLatin1String(id)), {}};
    peer.projectIds = std::move(projectIds);
    return peer;
}

class DiscoveryCubitTest : public ::testing::Test {
protected:
    // Listening begins before any start, so the lists hold each emission from the first change on.
    // The initial state does not show up in them. The one address set here lets a start succeed;
    // tests clear it to make the device info fail.
    DiscoveryCubitTest() {
        provider->localIps = {QStringLiteral("10.77.0.2")};
        m_states = cubit->stream().listen([this](const DiscoveryState& state) { states.append(state); });
        m_searching = cubit->searchingChanges().listen([this](const bool& searching) { searchings.append(searching); });
        m_peerLists = cubit->peersStream().listen([this](const QList<Peer>& peers) { peerLists.append(peers); });
    }

    // Awaiting covers the start itself, and draining the event loop then lets the emitted states
    // reach the listeners. Without the drain the lists could still be short when they are checked.
    void startForOwner() {
        test::await(cubit->startDiscoveryWithProjects({QStringLiteral("project-a")}, QStringLiteral("owner")));
        test::drainEventLoop();
    }
    void sendPeers(const QList<Peer>& peers) {
        repository->peerLists.add(peers);
        test::drainEventLoop();
    }
    // An event from the host at that moment of virtual time.
    void hostEventAt(std::chrono::milliseconds at, const NativeNetworkEvent& event) {
        // The moment is absolute, so only the remainder is advanced: after an event at 1000 ms,
        // one at 4000 ms moves time by 3000 ms. Moments within a test must therefore not go
        // backwards.
        scheduler->advance(at - scheduler->elapsed());
        events->controller.add(event);
        test::drainEventLoop();
    }
    // Counts retries by their log line, which is why the capture below takes in every level down
    // to verbose.
    int retries() const {
        return static_cast<int>(
            capture.withMessage(QStringLiteral("Network interface up — retrying discovery start")).size());
    }
    // Counts requests for the owner's device info, the first start included, so it runs one ahead
    // of retries() after a start by startForOwner().
    int infoRequests() const {
        return static_cast<int>(journal->count(QStringLiteral("provider.getLocalDeviceInfo(owner)")));
    }

    // The order of these members matters: the capture needs the scheduler, the provider needs the
    // journal, and the cubit needs the repository, the provider and the events, so each must be
    // initialised before its user.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture capture{scheduler->wallClock(), LogLevel::verbose};
    test::UncaughtErrors uncaught;
    // Shared with the provider, which writes its calls into this same list, so the fixture can
    // count them afterwards.
    test::DiscoveryJournal journal = std::make_shared<QStringList>();
    std::shared_ptr<ScriptedStartRepository> repository = std::make_shared<ScriptedStartRepository>();
    std::shared_ptr<test::FakeLocalDeviceInfoProvider> provider =
        std::make_shared<test::FakeLocalDeviceInfoProvider>(journal);
    std::shared_ptr<test::ScriptedNativeNetworkEvents> events = std::make_shared<test::ScriptedNativeNetworkEvents>();
    std::shared_ptr<DiscoveryCubit> cubit = std::make_shared<DiscoveryCubit>(
        std::make_shared<StartDiscovery>(repository), std::make_shared<StopDiscovery>(repository),
        std::make_shared<GetLocalDeviceInfo>(provider), events, scheduler->wallClock());
    QList<DiscoveryState> states;
    QList<bool> searchings;
    QList<QList<Peer>> peerLists;

private:
    // Kept as members so that listening lasts as long as the fixture, and declared after the lists
    // so that they are destroyed before the lists their callbacks append to.
    Subscription m_states;
    Subscription m_searching;
    Subscription m_peerLists;
};

TEST_F(DiscoveryCubitTest, AStartSearchesWithNoPeersThenEmitsEachNewListOnce) {
    EXPECT_EQ(cubit->state(), DiscoveryState::initial());
    EXPECT_FALSE(cubit->isSearching());
    startForOwner();
    // The user id given to the start has travelled through the device info to the repository, so
    // this checks the whole path and not just that a start took place.
    EXPECT_EQ(repository->started, QStringList{QStringLiteral("owner")});
    EXPECT_EQ(states, QList<DiscoveryState>{DiscoveryState::searching({})});

    const QList<Peer> first{peerWith("a", {QStringLiteral("project-a")}), peerWith("b", {})};
    const QList<Peer> second{peerWith("b", {})};
    sendPeers(first);
    sendPeers(first); // the same list again: nothing new
    sendPeers(second);
    EXPECT_EQ(states, (QList<DiscoveryState>{DiscoveryState::searching({}), DiscoveryState::searching(first),
                                             DiscoveryState::searching(second)}));
    // One value is emitted for each new state, even when it equals the last: three states give
    // three times true. A listener must not take an emission as a sign that searching has changed.
    EXPECT_EQ(searchings, (QList<bool>{true, true, true}));
    EXPECT_EQ(peerLists, (QList<QList<Peer>>{{}, first, second}));
    // Three lists were sent and two logged, since the repeated one is dropped before it reaches
    // the log as well as the state.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Peers updated")).size(), 2);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Peers updated")).last().data, (Json{{"peerCount", 1}}));

    const QList<LogEntry> started = capture.withMessage(QStringLiteral("Discovery started"));
    // A single hit although "Discovery started, listening for peers" is logged too, so
    // withMessage() compares whole messages and not beginnings.
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].category, LogCategory::userAction);
    EXPECT_EQ(started[0].tag, QStringLiteral("DiscoveryCubit"));
    EXPECT_EQ(started[0].data, (Json{{"action", "navigate"}, {"entity", "discovery"}}));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Discovery started, listening for peers")).size(), 1);
    EXPECT_TRUE(uncaught.errors.empty());
}

TEST_F(DiscoveryCubitTest, ItAnswersAsPeerProviderAndDiscoveryActivity) {
    EXPECT_TRUE(cubit->currentPeers().isEmpty());
    startForOwner();
    const Peer withProject = peerWith("a", {QStringLiteral("project-a")});
    Peer withCounts = peerWith("c", {});
    // This peer lists no project ids and is tied to project-a by its changelog count alone. Either
    // link is enough for getPeersWithProject().
    withCounts.changelogCounts = ProjectCounts{{QStringLiteral("project-a"), 3}};
    sendPeers({withProject, peerWith("b", {QStringLiteral("project-b")}), withCounts});

    const PeerProvider& peers = *cubit;
    const DiscoveryActivity& activity = *cubit;
    EXPECT_EQ(peers.currentPeers().size(), 3);
    // The matches keep the order of the peer list, with "b" left out because it belongs to another
    // project.
    EXPECT_EQ(peers.getPeersWithProject(QStringLiteral("project-a")), (QList<Peer>{withProject, withCounts}));
    EXPECT_TRUE(peers.getPeersWithProject(QStringLiteral("project-z")).isEmpty());
    EXPECT_TRUE(activity.isSearching());

    // An error state offers no peers at all.
    repository->peerLists.addError(std::make_exception_ptr(std::runtime_error("browse socket closed")));
    // The error travels the same stream as the peer lists, so it too is seen only after the event
    // loop has run. Its what() text becomes the message of the error state.
    test::drainEventLoop();
    EXPECT_EQ(cubit->state(), DiscoveryState::error(QStringLiteral("browse socket closed")));
    EXPECT_TRUE(peers.currentPeers().isEmpty());
    EXPECT_TRUE(peers.getPeersWithProject(QStringLiteral("project-a")).isEmpty());
    EXPECT_FALSE(activity.isSearching());
    // The derived streams follow the error as well: searching turns false and an empty list goes
    // out, so a listener is not left with the three peers from before.
    EXPECT_EQ(searchings.last(), false);
    EXPECT_EQ(peerLists.last(), QList<Peer>());
    const QList<LogEntry> streamError = capture.withMessage(QStringLiteral("Discovery stream error"));
    ASSERT_EQ(streamError.size(), 1);
    EXPECT_EQ(streamError[0].level, LogLevel::error);
}

TEST_F(DiscoveryCubitTest, ARepositoryFailureIsAnErrorWithItsMessageAndArmsTheRetry) {
    repository->failWith = QStringLiteral("Failed to start discovery: no free port in 8765-8775");
    startForOwner();
    EXPECT_EQ(cubit->state(), DiscoveryState::error(*repository->failWith));
    // The log puts its own prefix before the repository's message, which already begins with the
    // same words, so the expected line holds them twice. The state carries the message once,
    // unchanged.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Failed to start discovery: ") + *repository->failWith).size(), 1);
    EXPECT_TRUE(cubit->isNetworkRetryArmed());
    EXPECT_EQ(
        capture.withMessage(QStringLiteral("Discovery start failed — arming retry on next network-up event")).size(),
        1);
}

TEST_F(DiscoveryCubitTest, WithoutAnAddressAWifiUpRetriesAtMostOnceInFiveSeconds) {
    // Without an address the device info fails, which is an earlier point of failure than a
    // refusal by the repository. Both arm the retry.
    provider->localIps.clear();
    startForOwner();
    EXPECT_EQ(cubit->state(), DiscoveryState::error(QStringLiteral("No network connection available")));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Failed to get device info: No network connection available")).size(),
              1);
    EXPECT_TRUE(cubit->isNetworkRetryArmed());
    EXPECT_EQ(infoRequests(), 1);

    hostEventAt(1000ms, interfaceEvent(QStringLiteral("wifi"), QStringLiteral("up")));
    EXPECT_EQ(retries(), 1);
    // Two requests: the first start and the retry. The retry asks for the device info afresh
    // instead of reusing the earlier failure, which is how a new address gets noticed.
    EXPECT_EQ(infoRequests(), 2);
    const QList<LogEntry> retry =
        capture.withMessage(QStringLiteral("Network interface up — retrying discovery start"));
    EXPECT_EQ(retry[0].data, (Json{{"adapter", "wlan0"}, {"state", "up"}}));
    // Still no address: the failed retry armed again, once.
    EXPECT_TRUE(cubit->isNetworkRetryArmed());
    EXPECT_EQ(
        capture.withMessage(QStringLiteral("Discovery start failed — arming retry on next network-up event")).size(),
        2);

    hostEventAt(4000ms, interfaceEvent(QStringLiteral("wifi"), QStringLiteral("up"))); // 3 s later: ignored
    EXPECT_EQ(retries(), 1);
    // The five seconds run from the last retry, at 1000 ms, and not from the ignored event at 4000
    // ms. Counted from that one, only 3 s would have passed and this event would be ignored too.
    hostEventAt(7000ms, interfaceEvent(QStringLiteral("wifi"), QStringLiteral("up"))); // 6 s later: retried
    EXPECT_EQ(retries(), 2);
    EXPECT_EQ(infoRequests(), 3);
}

TEST_F(DiscoveryCubitTest, OnlyAnInterfaceThatIsNotDownOnAUsableAdapterRetries) {
    // One host event and whether it should cause a retry. Anything but "down" counts as usable, so
    // "changed" on ethernet retries just as "up" does.
    struct Case {
        const char* type;
        const char* state;
        bool retries;
    };
    const Case cases[] = {
        {"wifi", "down", false},  {"vpn", "up", false},          {"loopback", "up", false}, {"cellular", "up", false},
        {"unknown", "up", false}, {"ethernet", "changed", true}, {"other", "up", true},
    };
    // The addresses stay empty throughout, so each retry fails and arms the next one. A success
    // would disarm it, and the later cases would then pass or fail for the wrong reason.
    provider->localIps.clear();
    startForOwner();
    std::chrono::milliseconds at = 0ms;
    int expected = 0;
    for (const Case& c : cases) {
        at += 10s; // always outside the spacing of retries
        hostEventAt(at, interfaceEvent(QString::fromLatin1(c.type), QString::fromLatin1(c.state)));
        // A running total, since the log is never cleared: it stays 0 through the first five
        // cases, then reaches 1 with ethernet and 2 with other.
        expected += c.retries ? 1 : 0;
        EXPECT_EQ(retries(), expected) << c.type << " " << c.state;
    }
    // Other kinds of host events never retry.
    DnsResolutionEvent dns;
    // Sent at 80 s, ten after the last case, with the retry still armed, so only the kind of event
    // can hold it back.
    hostEventAt(at + 10s, dns);
    EXPECT_EQ(retries(), expected);
}

TEST_F(DiscoveryCubitTest, ASuccessfulRetryDisarmsIt) {
    provider->localIps.clear();
    startForOwner();
    // The address appears after the failed start, but nothing happens until the interface event
    // below, which is what sets off the retry.
    provider->localIps = {QStringLiteral("10.77.0.2")};
    hostEventAt(1000ms, interfaceEvent(QStringLiteral("wifi"), QStringLiteral("up")));
    EXPECT_EQ(cubit->state(), DiscoveryState::searching({}));
    EXPECT_FALSE(cubit->isNetworkRetryArmed());
    // This is 19 s after the retry and so well outside the spacing. That nothing happens is due to
    // the disarming alone.
    hostEventAt(20000ms, interfaceEvent(QStringLiteral("wifi"), QStringLiteral("up")));
    EXPECT_EQ(retries(), 1);
    // One start only: the first attempt failed on the device info and never reached the
    // repository.
    EXPECT_EQ(repository->started.size(), 1);
}

TEST_F(DiscoveryCubitTest, AStartWithReadyInfoDoesNotArmTheRetry) {
    repository->failWith = QStringLiteral("Failed to start discovery: busy");
    LocalDeviceInfo::Fields fields{.deviceId = QStringLiteral("device-local")};
    test::await(cubit->startDiscoveryWithInfo(LocalDeviceInfo(fields)));
    EXPECT_EQ(cubit->state(), DiscoveryState::error(QStringLiteral("Failed to start discovery: busy")));
    // The same kind of refusal arms the retry when the start goes through
    // startDiscoveryWithProjects(). Here the caller supplied the info, and no retry is set up on
    // its behalf.
    EXPECT_FALSE(cubit->isNetworkRetryArmed());
}

TEST_F(DiscoveryCubitTest, CloseStopsDiscoveryOnceAndEndsEveryListening) {
    provider->localIps.clear();
    startForOwner();
    // A failed start followed by a successful retry brings the cubit to a state where it has used
    // the host events and also listens to peers, so closing has both to end.
    ASSERT_TRUE(cubit->isNetworkRetryArmed());
    provider->localIps = {QStringLiteral("10.77.0.2")};
    hostEventAt(1000ms, interfaceEvent(QStringLiteral("wifi"), QStringLiteral("up")));
    ASSERT_TRUE(repository->peerLists.hasListener());

    test::await(cubit->close());
    // Closing again must be harmless: it completes, and the repository still sees a single stop.
    test::await(cubit->close());
    EXPECT_EQ(repository->stops, 1);
    EXPECT_TRUE(cubit->isClosed());
    EXPECT_FALSE(repository->peerLists.hasListener());
    EXPECT_FALSE(cubit->isNetworkRetryArmed());
    // After closing, both a peer list and a network-up event outside the retry spacing are sent.
    // Neither may cause a retry or an uncaught error, so the retry count stays at the one from
    // before.
    repository->peerLists.add({peerWith("a", {})});
    hostEventAt(20000ms, interfaceEvent(QStringLiteral("wifi"), QStringLiteral("up")));
    EXPECT_EQ(retries(), 1);
    EXPECT_TRUE(uncaught.errors.empty());
}

} // namespace
} // namespace tovrin
