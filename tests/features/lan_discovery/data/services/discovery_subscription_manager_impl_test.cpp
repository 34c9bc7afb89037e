// Discovery's subscriptions in virtual time: what reaches the registry, the periodic and warm-up
// refreshes, the peer-list trigger with its throttle, the port re-publish, and cancelAll; and the answer
// to a probe through the real server.

#include "core/domain/services/runtime/system_clock.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/discovery_subscription_manager_impl.h"
#include "features/lan_discovery/data/services/identity_probe_message.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/network_quality_service_impl.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/data/services/ws_test_peers.h"
#include "features/lan_discovery/discovery_fakes.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// A back-end whose refreshes take a while in virtual time and may fail; records when each started.
class SlowRefreshMdns final : public MdnsService {
public:
    explicit SlowRefreshMdns(std::shared_ptr<test::FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    Stream<DeviceAnnouncement> startDiscovery() override { return announcements.stream(); }
    QCoro::Task<void> stopDiscovery() override { co_return; }
    QCoro::Task<void> announcePresence(const LocalDeviceInfo&) override { co_return; }
    QCoro::Task<void> updateAnnouncement(const LocalDeviceInfo&) override { co_return; }
    QCoro::Task<void> stopAnnouncing() override { co_return; }
    QCoro::Task<void> reannounceOnNetworkChange(const LocalDeviceInfo&) override { co_return; }
    QCoro::Task<void> resolveService(const QString&) override { co_return; }
    // Both refresh calls go through refresh(), so they share one list, one duration and one
    // failure switch. The force flag changes just the recorded text, which lets a test tell a
    // forced browse from a plain one.
    QCoro::Task<void> refreshDiscovery(bool force) override {
        auto run = refresh(force ? QStringLiteral("browse(force)") : QStringLiteral("browse"));
        co_await std::move(run);
    }
    QCoro::Task<void> refreshResolves(const QString& reason) override {
        auto run = refresh(QStringLiteral("resolve(%1)").arg(reason));
        co_await std::move(run);
    }
    Stream<QString> peerSeenStream() const override { return seen.stream(); }
    Stream<DeviceId> onPeerLost() const override { return lost.stream(); }
    Stream<Unit> fatalNetworkEventStream() const override { return Stream<Unit>(); }
    // One flag drives both this answer and reannouncesUnchangedAdvert(), so a test cannot set them
    // apart.
    bool isLegacyStack() const override { return legacy; }
    bool reannouncesUnchangedAdvert() const override { return legacy; }

    // "<seconds>:<kind>" per refresh started.
    QStringList refreshes;
    // Zero means a refresh ends, or throws, without waiting on the scheduler. Tests that need two
    // refreshes to overlap have to set it.
    std::chrono::milliseconds duration{0};
    // Read after the wait, so with a nonzero duration the value at the end of a refresh decides
    // its outcome, not the value at its start.
    bool failing = false;
    bool legacy = false;
    StreamController<DeviceAnnouncement> announcements;
    StreamController<QString> seen;
    StreamController<DeviceId> lost;

private:
    // The entry is appended before the wait and the throw, so the list holds every refresh that
    // began, including those that fail later. A request the manager throttles or skips never gets
    // here and leaves no entry.
    QCoro::Task<void> refresh(QString kind) {
        // elapsed() counts milliseconds, and dividing by 1000.0 keeps fractions: 2900 ms is
        // written as "2.9" and 3000 ms as "3". The expected strings in the tests rely on this
        // form.
        refreshes.append(QStringLiteral("%1:%2").arg(m_scheduler->elapsed().count() / 1000.0).arg(kind));
        if (duration.count() > 0) {
            // The local copy holds the scheduler for the length of the wait. The read of failing
            // afterwards still goes through this object, so the fake has to outlive a refresh in
            // flight.
            const std::shared_ptr<test::FakeScheduler> scheduler = m_scheduler;
            auto wait = scheduler->delay(duration);
            co_await std::move(wait);
        }
        if (failing) {
            // Thrown inside the coroutine, this reaches the manager where it awaits
            // refreshDiscovery() or refreshResolves(), as an error from a real back-end would.
            throw std::runtime_error("mDNS socket closed");
        }
    }

    std::shared_ptr<test::FakeScheduler> m_scheduler;
};

// Journals the pushes handed over and the stop. notifyPeers() does nothing and records nothing, so
// a call to it would not show in the journal comparisons.
class SubscriptionTestNotifier final : public PeerChangelogNotifier, public test::JournalingFake {
public:
    using JournalingFake::JournalingFake;
    QCoro::Task<void> notifyPeers(LocalDeviceInfo) override { co_return; }
    QCoro::Task<void> handleIncomingUpdate(WsMessage message, std::optional<QString> senderAddress) override {
        record(QStringLiteral("handleIncomingUpdate"),
               message.type() + QLatin1Char(',') + senderAddress.value_or(QStringLiteral("<none>")));
        co_return;
    }
    void stop() override { record(QStringLiteral("stop")); }
};

// Keeps the accepted announcement as state: updateAnnouncement() stores what it was given, and
// currentInfo() hands that back. A later port change is therefore compared with the last port that
// was accepted, not with the one the test first set.
class RecordingAnnouncements final : public DiscoveryAnnouncementManager, public test::JournalingFake {
public:
    using JournalingFake::JournalingFake;
    QCoro::Task<void> announcePresence(LocalDeviceInfo) override { co_return; }
    QCoro::Task<FailureOr<Unit>> updateAnnouncement(LocalDeviceInfo info) override {
        // Recorded ahead of the refusal check, so a refused attempt is in the journal too.
        record(QStringLiteral("updateAnnouncement"), QString::number(info.wsPort()));
        if (refuse) {
            // A refusal comes back as a Left value rather than an exception, and current keeps the
            // earlier announcement.
            co_return Left(Failure(QStringLiteral("Failed to update announcement: busy")));
        }
        current = info;
        co_return Right(Unit{});
    }
    QCoro::Task<void> reannounceForNetworkChange(LocalDeviceInfo) override { co_return; }
    QCoro::Task<void> refreshAnnouncementWithPinnedDeviceId(std::optional<QString>, bool) override { co_return; }
    QCoro::Task<void> refreshAnnouncementWithInviteCode(std::optional<QString>, bool) override { co_return; }
    QCoro::Task<void> removeProjectFromAnnouncement(QString, bool) override { co_return; }
    QCoro::Task<void> applyShareCompletionBatch(QString, bool, std::optional<QString>) override { co_return; }
    std::optional<LocalDeviceInfo> currentInfo() const override { return current; }
    void clearCurrentInfo() override { current.reset(); }

    // Empty stands for a device that has not announced itself yet. The port and identity tests
    // begin in that state and fill it in by hand.
    std::optional<LocalDeviceInfo> current;
    bool refuse = false;
};

QStringList texts(const std::vector<const char*>& items) {
    QStringList list;
    for (const char* item : items) {
        list.append(QString::fromUtf8(item));
    }
    return list;
}

Peer listedPeer(const char* id, const char* ip, PeerStatus status = PeerStatus::online) {
    Peer peer;
    peer.id = DeviceId(QString::fromLatin1(id));
    peer.ipAddress = QString::fromLatin1(ip);
    peer.status = status;
    return peer;
}

// Builds the manager on fakes that share one journal, so calls to different collaborators can be
// checked for their order. Nothing is subscribed until a test calls setUp(), which leaves room to
// prepare the fakes first.
class SubscriptionManagerTest : public ::testing::Test {
protected:
    // Takes a point in virtual time, while advance() takes a span: at 5 s, runUntil(15s) advances
    // by 10 s. The point must not lie behind the present time, or the span would be negative.
    void runUntil(std::chrono::milliseconds at) { scheduler->advance(at - scheduler->elapsed()); }
    // The lower-case name is not the SetUp() that GoogleTest calls by itself, so each test that
    // needs the subscriptions has to call this. The flush runs the work that setup() queued before
    // the test goes on.
    void setUp() {
        manager.setup(mdns->announcements.stream());
        scheduler->flush();
    }
    // The frame is added without a sender address, so an address can come only from
    // server->addresses for that client id. The flush means the handlers have had their turn
    // before the caller checks anything.
    void deliver(const QString& clientId, const char* type, const char* payload) {
        server->incoming.add(
            {clientId, WsMessage(QString::fromLatin1(type), parseJson(QString::fromUtf8(payload)), DateTime())});
        scheduler->flush();
    }
    // Both ends are included. The start time is the text before the first colon, so
    // "2.9:resolve(periodic-refresh)" gives 2.9 and falls within 0 to 2.95.
    QStringList refreshesBetween(double fromSeconds, double toSeconds) const {
        QStringList within;
        for (const QString& entry : mdns->refreshes) {
            const double at = entry.section(QLatin1Char(':'), 0, 0).toDouble();
            if (at >= fromSeconds && at <= toSeconds) {
                within.append(entry);
            }
        }
        return within;
    }

    // The order of these members matters. The scheduler comes first because the log capture, the
    // mDNS fake and the manager are built from it; the manager comes last, so it is destroyed
    // while its collaborators still exist.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture capture{scheduler->wallClock(), LogLevel::verbose};
    test::DiscoveryJournal journal = std::make_shared<QStringList>();
    std::shared_ptr<SlowRefreshMdns> mdns = std::make_shared<SlowRefreshMdns>(scheduler);
    std::shared_ptr<test::FakeWebSocketServer> server = std::make_shared<test::FakeWebSocketServer>(journal);
    std::shared_ptr<test::FakePeerManager> registry = std::make_shared<test::FakePeerManager>(journal);
    std::shared_ptr<SubscriptionTestNotifier> notifier =
        std::make_shared<SubscriptionTestNotifier>(journal, QStringLiteral("notifier"));
    std::shared_ptr<RecordingAnnouncements> announcements =
        std::make_shared<RecordingAnnouncements>(journal, QStringLiteral("announcements"));
    std::shared_ptr<test::FakeLocalDeviceInfoProvider> provider =
        std::make_shared<test::FakeLocalDeviceInfoProvider>(journal);
    DiscoverySubscriptionManagerImpl manager{mdns,          server,   registry,  notifier,
                                             announcements, provider, scheduler, scheduler->wallClock()};
};

TEST_F(SubscriptionManagerTest, SetupSubscribesInOrderAndSchedulesTheWarmUps) {
    setUp();
    QStringList setUpLines;
    // Two kinds of line are merged into one list: a subscription contributes its name from the
    // entry's data, a timer its whole message. Their relative order in the log is what the test
    // pins.
    for (const LogEntry& entry : capture.entries()) {
        if (entry.message == QLatin1String("Discovery subscription set up")) {
            setUpLines.append(entry.data->at("subscription").get<QString>());
        } else if (entry.message.startsWith(QLatin1String("mDNS fallback")) ||
                   entry.message.startsWith(QLatin1String("Windows warm-up"))) {
            setUpLines.append(entry.message);
        }
    }
    EXPECT_EQ(setUpLines, (texts({"announcement_stream", "peer_lost_stream", "peer_seen_stream",
                                  "mDNS fallback refresh timer set to 60s", "Windows warm-up refreshes scheduled",
                                  "peer_change_stream", "port_change_stream", "ws_counts_stream"})));
    // The delays count from setup, and the refresh tests below rely on them for their times.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Windows warm-up refreshes scheduled")).first().data.value_or(Json()),
              (Json{{"delaysSeconds", {3, 8, 20, 40, 75, 120}}}));
}

TEST_F(SubscriptionManagerTest, EveryFifthTickRestartsTheBrowseAndWarmUpsRebrowse) {
    setUp();
    // The run ends exactly on the fifteenth tick, 15 x 60 = 900 s, so that tick is included.
    runUntil(15min);
    QStringList expected;
    for (const int at : {3, 8, 20, 40, 75, 120}) {
        expected.append(QStringLiteral("%1:browse").arg(at));
    }
    // Ticks 5, 10 and 15, at 300, 600 and 900 s, restart the browse; the others only resolve
    // again. At 120 s the last warm-up and tick 2 meet, so both "120:browse" and
    // "120:resolve(periodic-refresh)" are expected.
    for (int tick = 1; tick <= 15; ++tick) {
        expected.append(tick % 5 == 0 ? QStringLiteral("%1:browse").arg(tick * 60)
                                      : QStringLiteral("%1:resolve(periodic-refresh)").arg(tick * 60));
    }
    QStringList seen = mdns->refreshes;
    // Both lists are sorted as text, since expected was filled by kind and not by time. This also
    // leaves open which of the two refreshes at 120 s starts first; the times themselves are still
    // checked through the entries.
    std::sort(expected.begin(), expected.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Windows warm-up mDNS re-browse (+75s)")).size(), 1);
}

TEST_F(SubscriptionManagerTest, WarmUpMeetingARunningRefreshRetriesOnceFiveSecondsLater) {
    struct Case {
        std::chrono::milliseconds duration;
        std::vector<const char*> firstHalfMinute;
    };
    // 6 s: the +8 s re-browse finds the +3 s one running and retries at 13 s. 12 s: the retry at 13 s
    // finds it still running and gives up.
    const QList<Case> cases{{6s, {"3:browse", "13:browse", "20:browse"}}, {12s, {"3:browse", "20:browse"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration.count());
        mdns->refreshes.clear();
        // Ends the run of the case before and gives a refresh still in flight time to finish under
        // its old duration. Otherwise the next case's +3 s re-browse could find it running. The
        // second clear then drops whatever was recorded meanwhile.
        manager.cancelAll();
        scheduler->advance(10min);
        mdns->refreshes.clear();
        mdns->duration = c.duration;
        // The clock is not reset between cases, so recorded times are turned back into offsets
        // from here. In the first case start is 600 s, and "603:browse" becomes "3:browse".
        const auto start = scheduler->elapsed();
        setUp();
        runUntil(start + 30s);
        QStringList relative;
        for (const QString& entry : mdns->refreshes) {
            const double at = entry.section(QLatin1Char(':'), 0, 0).toDouble() - start.count() / 1000.0;
            relative.append(QStringLiteral("%1:%2").arg(at).arg(entry.section(QLatin1Char(':'), 1)));
        }
        // With 6 s the refreshes run from 3 to 9 and from 13 to 19, so the +20 s one finds the way
        // free. With 12 s the first runs from 3 to 15, which blocks both 8 and 13 but not 20.
        EXPECT_EQ(relative, texts(c.firstHalfMinute));
    }
    manager.cancelAll();
    scheduler->advance(1min); // lets the refresh in flight end
}

// setUp() is not called, so no warm-up or periodic refresh can add to the list and
// requestRefresh() is seen alone. The first request passes because no refresh has gone before it.
TEST_F(SubscriptionManagerTest, FirstRequestRefreshRunsAndOneWithin15SecondsIsThrottled) {
    auto first = manager.requestRefresh();
    scheduler->flush();
    EXPECT_EQ(mdns->refreshes, texts({"0:resolve(periodic-refresh)"}));
    runUntil(5s);
    auto second = manager.requestRefresh();
    scheduler->flush();
    EXPECT_EQ(mdns->refreshes.size(), 1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("mDNS refresh throttled (5s since last)")).size(), 1);
    runUntil(15s);
    // Exactly 15 s after the first refresh the request passes, so the limit itself is no longer
    // throttled. The refused request at 5 s did not move the window: counted from there, only 10 s
    // would have gone by.
    auto third = manager.requestRefresh();
    scheduler->flush();
    EXPECT_EQ(mdns->refreshes.size(), 2);
}

TEST_F(SubscriptionManagerTest, TopologySignatureIgnoresOrderAndLastSeen) {
    const QList<Peer> base{listedPeer("dev-b", "10.77.0.2"), listedPeer("dev-c", "10.77.0.3", PeerStatus::paired)};
    const QString signature = DiscoverySubscriptionManagerImpl::topologySignature(base);
    // Each peer becomes id@address#flag, joined by a bar. The flag is true for an online and for a
    // paired peer alike, so a change between those two statuses leaves the signature as it is.
    EXPECT_EQ(signature, QStringLiteral("dev-b@10.77.0.2#true|dev-c@10.77.0.3#true"));
    Peer seenLater = base.at(0);
    seenLater.lastSeen = DateTime::fromMicrosecondsSinceEpoch(5'000'000, true);
    struct Case {
        const char* label;
        QList<Peer> peers;
        bool changes;
    };
    // Each case departs from base in one respect. Order and lastSeen must not count, or ordinary
    // sightings would look like a new topology; status, address and membership must.
    const QList<Case> cases{
        {"reordered", {base.at(1), base.at(0)}, false},
        {"only lastSeen moved", {seenLater, base.at(1)}, false},
        {"went offline", {listedPeer("dev-b", "10.77.0.2", PeerStatus::offline), base.at(1)}, true},
        {"new address", {listedPeer("dev-b", "10.77.0.9"), base.at(1)}, true},
        {"lost a peer", {base.at(0)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DiscoverySubscriptionManagerImpl::topologySignature(c.peers) != signature, c.changes);
    }
}

TEST_F(SubscriptionManagerTest, ANewPeerListShapeRequestsARefreshTheSameShapeDoesNot) {
    setUp();
    // Just ahead of the +3 s warm-up, so a refresh recorded up to 2.95 s can only come from the
    // peer list.
    runUntil(2900ms);
    registry->peerLists.add({listedPeer("dev-b", "10.77.0.2")});
    scheduler->flush();
    EXPECT_EQ(refreshesBetween(0, 2.95), texts({"2.9:resolve(periodic-refresh)"}));
    runUntil(30s);
    registry->peerLists.add({listedPeer("dev-b", "10.77.0.2")});
    scheduler->flush();
    registry->peerLists.add({listedPeer("dev-b", "10.77.0.2"), listedPeer("dev-c", "10.77.0.3")});
    scheduler->flush();
    // The +20 s warm-up refreshed 10 s ago: the new shape is throttled, the repeated one not even asked.
    EXPECT_EQ(refreshesBetween(21, 30), QStringList());
    // One throttle line for two lists shows that the repeated shape was dropped before it reached
    // the throttle. Had it asked as well, there would be two.
    EXPECT_EQ(capture.withMessage(QStringLiteral("mDNS refresh throttled (10s since last)")).size(), 1);
}

TEST_F(SubscriptionManagerTest, MdnsStreamsFeedTheRegistry) {
    setUp();
    DeviceAnnouncement announcement;
    announcement.deviceId = QStringLiteral("dev-b");
    mdns->announcements.add(announcement);
    mdns->lost.add(DeviceId(QStringLiteral("dev-c")));
    // An empty id is dropped: the journal below has no touchLastSeen for it, and the summary does
    // not count it as a peer.
    mdns->seen.add(QString());
    mdns->seen.add(QStringLiteral("dev-d"));
    scheduler->flush();
    EXPECT_EQ(*journal, (texts({"registry.updatePeer(dev-b)", "registry.handlePeerLostViaMdns(dev-c)",
                                "registry.touchLastSeen(dev-d)"})));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Peer lost via mDNS: dev-c")).size(), 1);

    // Past the 60 s window, the next sighting brings out the summary and is counted in it. dev-d
    // was seen at 0 s and at 61 s, which gives one peer with two sightings.
    runUntil(61s);
    mdns->seen.add(QStringLiteral("dev-d"));
    scheduler->flush();
    const auto summary = capture.withMessage(QStringLiteral("Peer sightings"));
    ASSERT_EQ(summary.size(), 1);
    EXPECT_EQ(summary.first().data.value_or(Json()),
              (Json{{"windowSeconds", 60}, {"peers", 1}, {"perPeer", {{"dev-d", 2}}}}));
}

TEST_F(SubscriptionManagerTest, WebSocketFramesBecomeCountPushesOrContacts) {
    // Only c1 has an address. Cases sent from c9 show what happens when the server cannot name
    // one: a count push is still handed on, while a contact is dropped.
    server->addresses.insert(QStringLiteral("c1"), QStringLiteral("10.77.0.2"));
    setUp();
    struct Case {
        const char* label;
        const char* client;
        const char* type;
        const char* payload;
        std::vector<const char*> expected;
    };
    // A contact is written as id, name, address, port and frame type, with nothing between the
    // commas for an absent name or port. An optional field that is present but malformed drops the
    // whole contact instead of being left out. An empty device_id does not fall back to
    // from_device_id.
    const QList<Case> cases{
        {"a count push",
         "c1",
         "changelog_counts_update",
         R"({"device_id":"dev-b"})",
         {"notifier.handleIncomingUpdate(changelog_counts_update,10.77.0.2)"}},
        {"a count push from an unknown client",
         "c9",
         "changelog_counts_update",
         R"({"device_id":"dev-b"})",
         {"notifier.handleIncomingUpdate(changelog_counts_update,<none>)"}},
        {"from_device_id alone",
         "c1",
         "pair_request",
         R"({"from_device_id":"dev-b"})",
         {"registry.notePeerContact(dev-b,,10.77.0.2,,pair_request)"}},
        {"name and port",
         "c1",
         "pin_changed",
         R"({"device_id":"dev-b","device_name":"Bench","ws_port":8765})",
         {"registry.notePeerContact(dev-b,Bench,10.77.0.2,8765,pin_changed)"}},
        {"an empty device_id", "c1", "pin_changed", R"({"device_id":"","from_device_id":"dev-b"})", {}},
        {"no known address", "c9", "pin_changed", R"({"device_id":"dev-b"})", {}},
        {"device_id of the wrong kind", "c1", "pin_changed", R"({"device_id":4})", {}},
        {"port of the wrong kind", "c1", "pin_changed", R"({"device_id":"dev-b","ws_port":"8765"})", {}},
        {"port out of range", "c1", "pin_changed", R"({"device_id":"dev-b","ws_port":0})", {}},
        {"name of the wrong kind", "c1", "pin_changed", R"({"device_id":"dev-b","device_name":[1]})", {}},
        {"no device named", "c1", "sync_request", R"({"project_id":"p1"})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The subscriptions stay open across the cases, so the journal is emptied for each one to
        // see only its own calls.
        journal->clear();
        deliver(QString::fromLatin1(c.client), c.type, c.payload);
        EXPECT_EQ(*journal, texts(c.expected));
    }
}

// A peer's probe asks who listens here: it is answered on its own connection with this device's id,
// once this device announces itself and once per connection, and is no contact of anyone.
TEST_F(SubscriptionManagerTest, AnIdentifyFrameIsAnsweredWithThisDevicesId) {
    server->addresses.insert(QStringLiteral("c1"), QStringLiteral("10.77.0.2"));
    setUp();
    journal->clear();
    server->incoming.add({QStringLiteral("c1"), WsMessage(QStringLiteral("identify"), std::nullopt, DateTime())});
    scheduler->flush();
    EXPECT_EQ(*journal, QStringList());
    EXPECT_EQ(capture
                  .withMessage(QStringLiteral("Identity asked before this device announces itself \u2014 not "
                                              "answered"))
                  .size(),
              1);

    // The same connection asks again and now gets its answer, so the question that went unanswered
    // above did not use up its single reply.
    announcements->current = LocalDeviceInfo({.deviceId = QStringLiteral("dev-a"), .wsPort = 8765});
    server->incoming.add({QStringLiteral("c1"), WsMessage(QStringLiteral("identify"), std::nullopt, DateTime())});
    scheduler->flush();
    EXPECT_EQ(*journal, texts({"server.sendToClient(c1)"}));
    ASSERT_EQ(server->sent.size(), 1);
    EXPECT_EQ(IdentityProbeMessage::answeredDeviceId(server->sent.first()), QStringLiteral("dev-a"));

    // Once per connection: a client that keeps asking gets nothing more; another connection is answered.
    server->addresses.insert(QStringLiteral("c2"), QStringLiteral("10.77.0.3"));
    journal->clear();
    // c1 was answered above, so its three requests are refused and logged, and only c2's leads to
    // a send: four frames, one answer, three log lines.
    for (const char* client : {"c1", "c1", "c2", "c1"}) {
        server->incoming.add({QString::fromLatin1(client), IdentityProbeMessage::request(DateTime())});
    }
    scheduler->flush();
    EXPECT_EQ(*journal, texts({"server.sendToClient(c2)"}));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Identity asked again on the same connection — not answered")).size(),
              3);
}

// A push is one short connection: by the time its frame is handled the client may be gone from the
// server's table. The address the frame arrived from still counts.
TEST_F(SubscriptionManagerTest, AFrameKeepsTheAddressItArrivedFromAfterItsClientLeft) {
    // c-gone is never entered in server->addresses, so a lookup by client id finds nothing. The
    // third field of each frame is the only source of the address, for the count push and for the
    // contact alike.
    setUp();
    journal->clear();
    server->incoming.add({QStringLiteral("c-gone"),
                          WsMessage(QStringLiteral("changelog_counts_update"),
                                    parseJson(QStringLiteral(R"({"device_id":"dev-b"})")), DateTime()),
                          QStringLiteral("10.77.0.2")});
    server->incoming.add(
        {QStringLiteral("c-gone"),
         WsMessage(QStringLiteral("pin_changed"), parseJson(QStringLiteral(R"({"device_id":"dev-b"})")), DateTime()),
         QStringLiteral("10.77.0.2")});
    scheduler->flush();
    EXPECT_EQ(*journal, texts({"notifier.handleIncomingUpdate(changelog_counts_update,10.77.0.2)",
                               "registry.notePeerContact(dev-b,,10.77.0.2,,pin_changed)"}));
}

TEST_F(SubscriptionManagerTest, AFailingRegistryIsLoggedAndNothingEscapesTheHandlers) {
    // Collects errors that leave a handler without being caught. It has to exist before the first
    // event is delivered.
    test::UncaughtErrors uncaught;
    server->addresses.insert(QStringLiteral("c1"), QStringLiteral("10.77.0.2"));
    registry->failing = {QStringLiteral("updatePeer"), QStringLiteral("notePeerContact"),
                         QStringLiteral("touchLastSeen")};
    setUp();
    DeviceAnnouncement announcement;
    announcement.deviceId = QStringLiteral("dev-b");
    mdns->announcements.add(announcement);
    mdns->seen.add(QStringLiteral("dev-b"));
    // The flush inside deliver() also runs the announcement and the sighting added just before, so
    // the three failures logged below come from three different streams.
    deliver(QStringLiteral("c1"), "pin_changed", R"({"device_id":"dev-b"})");
    EXPECT_TRUE(uncaught.messages.empty());
    EXPECT_EQ(capture.withMessage(QStringLiteral("Discovery subscription handler failed")).size(), 3);
    // A second frame on the same stream fails and is logged again. Had the first failure ended the
    // subscription, the count would have stayed at 3.
    deliver(QStringLiteral("c1"), "pin_changed", R"({"device_id":"dev-c"})");
    EXPECT_EQ(capture.withMessage(QStringLiteral("Discovery subscription handler failed")).size(), 4)
        << "the subscription stays open";
}

TEST_F(SubscriptionManagerTest, PortChangeRepublishesWithTheNewPortOnly) {
    setUp();
    // With no current announcement there is nothing to re-publish, so the change is only logged.
    server->portChanges.add(8770);
    scheduler->flush();
    EXPECT_EQ(capture.withMessage(QStringLiteral("Port changed but no current announcement to update")).size(), 1);

    announcements->current = LocalDeviceInfo({.deviceId = QStringLiteral("dev-a"), .wsPort = 8765});
    journal->clear();
    // The port equals the one already announced, so neither the provider nor the announcement is
    // touched.
    server->portChanges.add(8765);
    scheduler->flush();
    EXPECT_EQ(*journal, QStringList());

    server->portChanges.add(8766);
    scheduler->flush();
    // The provider learns the port before the announcement is updated. The fake then stores 8766
    // as current, which makes it the port that the next change is compared with.
    EXPECT_EQ(*journal, (texts({"provider.setPort(8766)", "announcements.updateAnnouncement(8766)"})));
    EXPECT_EQ(capture.withMessage(QStringLiteral("WebSocket port changed \u2014 re-publishing mDNS announcement"))
                  .first()
                  .data.value_or(Json()),
              (Json{{"port", 8766}, {"previousPort", 8765}}));

    announcements->refuse = true;
    server->portChanges.add(8767);
    scheduler->flush();
    EXPECT_EQ(capture.withMessage(QStringLiteral("Failed to re-publish mDNS after port change")).size(), 1);
    // The refused update does not roll the provider back: it keeps 8767, while the announcement
    // stays at 8766.
    EXPECT_EQ(provider->storedPort, std::optional<int>(8767));
}

TEST_F(SubscriptionManagerTest, TwoLegacyCrashesInARowStopTheRefreshUntilTheNextSetup) {
    mdns->legacy = true;
    mdns->failing = true;
    setUp();
    runUntil(15min);
    // The crashes at 3 s and 8 s are the two in a row. None of the later warm-ups or periodic
    // ticks in the 15 minutes starts a refresh.
    EXPECT_EQ(mdns->refreshes, (texts({"3:browse", "8:browse"})));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Legacy mDNS refresh crash #2")).size(), 1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Legacy mDNS stack: disabling refresh after repeated crashes")).size(),
              1);

    manager.cancelAll();
    mdns->failing = false;
    setUp();
    // Setup took place at 15 min, so the new +3 s warm-up falls inside these 4 s and adds one
    // refresh to the two from before. It would be missing if the stop outlived cancelAll() and
    // setup().
    runUntil(15min + 4s);
    EXPECT_EQ(mdns->refreshes.size(), 3) << "a new run starts counting afresh";
}

TEST_F(SubscriptionManagerTest, ASuccessBetweenLegacyCrashesResetsTheCount) {
    mdns->legacy = true;
    mdns->failing = true;
    setUp();
    runUntil(4s);
    // The switch is flipped between warm-ups: the refresh at 3 s fails, the one at 8 s succeeds
    // and the one at 20 s fails. Both failures are thus logged as #1 and the limit of two is not
    // reached.
    mdns->failing = false;
    runUntil(9s);
    mdns->failing = true;
    runUntil(21s);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Legacy mDNS refresh crash #1")).size(), 2);
    EXPECT_TRUE(
        capture.withMessage(QStringLiteral("Legacy mDNS stack: disabling refresh after repeated crashes")).isEmpty());
}

TEST_F(SubscriptionManagerTest, PlatformRefreshErrorsAreLoggedAndNeverStopTheRefresh) {
    mdns->failing = true;
    setUp();
    runUntil(5min);
    // Six warm-ups, the last at 120 s, and five ticks from 60 to 300 s make 11. The legacy flag is
    // off here, so errors in a row do not add up to a stop.
    EXPECT_EQ(mdns->refreshes.size(), 11);
    EXPECT_EQ(capture.withMessage(QStringLiteral("mDNS refresh error")).size(), 11);
}

TEST_F(SubscriptionManagerTest, CancelAllStopsEverything) {
    server->addresses.insert(QStringLiteral("c1"), QStringLiteral("10.77.0.2"));
    setUp();
    // Drops the setup lines, so that the list below holds only what cancelAll() logs.
    capture.clear();
    manager.cancelAll();
    QStringList lines;
    for (const LogEntry& entry : capture.entries()) {
        lines.append(entry.data && entry.data->is_object() && entry.data->contains("subscription")
                         ? entry.message + QLatin1Char(' ') + entry.data->at("subscription").get<QString>()
                         : entry.message);
    }
    // The timers go first and the streams follow. The order is not that of setup: ws_counts_stream
    // is cancelled before peer_change_stream and port_change_stream.
    EXPECT_EQ(lines, (texts({"Discovery refresh timer cancelled", "Windows warm-up refresh timers cancelled",
                             "Discovery subscription cancelled announcement_stream",
                             "Discovery subscription cancelled peer_lost_stream",
                             "Discovery subscription cancelled peer_seen_stream",
                             "Discovery subscription cancelled ws_counts_stream",
                             "Discovery subscription cancelled peer_change_stream",
                             "Discovery subscription cancelled port_change_stream"})));
    journal->clear();
    DeviceAnnouncement announcement;
    announcement.deviceId = QStringLiteral("dev-b");
    // The fakes keep emitting after the cancel, so an empty journal shows that nobody listens any
    // more. Running on for 15 min does the same for the warm-up and periodic timers.
    mdns->announcements.add(announcement);
    mdns->seen.add(QStringLiteral("dev-b"));
    deliver(QStringLiteral("c1"), "pin_changed", R"({"device_id":"dev-b"})");
    runUntil(15min);
    EXPECT_EQ(*journal, QStringList());
    EXPECT_TRUE(mdns->refreshes.isEmpty());
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

// Our probe against our own server, both real, on loopback: the subscription answers through the server
// that bounds its clients per address and makes room from idle ones. The server's timers and the
// probe's run in virtual time.
class IdentityOverTheServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ports.first(), 0);
        ports.releaseAll();
        // Has to be set before a probe arrives, since an identity request is not answered while
        // there is no current announcement.
        announcements->current = LocalDeviceInfo({.deviceId = QStringLiteral("dev-a"), .wsPort = ports.first()});
        manager.setup(mdns->announcements.stream());
        // The idle clients and the prober all connect to ports.first(), so the server has to come
        // up on exactly that port. The manager subscribes before the start, so no frame can arrive
        // unheard.
        ASSERT_EQ(test::await(server->start(ports.first())), ports.first());
    }
    void TearDown() override {
        // The manager lets go of the server's streams before the server stops. The raw clients go
        // next, and the event loop is then drained so that pending socket events and deferred
        // deletes do not run into the next test.
        manager.cancelAll();
        test::await(server->stop());
        idle.clear();
        test::drainEventLoop();
        test::flushDeletes();
    }
    // `count` clients that upgrade and then say nothing, four from each address from 127.0.0.<firstHost> on.
    void holdIdle(int count, int firstHost) {
        for (int i = 0; i < count; ++i) {
            idle.push_back(std::make_unique<test::WsRawPeer>());
            ASSERT_TRUE(idle.back()->upgrade(QHostAddress::LocalHost, ports.first(),
                                             QHostAddress(QStringLiteral("127.0.0.%1").arg(firstHost + i / 4))));
        }
    }
    // A client counts as dropped as soon as it has received a close frame, even if its connection
    // is not gone yet.
    qsizetype idleStillHeld() const {
        return std::count_if(idle.begin(), idle.end(),
                             [](const auto& peer) { return !peer->isGone() && !peer->closeFrame(); });
    }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture capture{scheduler->wallClock(), LogLevel::verbose};
    test::DiscoveryJournal journal = std::make_shared<QStringList>();
    test::WsPortBlock ports{1};
    std::shared_ptr<WebSocketServerServiceImpl> server = std::make_shared<WebSocketServerServiceImpl>(
        std::make_shared<SystemClock>(scheduler->wallClock()), scheduler->wallClock(), scheduler,
        std::make_shared<test::WsSequenceIds>(),
        WebSocketServerConfig{QHostAddress(QHostAddress::LocalHost), ports.first(), ports.first()});
    std::shared_ptr<SlowRefreshMdns> mdns = std::make_shared<SlowRefreshMdns>(scheduler);
    std::shared_ptr<RecordingAnnouncements> announcements =
        std::make_shared<RecordingAnnouncements>(journal, QStringLiteral("announcements"));
    DiscoverySubscriptionManagerImpl manager{mdns,
                                             server,
                                             std::make_shared<test::FakePeerManager>(journal),
                                             std::make_shared<SubscriptionTestNotifier>(journal, QStringLiteral("n")),
                                             announcements,
                                             std::make_shared<test::FakeLocalDeviceInfoProvider>(journal),
                                             scheduler,
                                             scheduler->wallClock()};
    NetworkQualityServiceImpl prober{createLanDialer(scheduler), std::make_shared<SteadyMonotonicClock>(), scheduler,
                                     scheduler->wallClock()};
    std::vector<std::unique_ptr<test::WsRawPeer>> idle;
};

// With every place held by clients that say nothing, our probe still gets in (an idle one makes room)
// and is answered with this device's id; a prober that has asked is no idle client: however many more
// idle ones come, it keeps its place.
TEST_F(IdentityOverTheServerTest, AProbeIsAnsweredOnAFullServerAndAskingKeepsItsPlace) {
    holdIdle(WebSocketServerServiceImpl::kMaxClients, 2);
    // A client may see its upgrade finished before the server has counted it. Waiting for the full
    // count makes sure that the probe really meets a full server.
    ASSERT_TRUE(
        test::wsWaitUntil([&] { return server->connectedClientsCount() == WebSocketServerServiceImpl::kMaxClients; }));
    EXPECT_GT(test::await(prober.measurePeerQuality(QStringLiteral("127.0.0.1"), static_cast<quint16>(ports.first()),
                                                    QStringLiteral("dev-a"))),
              0.0);
    // Exactly one idle client had to go for the probe's single connection.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Closing the oldest idle WebSocket client to make room")).size(), 1);

    test::WsRawPeer asking;
    ASSERT_TRUE(asking.upgrade(QHostAddress::LocalHost, ports.first(), QHostAddress(QStringLiteral("127.0.0.30"))));
    asking.writeText(IdentityProbeMessage::request(DateTime::utc(2026, 1, 5)).toJson().toUtf8());
    // The answer proves that the server has handled the request. Without this wait the next wave
    // could arrive while the client still counts as idle.
    ASSERT_TRUE(test::wsWaitUntil([&] { return asking.readAll().contains("\"device_id\":\"dev-a\""); }));
    holdIdle(WebSocketServerServiceImpl::kMaxClients, 40);
    // One of the kMaxClients places belongs to the client that asked, so idle ones can hold at
    // most kMaxClients - 1. Reaching that number means the second wave has taken every place it
    // could get.
    ASSERT_TRUE(test::wsWaitUntil([&] { return idleStillHeld() == WebSocketServerServiceImpl::kMaxClients - 1; }))
        << idleStillHeld();
    // Lets a close frame still on its way to the asking client arrive, so that the two checks
    // below do not pass merely by being early.
    test::drainEventLoop();
    EXPECT_FALSE(asking.closeFrame().has_value());
    EXPECT_FALSE(asking.isGone());
    // Each newcomer got in because an idle client was closed for it; none was turned away.
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Rejecting WebSocket client — server at capacity")).isEmpty());
}

} // namespace
} // namespace tovrin
