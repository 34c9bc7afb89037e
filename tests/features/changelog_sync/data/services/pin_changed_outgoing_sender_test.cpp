// The one-shot sender: refused dials are retried after jittered pauses, a socket that is not connected is
// given up at once, and an acknowledged send gets its acknowledgement, hands later frames of the held
// connection on and closes it a minute after the wait; a late acknowledgement is absorbed.

#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/error/socket_exception.h"
#include "core/error/timeout_exception.h"
#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/data/services/pin_changed_outgoing_sender_impl.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fixed_retry_jitter.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QWebSocket>
#include <QWebSocketServer>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// A fixed stamp keeps the built frames the same from run to run. The hand-written malformed frame
// further down spells out the same instant, so its payload is the part that is wrong, not its
// time.
const DateTime kPinSenderStamp = DateTime::utc(2026, 3, 5, 9, 41, 7);

WsMessage pinSenderPairRequest(const QString& requestId) {
    return WsChangelogMessage::pairRequest(kPinSenderStamp, QStringLiteral("device-b"), QStringLiteral("project-p"),
                                           requestId)
        .envelope();
}

// A peer's server on loopback: keeps what the sender writes and lets the test answer on the same socket.
class LoopbackPinPeer {
public:
    // Port 0 lets the system pick a free port, so a test must read port() after construction
    // instead of assuming a number. EXPECT is used because the ASSERT macros return from the
    // function and cannot be used in a constructor.
    LoopbackPinPeer() {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            QWebSocket* socket = m_server.nextPendingConnection();
            socket->setParent(&m_server);
            // The newest connection replaces the one before, so send() answers on the latest
            // socket, while the counters and received add up over all connections.
            m_socket = socket;
            ++connections;
            QObject::connect(socket, &QWebSocket::textMessageReceived,
                             [this](const QString& text) { received << text; });
            QObject::connect(socket, &QWebSocket::disconnected, [this] { ++disconnects; });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // ASSERT_TRUE leaves just this helper when no peer socket is alive; the calling test runs on
    // and fails at its next wait.
    void send(const QString& text) {
        ASSERT_TRUE(m_socket);
        m_socket->sendTextMessage(text);
    }

    // Declared before m_server and so destroyed after it: a disconnected signal raised while the
    // server takes its sockets down still finds these members alive.
    QStringList received;
    int connections = 0;
    int disconnects = 0;

private:
    QWebSocketServer m_server{QStringLiteral("pin-peer"), QWebSocketServer::NonSecureMode};
    // A QPointer turns null once the socket object is deleted, which is what the check in send()
    // relies on.
    QPointer<QWebSocket> m_socket;
};

// Dials by script: each dial either throws what the script says or opens a real loopback connection.
class ScriptedPinLink final : public OutboundPeerLink {
public:
    explicit ScriptedPinLink(std::shared_ptr<test::FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    QString webSocketUrl(const QString& host, int port) const override {
        return QStringLiteral("ws://%1:%2").arg(host).arg(port);
    }
    // The body is a coroutine, so a scripted exception is kept in the task and surfaces where the
    // sender awaits it. QCoro tasks start running when called, so the dial is recorded before the
    // caller gets the task back.
    QCoro::Task<std::unique_ptr<QWebSocket>> connectWebSocket(QString url, std::chrono::milliseconds) override {
        dialedAt << m_scheduler->elapsed();
        // The dial is recorded first, so the size of dialedAt is its number counted from 1. With
        // two entries in failures, dials 1 and 2 read indexes 0 and 1 and throw; dial 3 finds 2 >=
        // 3 false and goes on to the check of always.
        if (failures.size() >= dialedAt.size() && failures.at(dialedAt.size() - 1)) {
            std::rethrow_exception(failures.at(dialedAt.size() - 1));
        }
        if (always) {
            std::rethrow_exception(always);
        }
        auto socket = std::make_unique<QWebSocket>();
        socket->open(QUrl(url));
        // This wait runs on real time and needs the Qt event loop, unlike the pauses on the fake
        // scheduler. A time-out does not throw here, so the state check below decides whether the
        // dial failed.
        co_await qCoro(socket.get(), &QWebSocket::connected, 5s);
        if (socket->state() != QAbstractSocket::ConnectedState) {
            throw SocketException(QStringLiteral("loopback connect failed"));
        }
        co_return socket;
    }
    QCoro::Task<bool> closeWebSocketWithin(QPointer<QWebSocket> socket, std::chrono::milliseconds) override {
        // The close is recorded in fake time even if the socket is already gone, so closedAt
        // counts the sender's requests to close. The peer sees the disconnect later, once the
        // event loop has run.
        closedAt << m_scheduler->elapsed();
        if (socket) {
            socket->close();
        }
        co_return true;
    }
    void markPeerAddressVerified(QString, QString) override {}
    QCoro::Task<void> refreshPeerDiscovery() override { co_return; }

    // Per dial, in order: what it throws (null: it connects).
    QList<std::exception_ptr> failures;
    // Thrown by every dial past the list.
    std::exception_ptr always;
    // Both lists hold fake-clock readings, so tests can compare exact instants, and their sizes
    // give the number of dials and of graceful closes.
    QList<std::chrono::milliseconds> dialedAt;
    QList<std::chrono::milliseconds> closedAt;

private:
    std::shared_ptr<test::FakeScheduler> m_scheduler;
};

// Without an osCode the error carries text alone, a case the sender treats differently from the
// same text with a code. The address is just data in the exception; nothing connects to it.
std::exception_ptr pinSocketError(const QString& message, std::optional<int> osCode) {
    return std::make_exception_ptr(SocketException(message, QStringLiteral("10.77.0.2"), 8765, osCode));
}

class PinChangedOutgoingSenderTest : public ::testing::Test {
protected:
    // The sender receives its link and jitter at construction, so it has to be rebuilt for new
    // draws to count. For the same reason a test that replaces link must do so before calling
    // this, or the sender would go on dialing the old one.
    void useJitter(QList<double> draws) {
        jitter = std::make_shared<test::FixedRetryJitter>(std::move(draws));
        sender = std::make_shared<PinChangedOutgoingSenderImpl>(link, scheduler, jitter, AppLogger::sync());
    }
    // Starts the task and returns a state that the test can poll for done, value and error while
    // it moves the fake clock or the event loop itself. Awaiting the task directly would leave
    // nobody to advance the time.
    template <typename T>
    std::shared_ptr<test::detail::AwaitState<T>> start(QCoro::Task<T>&& task) {
        auto state = std::make_shared<test::detail::AwaitState<T>>();
        runners.push_back(test::detail::capture(std::move(task), state));
        return state;
    }

    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<ScriptedPinLink> link = std::make_shared<ScriptedPinLink>(scheduler);
    std::shared_ptr<test::FixedRetryJitter> jitter = std::make_shared<test::FixedRetryJitter>();
    // The initializer reads link, scheduler and jitter, so it has to stay below them: members are
    // initialized in the order of their declaration.
    std::shared_ptr<PinChangedOutgoingSenderImpl> sender =
        std::make_shared<PinChangedOutgoingSenderImpl>(link, scheduler, jitter, AppLogger::sync());
    // Declared last and so destroyed first, while the sender, link and scheduler members still
    // exist.
    std::vector<QCoro::Task<void>> runners;
};

// Five dials leave four pauses, with bases of 0.3, 0.7, 2 and 4 seconds. The first pair of bounds,
// for example, is 0.3 × 0.6 = 0.18 and 0.3 × 1.4 = 0.42.
TEST_F(PinChangedOutgoingSenderTest, RefusedDialsAreRetriedAfterJitteredPausesAndThenDropped) {
    // The lowest, a middle and the highest draw: every pause stays within 0.6 to 1.4 times its base.
    const QList<std::pair<double, double>> bounds{{0.18, 0.42}, {0.42, 0.98}, {1.2, 2.8}, {2.4, 5.6}};
    for (const double draw : {0.0, 0.5, 0.999999}) {
        SCOPED_TRACE(draw);
        // A fresh link makes dialedAt start empty in each round. The scheduler is shared by the
        // rounds and its clock keeps running, so the first dial is compared with begin and not
        // with zero.
        link = std::make_shared<ScriptedPinLink>(scheduler);
        link->always = pinSocketError(QStringLiteral("Connection refused"), 111);
        useJitter({draw});
        logs.clear();
        const std::chrono::milliseconds begin = scheduler->elapsed();
        auto state = start(sender->send(QStringLiteral("10.77.0.2"), pinSenderPairRequest(QStringLiteral("r1")), 8765));
        // The longest pauses add up to 0.42 + 0.98 + 2.8 + 5.6 = 9.8 seconds, so 20 seconds cover
        // every draw.
        scheduler->advance(20s);
        ASSERT_TRUE(state->done);
        EXPECT_FALSE(*state->value);
        ASSERT_EQ(link->dialedAt.size(), 5);
        EXPECT_EQ(link->dialedAt.first(), begin);
        for (int i = 0; i < 4; ++i) {
            const double pause =
                static_cast<double>((link->dialedAt.at(i + 1) - link->dialedAt.at(i)).count()) / 1000.0;
            EXPECT_GE(pause, bounds.at(i).first) << "pause " << i + 1;
            EXPECT_LE(pause, bounds.at(i).second) << "pause " << i + 1;
        }
        // Each failed attempt logs its own line, while giving up logs a single warning at the end.
        EXPECT_EQ(logs.withMessage(QStringLiteral("pair_request outgoing failed")).size(), 5);
        const QList<LogEntry> dropped = logs.withMessage(QStringLiteral("pair_request outgoing dropped after retries"));
        ASSERT_EQ(dropped.size(), 1);
        EXPECT_EQ(dropped.first().level, LogLevel::warning);
        EXPECT_TRUE(
            logs.withMessage(QStringLiteral("pair_request outgoing not retried — socket cannot connect")).isEmpty());
    }
}

// An error counts as not connected by its system code, or by its text in any letter case provided
// a system code is present. Refusals and time-outs stay retryable and use all five attempts.
TEST_F(PinChangedOutgoingSenderTest, ASocketThatIsNotConnectedIsTriedOnce) {
    struct Case {
        const char* label;
        std::exception_ptr error;
        int expectedDials;
    };
    // The Windows text lacks the words "not connected", so its code alone must decide; the made-up
    // code 9999 leaves the decision to the text. The same words without a code are retried, which
    // shows that text alone is not enough.
    const QList<Case> cases{
        {"Linux code", pinSocketError(QStringLiteral("Transport endpoint is not connected"), 107), 1},
        {"BSD code", pinSocketError(QStringLiteral("Socket is not connected"), 57), 1},
        {"Windows code", pinSocketError(QStringLiteral("WSAENOTCONN"), 10057), 1},
        {"system text", pinSocketError(QStringLiteral("Socket Not Connected (os)"), 9999), 1},
        {"text without a system error", pinSocketError(QStringLiteral("not connected"), std::nullopt), 5},
        {"refused", pinSocketError(QStringLiteral("Connection refused"), 111), 5},
        {"time-out", std::make_exception_ptr(TimeoutException(QStringLiteral("timed out"), 2s)), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        link = std::make_shared<ScriptedPinLink>(scheduler);
        link->always = c.error;
        useJitter({0.5});
        logs.clear();
        auto state = start(sender->send(QStringLiteral("10.77.0.2"), pinSenderPairRequest(QStringLiteral("r1")), 8765));
        scheduler->advance(20s);
        ASSERT_TRUE(state->done);
        EXPECT_FALSE(*state->value);
        EXPECT_EQ(link->dialedAt.size(), c.expectedDials);
        // The static classifier must agree with the number of dials seen, so that the rule and the
        // retry loop cannot drift apart.
        EXPECT_EQ(PinChangedOutgoingSenderImpl::isUnretryableSocketFailure(c.error), c.expectedDials == 1);
        EXPECT_EQ(logs.withMessage(QStringLiteral("pair_request outgoing not retried — socket cannot connect")).size(),
                  c.expectedDials == 1 ? 1 : 0);
        // The final dropped line appears in both outcomes; the "not retried" line comes on top of
        // it when the sender gives up at once.
        EXPECT_EQ(logs.withMessage(QStringLiteral("pair_request outgoing dropped after retries")).size(), 1);
    }
}

TEST_F(PinChangedOutgoingSenderTest, OneAttemptWhenTheCallerAsksForOne) {
    link->always = pinSocketError(QStringLiteral("Connection refused"), 111);
    useJitter({0.5});
    auto state = start(sender->send(QStringLiteral("10.77.0.2"), pinSenderPairRequest(QStringLiteral("r1")), 8765, 1));
    // No time is advanced: with a single attempt there is no pause to wait out, so running the
    // ready work is enough. The jitter must not be asked for a draw either.
    scheduler->flush();
    ASSERT_TRUE(state->done);
    EXPECT_FALSE(*state->value);
    EXPECT_EQ(link->dialedAt.size(), 1);
    EXPECT_EQ(jitter->draws(), 0);
    EXPECT_EQ(logs.withMessage(QStringLiteral("pair_request outgoing dropped after retries")).size(), 1);
}

// After writing, the sender waits 250 ms on the fake clock before it closes the socket and reports
// success. The handshake runs on real time while the fake clock stands at 0, so the close is
// expected at exactly 250 ms.
TEST_F(PinChangedOutgoingSenderTest, ASendWritesTheFrameWaitsForItToFlushAndCloses) {
    LoopbackPinPeer peer;
    const WsMessage message = pinSenderPairRequest(QStringLiteral("r1"));
    auto state = start(sender->send(QStringLiteral("127.0.0.1"), message, peer.port()));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !peer.received.isEmpty(); }, 5s));
    EXPECT_EQ(peer.received, QStringList{message.toJson()});
    // One millisecond short of the pause the socket must still be open; the next step completes
    // it.
    scheduler->advance(249ms);
    EXPECT_TRUE(link->closedAt.isEmpty());
    scheduler->advance(1ms);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return state->done; }, 5s));
    EXPECT_TRUE(*state->value);
    EXPECT_EQ(link->closedAt, QList<std::chrono::milliseconds>{250ms});
    EXPECT_EQ(logs.withMessage(QStringLiteral("pair_request outgoing sent")).size(), 1);
}

// Fake-clock timeline: frame written at 0 s, acknowledgement at 1 s, later frames at 10 s, close
// at 61 s. The minute counts from the end of the wait, not from the last frame received.
TEST_F(PinChangedOutgoingSenderTest, AnAcknowledgedSendHandsLaterFramesOnAndClosesAMinuteAfterTheWait) {
    LoopbackPinPeer peer;
    QList<WsMessage> others;
    auto state = start(sender->sendAwaitingAck(
        QStringLiteral("r1"), QStringLiteral("pair_request_ack"), QStringLiteral("127.0.0.1"), std::nullopt,
        pinSenderPairRequest(QStringLiteral("r1")), [&](const WsMessage& frame) { others << frame; }, peer.port()));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !peer.received.isEmpty(); }, 5s));

    // One second lies inside the 2 s wait, so the send must still be pending when the
    // acknowledgement arrives.
    scheduler->advance(1s);
    EXPECT_FALSE(state->done);
    peer.send(WsChangelogMessage::pairRequestAck(kPinSenderStamp, QStringLiteral("r1")).toJson());
    ASSERT_TRUE(test::runEventLoopUntil([&] { return state->done; }, 5s));
    // The first flag tells whether the acknowledgement came, the second whether the frame went
    // out.
    EXPECT_EQ(*state->value, (AckAwareSendResult{true, true}));

    // Frames of the wrong shape are dropped; an answer on the same socket reaches the caller, also an
    // acknowledgement of another request; the same acknowledgement again is absorbed.
    scheduler->advance(9s);
    // Three kinds of bad shape: text that is no JSON, JSON that is no object, and an object whose
    // payload is a number. None may reach the callback or end the hold.
    peer.send(QStringLiteral("not json"));
    peer.send(QStringLiteral("[1,2]"));
    peer.send(QStringLiteral(R"({"type":"pair_response","timestamp":"2026-03-05T09:41:07.000Z","payload":5})"));
    peer.send(WsChangelogMessage::pairRequestAck(kPinSenderStamp, QStringLiteral("r1")).toJson());
    // The wait was for r1, so this one belongs to another request and has to be handed on although
    // its type matches.
    peer.send(WsChangelogMessage::pairRequestAck(kPinSenderStamp, QStringLiteral("r2")).toJson());
    peer.send(WsChangelogMessage::pairResponse(kPinSenderStamp, QStringLiteral("r1"), true).toJson());
    ASSERT_TRUE(test::runEventLoopUntil([&] { return others.size() >= 2; }, 5s));
    // Gives a frame that should have been dropped the chance to show up, so the exact count below
    // means something.
    test::drainEventLoop();
    ASSERT_EQ(others.size(), 2);
    EXPECT_EQ(others.at(0).type(), QStringLiteral("pair_request_ack"));
    EXPECT_EQ(others.at(1).type(), QStringLiteral("pair_response"));

    // The wait ended at 1 s: the socket is closed 60 s later, not before.
    scheduler->advance(51s - 1ms);
    EXPECT_TRUE(link->closedAt.isEmpty());
    scheduler->advance(1ms);
    EXPECT_EQ(link->closedAt, QList<std::chrono::milliseconds>{61s});
    ASSERT_TRUE(test::runEventLoopUntil([&] { return peer.disconnects == 1; }, 5s));
    const QList<LogEntry> sent = logs.withMessage(QStringLiteral("outgoing sent (ack-aware)"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().data->value("acked", false), true);
    EXPECT_EQ(sent.first().data->value("heldOpenMs", 0), 60000);
}

// The wait runs out at 2 s and the acknowledgement arrives at 3 s. The result has already been
// given by then, but the held socket must still recognize the late frame and keep it from the
// caller.
TEST_F(PinChangedOutgoingSenderTest, AnAcknowledgementAfterTheWaitIsAbsorbed) {
    LoopbackPinPeer peer;
    QList<WsMessage> others;
    auto state = start(sender->sendAwaitingAck(
        QStringLiteral("r1"), QStringLiteral("pair_request_ack"), QStringLiteral("127.0.0.1"), std::nullopt,
        pinSenderPairRequest(QStringLiteral("r1")), [&](const WsMessage& frame) { others << frame; }, peer.port()));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !peer.received.isEmpty(); }, 5s));
    scheduler->advance(2s);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return state->done; }, 5s));
    EXPECT_EQ(*state->value, (AckAwareSendResult{false, true}));

    scheduler->advance(1s);
    peer.send(WsChangelogMessage::pairRequestAck(kPinSenderStamp, QStringLiteral("r1")).toJson());
    // Sent after the acknowledgement on the same socket, so once it reaches the callback the
    // earlier frame has been dealt with too.
    peer.send(WsChangelogMessage::pairResponse(kPinSenderStamp, QStringLiteral("r1"), false).toJson());
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !others.isEmpty(); }, 5s));
    test::drainEventLoop();
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(others.first().type(), QStringLiteral("pair_response"));

    // 2 + 1 + 59 = 62 s, which is 60 s after the unanswered wait ended. A missing acknowledgement
    // shortens the hold by nothing.
    scheduler->advance(59s);
    EXPECT_EQ(link->closedAt, QList<std::chrono::milliseconds>{62s});
}

// At quit the held sockets are closed at once; nothing is left waiting out their minute.
TEST_F(PinChangedOutgoingSenderTest, HeldSocketsAreClosedAtQuitAndNotAgainAtTheEndOfTheirMinute) {
    LoopbackPinPeer peer;
    // The sends run one after the other because the peer answers on its newest connection; the
    // second acknowledgement would otherwise go to the wrong socket. The fake clock stays at 0, so
    // both minutes would end at 60 s.
    for (int sent = 1; sent <= 2; ++sent) {
        const QString requestId = QStringLiteral("r%1").arg(sent);
        auto state =
            start(sender->sendAwaitingAck(requestId, QStringLiteral("pair_request_ack"), QStringLiteral("127.0.0.1"),
                                          std::nullopt, pinSenderPairRequest(requestId), nullptr, peer.port()));
        ASSERT_TRUE(test::runEventLoopUntil([&] { return peer.received.size() == sent; }, 5s));
        peer.send(WsChangelogMessage::pairRequestAck(kPinSenderStamp, requestId).toJson());
        ASSERT_TRUE(test::runEventLoopUntil([&] { return state->done; }, 5s));
    }
    EXPECT_EQ(sender->heldSocketCount(), 2u);

    scheduler->advance(10s);
    auto closing = start(sender->closeHeldSockets());
    ASSERT_TRUE(test::runEventLoopUntil([&] { return closing->done; }, 5s));
    EXPECT_FALSE(closing->error);
    EXPECT_EQ(link->closedAt, (QList<std::chrono::milliseconds>{10s, 10s}));
    EXPECT_EQ(sender->heldSocketCount(), 0u);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return peer.disconnects == 2; }, 5s));

    // Moves the clock to 70 s, past the end of both minutes. A timer left over from the hold would
    // record a third close here.
    scheduler->advance(60s);
    EXPECT_EQ(link->closedAt.size(), 2);
}

// At quit a send pausing between attempts ends at once, and no attempt starts after the stop.
TEST_F(PinChangedOutgoingSenderTest, StopEndsAPauseBetweenAttemptsAndNoAttemptFollows) {
    link->always = pinSocketError(QStringLiteral("Connection refused"), 111);
    useJitter({0.5});
    auto state = start(sender->send(QStringLiteral("10.77.0.2"), pinSenderPairRequest(QStringLiteral("r1")), 8765));
    // Runs the first attempt's ready work without moving the clock, which leaves the send inside
    // its first pause: 300 ms, as a draw of 0.5 gives the base unchanged.
    scheduler->flush();
    ASSERT_FALSE(state->done) << "pausing 300 ms after the first refusal";

    sender->stop();
    scheduler->flush();
    ASSERT_TRUE(state->done);
    EXPECT_FALSE(*state->value);
    // The clock has not moved, so the pause was cut short by the stop and did not run out.
    EXPECT_EQ(scheduler->elapsed(), 0ms);
    const QList<LogEntry> stopped = logs.withMessage(QStringLiteral("Pin and pairing sends stopped at quit"));
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_EQ(stopped.first().level, LogLevel::info);
    // The one pending send is the one in its pause.
    EXPECT_EQ(stopped.first().data.value_or(Json()), (Json{{"pending", 1}}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("pair_request outgoing not sent — quitting")).size(), 1);
    EXPECT_TRUE(logs.withMessage(QStringLiteral("pair_request outgoing dropped after retries")).isEmpty());

    auto acked = start(sender->sendAwaitingAck(QStringLiteral("r2"), QStringLiteral("pair_request_ack"),
                                               QStringLiteral("10.77.0.2"), std::nullopt,
                                               pinSenderPairRequest(QStringLiteral("r2")), {}, 8765));
    // Done without a flush or a turn of the event loop: after the stop a new send returns before
    // it dials or waits.
    ASSERT_TRUE(acked->done);
    EXPECT_EQ(*acked->value, (AckAwareSendResult{false, false}));
    scheduler->advance(20s);
    EXPECT_EQ(link->dialedAt, QList<std::chrono::milliseconds>{0ms}) << "no dial after the stop";
}

// A connection that opens only after the stop carries nothing; an acknowledgement wait under way at the
// stop ends unacknowledged, and its socket is cut off rather than held open for a minute.
TEST_F(PinChangedOutgoingSenderTest, AfterTheStopNothingIsWrittenAndNoSocketIsHeldOpen) {
    LoopbackPinPeer peer;
    auto late =
        start(sender->send(QStringLiteral("127.0.0.1"), pinSenderPairRequest(QStringLiteral("r1")), peer.port()));
    auto waiting = start(sender->sendAwaitingAck(QStringLiteral("r2"), QStringLiteral("pair_request_ack"),
                                                 QStringLiteral("127.0.0.1"), std::nullopt,
                                                 pinSenderPairRequest(QStringLiteral("r2")), {}, peer.port()));
    // Both dials are under way; the stop comes before either connection is open.
    EXPECT_EQ(link->dialedAt.size(), 2);
    sender->stop();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return late->done && waiting->done; }, 5s));
    EXPECT_FALSE(*late->value);
    // Both flags are false because the stop came before the frame could be written.
    EXPECT_EQ(*waiting->value, (AckAwareSendResult{false, false}));
    // Both connections were opened by the peer and cut off without a frame.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return peer.connections == 2 && peer.disconnects == 2; }, 5s));
    EXPECT_TRUE(peer.received.isEmpty());
    EXPECT_EQ(sender->heldSocketCount(), 0u);

    // A fresh sender whose acknowledgement wait is under way at the stop.
    sender = std::make_shared<PinChangedOutgoingSenderImpl>(link, scheduler, jitter, AppLogger::sync());
    // Here the frame is already with the peer when the stop comes, unlike the two sends above, so
    // the result must say sent but not acknowledged.
    auto acked = start(sender->sendAwaitingAck(QStringLiteral("r3"), QStringLiteral("pair_request_ack"),
                                               QStringLiteral("127.0.0.1"), std::nullopt,
                                               pinSenderPairRequest(QStringLiteral("r3")), {}, peer.port()));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return peer.received.size() == 1; }, 5s));
    scheduler->advance(500ms);
    EXPECT_FALSE(acked->done);
    sender->stop();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return acked->done; }, 5s));
    EXPECT_EQ(*acked->value, (AckAwareSendResult{false, true}));
    EXPECT_EQ(scheduler->elapsed(), 500ms) << "the wait did not run out its 2 s";
    EXPECT_EQ(sender->heldSocketCount(), 0u);
    // The count goes on from the two connections cut off earlier, so the third disconnect is that
    // of r3.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return peer.disconnects == 3; }, 5s));
    EXPECT_TRUE(link->closedAt.isEmpty()) << "cut off, not closed gracefully";
    scheduler->advance(60s);
    EXPECT_TRUE(link->closedAt.isEmpty());
}

// The acknowledged send dials once itself and then hands over to the plain send, here limited to 2
// attempts. The two scripted failures use up that first dial and the first plain attempt, so the
// third dial connects.
TEST_F(PinChangedOutgoingSenderTest, AFailedDialOfAnAcknowledgedSendFallsBackToPlainSends) {
    LoopbackPinPeer peer;
    link->failures = {pinSocketError(QStringLiteral("Connection refused"), 111),
                      pinSocketError(QStringLiteral("Connection refused"), 111)};
    useJitter({0.5});
    auto state = start(sender->sendAwaitingAck(QStringLiteral("r1"), QStringLiteral("pair_request_ack"),
                                               QStringLiteral("127.0.0.1"), 2,
                                               pinSenderPairRequest(QStringLiteral("r1")), {}, peer.port()));
    // The fallback's first attempt fails too; its second, after the first pause, connects.
    scheduler->advance(300ms);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !peer.received.isEmpty(); }, 5s));
    // The plain send's 250 ms wait before closing; the result is not given until it has passed.
    scheduler->advance(250ms);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return state->done; }, 5s));
    // The frame was delivered, but the plain send does not wait for an acknowledgement, so the
    // first flag stays false.
    EXPECT_EQ(*state->value, (AckAwareSendResult{false, true}));
    EXPECT_EQ(link->dialedAt.size(), 3);
    EXPECT_EQ(logs.withMessage(QStringLiteral("outgoing (ack-aware) failed — falling back to plain retry send")).size(),
              1);
}

} // namespace
} // namespace tovrin
