// The change-count push: who gets a push, how a failing peer is retried, deferred and silenced (all in
// virtual time), what the frame carries, and how a received push reaches the registry.

#include "core/error/socket_exception.h"
#include "core/error/timeout_exception.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_changelog_notifier_impl.h"
#include "features/lan_discovery/data/services/peer_registry_rig.h"
#include "features/lan_discovery/discovery_fakes.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QHostAddress>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// With the draw pinned at 0.5 the retry pauses come out at exactly 500, 1000 and 2000 ms, which is
// why the send tests can compare attempt times for equality instead of within a range.
class FixedJitter final : public RetryJitter {
public:
    double next() override { return value; }
    double value = 0.5; // a factor of exactly 1
};

// Counts its readings: a push that builds no frame never reads the envelope time.
class CountingNotifierClock final : public Clock {
public:
    DateTime now() override {
        ++reads;
        return DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, true);
    }
    // The send tests read this as a frame counter: 0 means no envelope was built, and 1 means one
    // envelope served every peer of the push.
    int reads = 0;
};

// A dialer whose connect refuses, accepts or hangs per host. An accepted connection is a real one to a
// WebSocket server on 127.0.0.1, which keeps every frame it receives.
class ScriptedDialer final : public LanDialer {
public:
    // An accepted dial needs real socket time to finish, while a refused or hanging one is settled
    // in virtual time alone.
    enum class Answer { refuse, accept, hang };

    explicit ScriptedDialer(std::shared_ptr<test::FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {
        // Port 0 lets the system pick a free port, so test runs side by side do not collide; the
        // accept branch asks the server for the number.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] {
            // Draining the whole queue on each signal leaves no accepted connection without its
            // two handlers.
            while (QWebSocket* socket = m_server.nextPendingConnection()) {
                // The socket is the context object, so this connection ends with the socket and
                // the lambda is not called for one already deleted.
                QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                                 [this](const QString& text) { received.append(text); });
                QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // The body has no co_ keyword, so it is a plain function that throws at the call itself and
    // not when the task is awaited. A push that tried a raw TCP connect would fail here at once.
    QCoro::Task<std::unique_ptr<TcpConnection>> connectSocket(QString, quint16, QString,
                                                              std::chrono::milliseconds) override {
        throw SocketException(QStringLiteral("not used"));
    }

    // Each call is recorded before its outcome is decided, so refused and hanging dials show up in
    // attempts just like accepted ones. Refusal and time-out leave as exceptions; only the accept
    // branch returns a socket.
    QCoro::Task<std::unique_ptr<QWebSocket>>
    connectWebSocket(QString url, std::optional<std::chrono::milliseconds> timeout) override {
        // Answers are looked up by host alone, so port and path do not influence the script.
        const QString host = QUrl(url).host();
        attempts.append({m_scheduler->elapsed(), url});
        timeouts.append(timeout);
        // A host without an entry refuses, so a test has to script only the hosts that should
        // accept or hang.
        switch (answers.value(host, Answer::refuse)) {
        case Answer::refuse:
            throw SocketException(QStringLiteral("Connection refused"), host);
        case Answer::hang: {
            // The local copy lives in the coroutine frame and keeps the scheduler alive through
            // the wait without going through the dialer.
            const std::shared_ptr<test::FakeScheduler> scheduler = m_scheduler;
            // The hang lasts exactly the time-out the caller passed, in virtual time: with 3 s, a
            // dial at 0 ms throws at 3000 ms. Without a time-out it stands for one hour.
            auto wait = scheduler->delay(timeout.value_or(1h));
            co_await std::move(wait);
            throw TimeoutException(QStringLiteral("WebSocket connect timed out"), timeout.value_or(1h));
        }
        case Answer::accept:
            break;
        }
        auto socket = std::make_unique<QWebSocket>();
        // The requested address is only recorded; the connection goes to the local server whatever
        // the URL said, so no test leaves the machine.
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort())));
        // This wait runs on the real event loop, not on the fake scheduler. Advancing virtual time
        // does not complete it, so a test that expects a frame has to go through waitForReal.
        auto opened = qCoro(socket.get(), &QWebSocket::connected, 5s);
        co_await std::move(opened);
        co_return socket;
    }

    struct Attempt {
        std::chrono::milliseconds at;
        QString url;
    };
    QHash<QString, Answer> answers;
    QList<Attempt> attempts;
    // Kept in step with attempts: entry i is the time-out passed with dial i.
    QList<std::optional<std::chrono::milliseconds>> timeouts;
    // Frames of all accepted connections land here in order of arrival, with no note of which peer
    // they were meant for; tests tell peers apart by the dialled URLs.
    QStringList received;

    QList<std::chrono::milliseconds> attemptTimes() const {
        QList<std::chrono::milliseconds> times;
        for (const Attempt& attempt : attempts) {
            times.append(attempt.at);
        }
        return times;
    }

private:
    std::shared_ptr<test::FakeScheduler> m_scheduler;
    // Declared last and therefore destroyed first. The accepted sockets are children of the server
    // and go with it, while the received list their handlers append to still exists.
    QWebSocketServer m_server{QStringLiteral("peer"), QWebSocketServer::NonSecureMode};
};

// The status can be overridden, so despite the name the helper also makes offline peers. The first
// address becomes the current one and the full list, in the same order, the candidates.
Peer onlinePeer(const QString& id, QStringList addresses, PeerStatus status = PeerStatus::online) {
    Peer peer;
    peer.id = DeviceId(id);
    peer.peerName = QStringLiteral("Bench ") + id;
    peer.status = status;
    // Must come before the list is moved from on the next line. An empty list yields an empty
    // address here instead of an out-of-range access.
    peer.ipAddress = addresses.value(0);
    peer.candidateIpAddresses = std::move(addresses);
    peer.port = 8765;
    return peer;
}

// Identity, name and port overwrite whatever the caller passed, so expected payloads can rely on
// them; project ids are filled in only when the caller left them empty. The port 8766 differs from
// the peers' 8765, which keeps the sender's own port distinguishable from a dialled one.
LocalDeviceInfo thisDevice(LocalDeviceInfo::Fields fields = {}) {
    fields.deviceId = QStringLiteral("dev-a");
    fields.deviceName = QStringLiteral("Workshop PC");
    fields.wsPort = 8766;
    if (fields.availableProjectIds.isEmpty()) {
        fields.availableProjectIds = {QStringLiteral("p1")};
    }
    return LocalDeviceInfo(fields);
}

// Lets real socket traffic through for a moment.
void settleReal() {
    // At most 20 rounds of up to 10 ms each. It is used before asserting that something did not
    // arrive, where there is no condition to wait for.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// The condition is tested before each round, so a condition that already holds returns without
// touching the event loop. After 500 rounds it gives up, and the final call reports whether the
// last round made the difference.
bool waitForReal(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// The notifier, the dialer and the log capture all run on one fake scheduler, so back-off,
// deferral and silence are stepped through by hand. Only the frames themselves travel in real
// time, over the dialer's local server.
class NotifierSendTest : public ::testing::Test {
protected:
    // The returned object ends with this function while the sends go on as detached work. The
    // flush runs what is ready now without moving the clock, so the first dial is stamped with the
    // moment of the push.
    void push() {
        auto started = notifier.notifyPeers(thisDevice());
        scheduler->flush();
    }
    // Takes an absolute moment and advances by the difference: at 10 s, runUntil(33s) moves 23 s.
    // The target must not lie before the current virtual time.
    void runUntil(std::chrono::milliseconds at) { scheduler->advance(at - scheduler->elapsed()); }
    // Pushes at a moment of virtual time.
    void pushAt(std::chrono::milliseconds at) {
        runUntil(at);
        push();
    }
    // The bound is inclusive, so a dial made in the same instant as a push at that moment counts.
    qsizetype attemptsSince(std::chrono::milliseconds from) const {
        return std::count_if(dialer->attempts.cbegin(), dialer->attempts.cend(),
                             [from](const ScriptedDialer::Attempt& attempt) { return attempt.at >= from; });
    }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    // Verbose, so entries of low severity can be asserted on as well.
    test::LogCapture capture{scheduler->wallClock(), LogLevel::verbose};
    test::DiscoveryJournal journal = std::make_shared<QStringList>();
    std::shared_ptr<test::FakePeerManager> registry = std::make_shared<test::FakePeerManager>(journal);
    std::shared_ptr<CountingNotifierClock> clock = std::make_shared<CountingNotifierClock>();
    std::shared_ptr<ScriptedDialer> dialer = std::make_shared<ScriptedDialer>(scheduler);
    // Counts calls of the factory below and so shows whether a push asked for a dialer at all, not
    // how many addresses it tried.
    int dialersMade = 0;
    // Declared last, so it is destroyed before the fakes it uses and before the counter its
    // factory lambda reaches through this. The factory hands out the same dialer each time, which
    // gathers the attempts of all pushes in one list.
    PeerChangelogNotifierImpl notifier{
        clock, registry, scheduler, scheduler->wallClock(), std::make_shared<FixedJitter>(), [this] {
            ++dialersMade;
            return dialer;
        }};
};

// The only peer is offline, so the push must end before any work: no clock reading, no dialer, no
// dial.
TEST_F(NotifierSendTest, NoOnlinePeerBuildsNoFrameAndDialsNothing) {
    registry->peers = {onlinePeer(QStringLiteral("dev-b"), {QStringLiteral("10.77.0.2")}, PeerStatus::offline)};
    push();
    EXPECT_EQ(clock->reads, 0);
    EXPECT_EQ(dialersMade, 0);
    EXPECT_TRUE(dialer->attempts.isEmpty());
}

TEST_F(NotifierSendTest, ProbeUnreachablePeerIsSkippedAndOthersStillGetThePush) {
    Peer unreachable = onlinePeer(QStringLiteral("dev-b"), {QStringLiteral("10.77.0.2")});
    // The status stays online; the probe verdict alone has to keep this peer out of the push.
    unreachable.probeUnreachable = true;
    registry->peers = {unreachable, onlinePeer(QStringLiteral("dev-c"), {QStringLiteral("10.77.0.3")})};
    dialer->answers.insert(QStringLiteral("10.77.0.3"), ScriptedDialer::Answer::accept);
    push();
    ASSERT_TRUE(waitForReal([&] { return dialer->received.size() == 1; }));
    ASSERT_EQ(dialer->attempts.size(), 1);
    // One dial in total, and it went to the second peer, so the first was passed over and not
    // merely tried without success.
    EXPECT_EQ(dialer->attempts.first().url, QStringLiteral("ws://10.77.0.3:8765"));
    EXPECT_EQ(dialer->timeouts.first(), std::optional<std::chrono::milliseconds>(3s));
    EXPECT_EQ(clock->reads, 1) << "one envelope for all peers";
}

TEST_F(NotifierSendTest, SecondPushWithin500MsIsSkippedOneAfterItIsSent) {
    struct Case {
        std::chrono::milliseconds gap;
        int deliveries;
    };
    for (const Case& c : {Case{200ms, 1}, Case{600ms, 2}}) {
        SCOPED_TRACE(c.gap.count());
        dialer->received.clear();
        // Both cases share one notifier, so the second has to begin well clear of the first: the
        // starts fall at 10 s and, after the run to 15 s, at 25 s.
        const auto start = scheduler->elapsed() + 10s;
        registry->peers = {onlinePeer(QStringLiteral("dev-b"), {QStringLiteral("10.77.0.2")})};
        dialer->answers.insert(QStringLiteral("10.77.0.2"), ScriptedDialer::Answer::accept);
        pushAt(start);
        // The first frame must have arrived before the second push, or the counts could not tell a
        // skipped push from a slow one.
        ASSERT_TRUE(waitForReal([&] { return dialer->received.size() == 1; }));
        pushAt(start + c.gap);
        // For the 200 ms case one frame is already there and this returns at once, so the settling
        // below is what gives an unwanted second frame time to appear.
        waitForReal([&] { return dialer->received.size() == c.deliveries; });
        runUntil(start + 5s);
        settleReal();
        EXPECT_EQ(dialer->received.size(), c.deliveries);
    }
}

TEST_F(NotifierSendTest, FirstAddressRefusesSecondAcceptsInTheFirstAttempt) {
    registry->peers = {onlinePeer(QStringLiteral("dev-b"), {QStringLiteral("10.77.0.2"), QStringLiteral("10.77.0.3")})};
    // Only the second address is scripted; the first refuses by default.
    dialer->answers.insert(QStringLiteral("10.77.0.3"), ScriptedDialer::Answer::accept);
    push();
    ASSERT_TRUE(waitForReal([&] { return dialer->received.size() == 1; }));
    // Reaches far past the 500 ms pause of a first retry, so a send that wrongly continued after
    // its success would add a third URL.
    runUntil(10s);
    QStringList urls;
    for (const auto& attempt : dialer->attempts) {
        urls.append(attempt.url);
    }
    EXPECT_EQ(urls, (QStringList{QStringLiteral("ws://10.77.0.2:8765"), QStringLiteral("ws://10.77.0.3:8765")}));
    const Json frame = parseJson(dialer->received.first());
    EXPECT_EQ(frame.at("type"), "changelog_counts_update");
    EXPECT_EQ(frame.at("payload").at("device_id"), "dev-a");
    // Going on to the next address belongs to the same attempt. A retry is logged only when an
    // attempt has run out of addresses, which did not happen here.
    EXPECT_TRUE(capture.withMessage(QStringLiteral("WebSocket notification failed, retrying")).isEmpty());
}

TEST_F(NotifierSendTest, RefusingPeerIsRetriedWithBackoffThenDeferredFor30Seconds) {
    registry->peers = {onlinePeer(QStringLiteral("dev-b"), {QStringLiteral("10.77.0.2")})};
    push();
    runUntil(10s);
    using Times = QList<std::chrono::milliseconds>;
    // The pauses double: 0 + 500 = 500, 500 + 1000 = 1500, 1500 + 2000 = 3500 ms. That makes four
    // attempts, the fourth without a pause after it.
    EXPECT_EQ(dialer->attemptTimes(), (Times{0ms, 500ms, 1500ms, 3500ms}));
    const auto retries = capture.withMessage(QStringLiteral("WebSocket notification failed, retrying"));
    // Four failures give three retry entries, because the last one leads to the deferral entry
    // instead.
    ASSERT_EQ(retries.size(), 3);
    EXPECT_EQ(retries.at(2).data->at("backoffMs"), 2000);
    const auto deferred = capture.withMessage(
        QStringLiteral("Failed to send counts notification to peer after retries \u2014 scheduling deferred retry"));
    ASSERT_EQ(deferred.size(), 1);
    EXPECT_EQ(deferred.first().data.value_or(Json()),
              (Json{{"peerId", "dev-b"}, {"attempts", 4}, {"deferredAttempts", 1}, {"deferredRetryInSec", 30}}));

    pushAt(33s); // 29.5 s after the deferral
    EXPECT_EQ(attemptsSince(33s), 0);
    // The deferral began at 3.5 s and ends at 33.5 s, so this push is the first one let through.
    // The count is 1 because only its opening dial falls on this instant; its retries follow from
    // 34.5 s.
    pushAt(34s);
    EXPECT_EQ(attemptsSince(34s), 1);
    runUntil(40s); // the last series ends
}

TEST_F(NotifierSendTest, JitterSpreadsEachWaitBetween60And140Percent) {
    struct Case {
        double r;
        std::chrono::microseconds wait;
    };
    // The factor is 0.6 + 0.8 * r: r = 0.25 gives 0.8, and 500 ms become 400 ms. The last two rows
    // pin the rounding to whole microseconds: 349382.4 becomes 349382, while 699999.96 becomes
    // 700000 and would be 699999 if it were cut off.
    for (const Case& c : {Case{0.0, 300000us}, Case{0.5, 500000us}, Case{0.25, 400000us}, Case{0.123456, 349382us},
                          Case{0.9999999, 700000us}}) {
        SCOPED_TRACE(c.r);
        EXPECT_EQ(PeerChangelogNotifierImpl::jitteredDelay(500ms, c.r), c.wait);
    }
    // The spread scales with the base wait: 2000 ms * 0.6 = 1200 ms.
    EXPECT_EQ(PeerChangelogNotifierImpl::jitteredDelay(2000ms, 0.0), 1200000us);
}

TEST_F(NotifierSendTest, HangingConnectGivesUpAfterThreeSeconds) {
    registry->peers = {onlinePeer(QStringLiteral("dev-b"), {QStringLiteral("10.77.0.2")})};
    dialer->answers.insert(QStringLiteral("10.77.0.2"), ScriptedDialer::Answer::hang);
    push();
    runUntil(20s);
    using Times = QList<std::chrono::milliseconds>;
    // Each attempt costs 3 s of time-out plus its pause: 0 + 3000 + 500 = 3500, 3500 + 3000 + 1000
    // = 7500, 7500 + 3000 + 2000 = 12500 ms. The last one times out at 15.5 s, inside the 20 s
    // run.
    EXPECT_EQ(dialer->attemptTimes(), (Times{0ms, 3500ms, 7500ms, 12500ms}));
    EXPECT_EQ(scheduler->activeTimerCount(), 0) << "nothing left pending";
}

// At quit a push retrying a dead address ends at once; nothing more is dialled, no deferral is noted,
// and no later push starts.
TEST_F(NotifierSendTest, StopEndsARetryingPushAtOnceWithNoFurtherAttempt) {
    registry->peers = {onlinePeer(QStringLiteral("dev-b"), {QStringLiteral("10.77.0.2")})};
    // The counter is not tied to this notifier, so the test compares against a baseline instead of
    // expecting zero.
    const int tasksBefore = detachedTasksInFlight();
    push();
    runUntil(600ms); // the second attempt failed at 500 ms; the next waits until 1500 ms
    ASSERT_EQ(dialer->attempts.size(), 2);
    EXPECT_EQ(detachedTasksInFlight(), tasksBefore + 1);

    notifier.stop();
    // Only a flush, with no advance: the waiting send has to be woken by the stop itself, not by
    // its pause reaching 1500 ms.
    scheduler->flush();
    EXPECT_EQ(detachedTasksInFlight(), tasksBefore) << "the push ended without its pause running out";
    EXPECT_EQ(scheduler->elapsed(), 600ms);
    const auto stopped = capture.withMessage(QStringLiteral("Changelog count pushes stopped at quit"));
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_EQ(stopped.first().level, LogLevel::info);
    EXPECT_EQ(stopped.first().data.value_or(Json()), (Json{{"pending", 1}}));

    // Even a deferral noted at the stop would be over by 40 s, so it is the stop that holds this
    // push back.
    pushAt(40s);
    runUntil(60s);
    EXPECT_EQ(dialer->attempts.size(), 2) << "no attempt after the stop";
    EXPECT_TRUE(capture
                    .withMessage(QStringLiteral(
                        "Failed to send counts notification to peer after retries \u2014 scheduling deferred retry"))
                    .isEmpty());
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

// A connect under way at the stop runs to its own time-out, and nothing follows it.
TEST_F(NotifierSendTest, StopDuringAHangingConnectEndsTheSendAtTheConnectTimeOut) {
    // The second address would accept, so a send that carried on after the first one timed out
    // would show as a second dial and a received frame.
    registry->peers = {onlinePeer(QStringLiteral("dev-b"), {QStringLiteral("10.77.0.2"), QStringLiteral("10.77.0.3")})};
    dialer->answers.insert(QStringLiteral("10.77.0.2"), ScriptedDialer::Answer::hang);
    dialer->answers.insert(QStringLiteral("10.77.0.3"), ScriptedDialer::Answer::accept);
    const int tasksBefore = detachedTasksInFlight();
    push();
    // At 1 s the dial is in the middle of its 3 s time-out, which is the state the stop has to
    // meet.
    runUntil(1s);
    notifier.stop();
    runUntil(3s);
    EXPECT_EQ(detachedTasksInFlight(), tasksBefore);
    using Times = QList<std::chrono::milliseconds>;
    EXPECT_EQ(dialer->attemptTimes(), Times{0ms}) << "the second address is not dialled after the stop";
    // Gives real sockets a chance to deliver, so that the empty list below means something.
    settleReal();
    EXPECT_TRUE(dialer->received.isEmpty());
}

class NotifierSilenceTest : public NotifierSendTest {
protected:
    // Eight pushes, each failing four times; the eighth failure silences the peer.
    void failEightPushes() {
        registry->peers = {onlinePeer(QStringLiteral("dev-b"), {QStringLiteral("10.77.0.2")})};
        // Pushes fall at 0, 40, ... 280 s. Each fails for good 3.5 s after its start and is
        // deferred for 30 s, so the 40 s spacing finds the peer free again each time. The eighth
        // fails at 280 + 3.5 = 283.5 s.
        for (int i = 0; i < 8; ++i) {
            pushAt(std::chrono::seconds(40 * i));
            runUntil(std::chrono::seconds(40 * i + 10));
        }
    }
};

TEST_F(NotifierSilenceTest, EighthFailureSilencesUntilTheAddressChangesOrTheWindowPasses) {
    failEightPushes();
    // Eight pushes of four attempts. The exact total also shows that a deferral does not dial on
    // its own: it only holds pushes back until it has passed.
    EXPECT_EQ(dialer->attempts.size(), 32);
    const auto silenced = capture.withMessage(QStringLiteral(
        "changelog_counts notification dropped after retries \u2014 silencing until peer IP changes or re-arm window "
        "elapses"));
    ASSERT_EQ(silenced.size(), 1);
    EXPECT_EQ(silenced.first().data.value_or(Json()),
              (Json{{"peerId", "dev-b"}, {"deferredAttempts", 8}, {"reArmInSec", 180}}));

    // Silenced at 283.5 s.
    pushAt(330s);
    // Both pushes come after an ordinary 30 s deferral would have ended at 313.5 s, yet before the
    // silence ends at 463.5 s.
    pushAt(460s);
    EXPECT_EQ(attemptsSince(300s), 0);

    registry->peers = {onlinePeer(QStringLiteral("dev-b"), {QStringLiteral("10.77.0.9")})};
    // Still 2.5 s inside the silence, so the new address alone must be the reason for the dial.
    pushAt(461s);
    EXPECT_EQ(attemptsSince(461s), 1) << "a new address lifts the silence";
    runUntil(470s); // the last series ends
}

TEST_F(NotifierSilenceTest, SilenceEndsAfter180SecondsAndAFreshSeriesOfDeferralsStarts) {
    failEightPushes();
    pushAt(463s); // 179.5 s after the silence
    EXPECT_EQ(attemptsSince(463s), 0);
    // Half a second after the window closed at 463.5 s, with the address unchanged.
    pushAt(464s);
    EXPECT_EQ(attemptsSince(464s), 1);
    // The new series fails at 467.5 s, so its deferral is in the log by now.
    runUntil(470s);
    const auto deferred = capture.withMessage(
        QStringLiteral("Failed to send counts notification to peer after retries \u2014 scheduling deferred retry"));
    // The count starts again at 1 and does not go on to 9; otherwise a single failure after the
    // silence would silence the peer again.
    EXPECT_EQ(deferred.last().data->at("deferredAttempts"), 1);
}

// Comparing the text, not the parsed value, also pins the order of the keys. Counts and last
// change are sent as null when unset, while the optional keys are left out altogether.
TEST(NotifierPayloadTest, KeysInWireOrderWithNullCountsAndNoOptionalKeys) {
    const Json payload = PeerChangelogNotifierImpl::countsPayload(thisDevice());
    EXPECT_EQ(toJsonText(payload),
              QStringLiteral(R"({"device_id":"dev-a","ws_port":8766,"device_name":"Workshop PC","cl_counts":null,)"
                             R"("last_change_at":null,"project_ids":["p1"]})"));
}

TEST(NotifierPayloadTest, EveryOptionalKeyWhenSet) {
    LocalDeviceInfo::Fields fields;
    fields.changelogCounts = ProjectCounts{{QStringLiteral("p1"), 12}};
    fields.lastChangeAt = 1700000000123;
    fields.pinnedDeviceId = QStringLiteral("dev-b");
    fields.localMaxIndex = ProjectCounts{{QStringLiteral("p1"), 40}};
    // The vector clock nests one level deeper than the counts: project id, then device id, then
    // index.
    fields.localMaxIndexVclock =
        ProjectVectorClocks{{QStringLiteral("p1"), {{QStringLiteral("dev-a"), 40}, {QStringLiteral("dev-b"), 7}}}};
    fields.changelogDeviceId = QStringLiteral("cl-a");
    EXPECT_EQ(toJsonText(PeerChangelogNotifierImpl::countsPayload(thisDevice(fields))),
              QStringLiteral(R"({"device_id":"dev-a","ws_port":8766,"device_name":"Workshop PC","cl_counts":{"p1":12},)"
                             R"("last_change_at":1700000000123,"project_ids":["p1"],"pinned_device_id":"dev-b",)"
                             R"("cl_lmax":{"p1":40},"cl_vclock":{"p1":{"dev-a":40,"dev-b":7}},"cl_dev_id":"cl-a"})"));
}

// The receiving side over the journal of a recording registry.
class NotifierReceiveTest : public ::testing::Test {
protected:
    // A null payload stands for a message without a body, which differs from an empty object. The
    // journal is cleared first, so the result holds only the registry calls of this one push, in
    // order.
    QStringList receive(const char* payload, std::optional<QString> address = QStringLiteral("10.77.0.2")) {
        journal->clear();
        std::optional<Json> body;
        if (payload != nullptr) {
            body = parseJson(QString::fromUtf8(payload));
        }
        const WsMessage message(QStringLiteral("changelog_counts_update"), body, DateTime());
        rig.run(notifier.handleIncomingUpdate(message, std::move(address)));
        return *journal;
    }

    test::PeerRegistryRig rig;
    test::LogCapture capture{rig.wall};
    test::DiscoveryJournal journal = std::make_shared<QStringList>();
    std::shared_ptr<test::FakePeerManager> registry = std::make_shared<test::FakePeerManager>(journal);
    // The factory yields no dialer because these tests only receive and never call notifyPeers.
    PeerChangelogNotifierImpl notifier{
        std::make_shared<CountingNotifierClock>(),  registry, rig.scheduler, rig.wall, std::make_shared<FixedJitter>(),
        [] { return std::shared_ptr<LanDialer>(); }};
};

TEST_F(NotifierReceiveTest, EdgeCasesOfTheReceiveTable) {
    // An accepted push reaches the registry twice, the contact first and the counts after it. Both
    // calls carry the address the frame came from, since the payload has no address of its own.
    const QStringList applied{QStringLiteral("registry.notePeerContact(dev-b,Bench,10.77.0.2,8765,)"),
                              QStringLiteral("registry.updatePeerChangelogCounts(dev-b,10.77.0.2)")};
    const QString longName(150, QLatin1Char('n'));
    const QString longId(65, QLatin1Char('x'));
    QString manyProjects = QStringLiteral(R"({"device_id":"dev-b","cl_counts":{)");
    for (int i = 0; i < 1001; ++i) {
        manyProjects += QStringLiteral(R"("p%1":1,)").arg(i);
    }
    // Removes the comma after the last entry, which would make the text invalid JSON.
    manyProjects.chop(1);
    manyProjects += QStringLiteral("}}");
    // The table below stores bare char pointers, so these byte arrays need names that outlive the
    // loop; a temporary would leave its pointer dangling.
    const QByteArray manyProjectsUtf8 = manyProjects.toUtf8();
    const QByteArray longIdPayload = QStringLiteral(R"({"device_id":"%1","cl_counts":{"p1":1}})").arg(longId).toUtf8();
    const QByteArray longNamePayload =
        QStringLiteral(R"({"device_id":"dev-b","cl_counts":{"p1":1},"device_name":"%1","ws_port":8765})")
            .arg(longName)
            .toUtf8();
    struct Case {
        const char* label;
        const char* payload;
        // An empty list means the frame was dropped whole, without even the contact being noted.
        QStringList expected;
    };
    const char* full = R"({"device_id":"dev-b","ws_port":8765,"device_name":"Bench","cl_counts":{"p1":3},)"
                       R"("last_change_at":1700000000000,"project_ids":["p1"],"pinned_device_id":"dev-a",)"
                       R"("cl_lmax":{"p1":9},"cl_vclock":{"p1":{"dev-b":9}},"cl_dev_id":"cl-b"})";
    // Two kinds of mismatch are told apart. Project ids or local maxima of the wrong container
    // type are skipped and the rest is applied, whereas a bad value inside a map, or a wrong type
    // in another field, drops the frame. Rows that expect the full result carry name and port
    // because the journal entry shows them.
    const QList<Case> cases{
        {"a full push", full, applied},
        {"no payload", nullptr, {}},
        {"counts without device id", R"({"cl_counts":{"p1":3}})", {}},
        {"device id without counts", R"({"device_id":"dev-b","ws_port":8765})", {}},
        {"null counts (a sender without counts yet)",
         R"({"device_id":"dev-b","ws_port":8765,"cl_counts":null,"last_change_at":null})",
         {}},
        {"project ids as text are ignored",
         R"({"device_id":"dev-b","ws_port":8765,"device_name":"Bench","cl_counts":{"p1":3},"project_ids":"p1"})",
         applied},
        {"local maxima as a list are ignored",
         R"({"device_id":"dev-b","ws_port":8765,"device_name":"Bench","cl_counts":{"p1":3},"cl_lmax":[1]})", applied},
        {"local maxima with a text value", R"({"cl_lmax":{"p1":"9"},"device_id":"dev-b","cl_counts":{"p1":3}})", {}},
        {"vector clock with a number for a device map",
         R"({"device_id":"dev-b","cl_counts":{"p1":3},"cl_vclock":{"p1":4}})",
         {}},
        {"counts with a real value", R"({"device_id":"dev-b","cl_counts":{"p1":3.5}})", {}},
        {"counts as a list", R"({"device_id":"dev-b","cl_counts":[3]})", {}},
        {"a negative count", R"({"device_id":"dev-b","cl_counts":{"p1":-1}})", {}},
        {"device id as a number", R"({"device_id":7,"cl_counts":{"p1":3}})", {}},
        {"empty device id", R"({"device_id":"","cl_counts":{"p1":3}})", {}},
        {"port as text", R"({"device_id":"dev-b","cl_counts":{"p1":3},"ws_port":"8765"})", {}},
        {"port out of range", R"({"device_id":"dev-b","cl_counts":{"p1":3},"ws_port":70000})", {}},
        {"last change as text", R"({"device_id":"dev-b","cl_counts":{"p1":3},"last_change_at":"now"})", {}},
        {"pin as a number", R"({"device_id":"dev-b","cl_counts":{"p1":3},"pinned_device_id":4})", {}},
        {"a 65-character device id", longIdPayload.constData(), {}},
        {"1001 projects", manyProjectsUtf8.constData(), {}},
        {"a long name is cut to 100 characters",
         longNamePayload.constData(),
         {QStringLiteral("registry.notePeerContact(dev-b,%1,10.77.0.2,8765,)").arg(QString(100, QLatin1Char('n'))),
          QStringLiteral("registry.updatePeerChangelogCounts(dev-b,10.77.0.2)")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(receive(c.payload), c.expected);
    }
}

TEST_F(NotifierReceiveTest, PushWithoutSenderAddressIsDropped) {
    // The payload is one that would otherwise be applied, so the absent address alone causes the
    // drop.
    EXPECT_EQ(receive(R"({"device_id":"dev-b","ws_port":8765,"cl_counts":{"p1":3}})", std::nullopt), QStringList());
    EXPECT_EQ(capture.withMessage(QStringLiteral("Changelog counts push without a known sender address \u2014 dropped"))
                  .size(),
              1);
}

TEST_F(NotifierReceiveTest, ViolatingFramesAreLoggedOnceAndDroppedWhole) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(receive(R"({"device_id":"dev-b","cl_counts":{"p1":-1}})"), QStringList());
    }
    // Each of the three frames is dropped but only the first is logged, so a peer repeating a bad
    // frame cannot flood the log.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Peer input out of bounds \u2014 ignored")).size(), 1);
}

// Runs against the real registry instead of the recording one, because the decision whether an
// address may speak for a peer is taken there and not in the notifier.
TEST(NotifierReceiveRegistryTest, CountsReachATrackedPeerOnlyFromAnAddressThatAnsweredAsIt) {
    test::PeerRegistryRig rig;
    test::LogCapture capture{rig.wall};
    rig.quality->answer(QStringLiteral("10.77.0.2"), 8765, 1.0); // the peer's own server
    // Tracks the peer at the address that answers as it, which gives the pushes below something to
    // be measured against.
    rig.run(rig.registry->updatePeer(rig.announcement(QStringLiteral("dev-b"), QStringLiteral("10.77.0.2"))));
    PeerChangelogNotifierImpl notifier{std::make_shared<CountingNotifierClock>(),
                                       rig.registry,
                                       rig.scheduler,
                                       rig.wall,
                                       std::make_shared<FixedJitter>(),
                                       [] { return std::shared_ptr<LanDialer>(); }};
    // Both pushes name the same device and port; only the source address and the count differ, so
    // a different outcome can only come from the address.
    const auto pushFrom = [&](const QString& address, int count) {
        const WsMessage message(
            QStringLiteral("changelog_counts_update"),
            Json{{"device_id", "dev-b"}, {"ws_port", 8765}, {"cl_counts", {{"p1", count}}}, {"cl_lmax", {{"p1", 40}}}},
            DateTime());
        rig.run(notifier.handleIncomingUpdate(message, address));
    };

    pushFrom(QStringLiteral("10.77.0.66"), 99);
    EXPECT_FALSE(rig.peer(QStringLiteral("dev-b"))->changelogCounts.has_value()) << "a forged push changes nothing";

    pushFrom(QStringLiteral("10.77.0.2"), 5);
    const Peer updated = *rig.peer(QStringLiteral("dev-b"));
    // The count is 5 and not 99: the accepted push took effect and nothing of the refused one was
    // kept.
    EXPECT_EQ(updated.changelogCounts, std::optional<ProjectCounts>(ProjectCounts{{QStringLiteral("p1"), 5}}));
    EXPECT_EQ(updated.localMaxIndex, std::optional<ProjectCounts>(ProjectCounts{{QStringLiteral("p1"), 40}}));
}

} // namespace
} // namespace tovrin
