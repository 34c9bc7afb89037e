/*
 * Checks how FrameQueue matches incoming frames to waits, which frames it keeps, and how a wait
 * ends: with an answer, at its deadline or by a closed connection. The first fixture pushes frame
 * text straight into the queue and moves a fake scheduler, so deadlines can be tested to the
 * millisecond. The second attaches the queue to a real WebSocket over loopback and runs the event
 * loop in real time, because the frame length rule is tested on a live connection.
 */
#include "core/shared/logger/app_logger.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/network/frame_queue.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Timestamp given to the frames; wait() counts its deadlines from the scheduler's clock instead.
const DateTime kQueueAt = DateTime::utc(2026, 3, 5, 9, 41, 7);

using FrameAnswer = std::optional<WsChangelogMessage>;

// A wait in virtual time whose outcome the test reads after advancing.
struct FrameWaitRun {
    // Shared by the test and the capturing coroutine, which fills it in. There are two layers of
    // optional: the outer one is the finished result, the inner one is empty when the wait ended
    // without a frame.
    std::shared_ptr<test::detail::AwaitState<FrameAnswer>> state =
        std::make_shared<test::detail::AwaitState<FrameAnswer>>();
    QCoro::Task<void> runner;
};

QString queueFrameText(const WsChangelogMessage& frame) {
    return frame.toJson();
}

class FrameQueueTest : public ::testing::Test {
protected:
    void wait(FrameWaitRun& run, std::chrono::milliseconds within, FrameExpectation expectation) {
        const DateTime deadline = scheduler->wallClock()->now().add(within);
        run.runner = test::detail::capture(queue.next(deadline, std::move(expectation)), run.state);
        // Lets the wait run until it suspends, or finish at once when a queued frame already
        // matches, before the test goes on.
        scheduler->flush();
    }
    void push(const WsChangelogMessage& frame) {
        queue.pushText(queueFrameText(frame));
        // Resumes a wait that this frame satisfies, so done can be read right after the push.
        scheduler->flush();
    }
    // The ones a sync wait must never take nor let move its deadline.
    void pushNoise() {
        push(WsChangelogMessage(QStringLiteral("ping"), std::nullopt, kQueueAt));
        push(WsChangelogMessage(QStringLiteral("pong"), std::nullopt, kQueueAt));
        WsChangelogMessage::PinChangedFields pin;
        pin.deviceId = QStringLiteral("dB");
        push(WsChangelogMessage::pinChanged(kQueueAt, pin));
        push(WsChangelogMessage::pairRequest(kQueueAt, QStringLiteral("dB"), QStringLiteral("p"), QStringLiteral("r")));
    }

    test::LogCapture logs;
    // Must stay above queue, whose initialiser uses it; members are initialised in order of
    // declaration.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    FrameQueue queue{scheduler, scheduler->wallClock(), AppLogger::sync()};
};

TEST_F(FrameQueueTest, TheExpectedAcknowledgementIsTakenPastNoiseAndOtherFrames) {
    QStringList broadcasts;
    // Of the four noise frames only pin_changed and pair_request arrive here; ping and pong are
    // neither passed on nor queued.
    queue.setBroadcastHandler([&](const WsChangelogMessage& frame) { broadcasts << frame.type(); });
    FrameWaitRun run;
    wait(run, 45s, FrameExpectation::batchAck(3));
    pushNoise();
    // The right kind of frame with the wrong index: 2 instead of 3.
    push(WsChangelogMessage::batchAck(kQueueAt, 2, 100));
    // Still well inside the 45 s, so done could be set here only if the wrong acknowledgement had
    // been taken.
    scheduler->advance(10s);
    EXPECT_FALSE(run.state->done);
    push(WsChangelogMessage::batchAck(kQueueAt, 3, 100));
    ASSERT_TRUE(run.state->done);
    ASSERT_FALSE(run.state->error);
    // The first dereference reads the finished result, and the check is then whether that holds a
    // frame or is the empty answer of a passed deadline.
    ASSERT_TRUE(*run.state->value);
    EXPECT_EQ((*(*run.state->value)->payload())["batchIndex"], 3);
    // Not the answer, so still there for whoever waits for it.
    ASSERT_EQ(queue.queuedCount(), 1);
    EXPECT_EQ((*queue.queued().front().payload())["batchIndex"], 2);
    EXPECT_EQ(broadcasts, (QStringList{QStringLiteral("pin_changed"), QStringLiteral("pair_request")}));
}

TEST_F(FrameQueueTest, WithoutTheAnswerTheWaitEndsAtTheOriginalDeadlineConsumingNothing) {
    FrameWaitRun run;
    wait(run, 45s, FrameExpectation::batchAck(3));
    // The steps add up to 20 s + 24 s + 999 ms = 44.999 s, and the last 1 ms reaches 45 s exactly.
    // If a frame restarted the wait, those pushed at 44 s would move its end to 89 s.
    scheduler->advance(20s);
    pushNoise();
    push(WsChangelogMessage::batchAck(kQueueAt, 2, 100));
    scheduler->advance(24s);
    pushNoise();
    scheduler->advance(999ms);
    EXPECT_FALSE(run.state->done);
    scheduler->advance(1ms);
    ASSERT_TRUE(run.state->done);
    ASSERT_FALSE(run.state->error);
    EXPECT_FALSE(*run.state->value);
    // Only the batch_ack is counted; the eight noise frames left nothing behind.
    EXPECT_EQ(queue.queuedCount(), 1);
    // The queued frame is still there for the next wait.
    FrameWaitRun again;
    // No time is advanced after this: the flush inside wait() is enough, since the answer is
    // already queued. Taking it also removes it, hence the count of 0 below.
    wait(again, 1s, FrameExpectation::batchAck(2));
    ASSERT_TRUE(again.state->done);
    EXPECT_TRUE(*again.state->value);
    EXPECT_EQ(queue.queuedCount(), 0);
}

TEST_F(FrameQueueTest, EachWaitTakesOnlyItsOwnKindOfFrame) {
    // Each case pairs a frame the wait must pass over with one it must take. The first two differ
    // only in the image id; in the third the batch_ack is of another kind, and a rejection ends
    // the wait as a normal answer, not as an error.
    const struct {
        const char* label;
        FrameExpectation expectation;
        WsChangelogMessage refused;
        WsChangelogMessage taken;
    } cases[] = {
        {"file_ack of another image", FrameExpectation::fileAck(QStringLiteral("img1")),
         WsChangelogMessage::fileAck(kQueueAt, QStringLiteral("img2")),
         WsChangelogMessage::fileAck(kQueueAt, QStringLiteral("img1"))},
        {"file_resume of another image", FrameExpectation::fileAnswer(QStringLiteral("img1")),
         WsChangelogMessage::fileResume(kQueueAt, QStringLiteral("img2"), 1),
         WsChangelogMessage::fileResume(kQueueAt, QStringLiteral("img1"), 1)},
        {"negotiation past a batch", FrameExpectation::negotiationAnswer(),
         WsChangelogMessage::batchAck(kQueueAt, 1, 1),
         WsChangelogMessage::syncRejectReason(kQueueAt, QStringLiteral("unauthenticated"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new queue for each case, because the refused frame stays queued and would upset the
        // count of the next one.
        FrameQueue own(scheduler, scheduler->wallClock(), AppLogger::sync());
        FrameWaitRun run;
        // Written out because wait() works on the fixture's queue, not on this one.
        run.runner = test::detail::capture(own.next(scheduler->wallClock()->now().add(30s), c.expectation), run.state);
        own.pushText(c.refused.toJson());
        scheduler->flush();
        EXPECT_FALSE(run.state->done);
        own.pushText(c.taken.toJson());
        scheduler->flush();
        ASSERT_TRUE(run.state->done);
        ASSERT_TRUE(*run.state->value);
        EXPECT_EQ(**run.state->value, c.taken);
        // The one left is the refused frame.
        EXPECT_EQ(own.queuedCount(), 1);
    }
}

TEST_F(FrameQueueTest, AFrameAlreadyQueuedAnswersAtOnceAndMalformedOnesAreSkipped) {
    // Two ways to be malformed: text that is not JSON, and valid JSON whose type is a number.
    queue.pushText(QStringLiteral("{not json"));
    queue.pushText(QStringLiteral(R"({"type":7})"));
    push(WsChangelogMessage::fileAck(kQueueAt, QStringLiteral("img1")));
    // Exactly one entry for each malformed text, so the valid frame logged nothing.
    EXPECT_EQ(logs.entries().size(), 2);
    EXPECT_TRUE(logs.entries().first().message.startsWith(QStringLiteral("Skipping malformed WS message: ")));
    FrameWaitRun run;
    // With 0 ms there is no time for a new frame, so the answer can come only from the queue.
    wait(run, 0ms, FrameExpectation::fileAck(QStringLiteral("img1")));
    ASSERT_TRUE(run.state->done);
    EXPECT_TRUE(*run.state->value);
}

TEST_F(FrameQueueTest, AClosedConnectionEndsTheWaitWithConnectionLost) {
    FrameWaitRun run;
    wait(run, 45s, FrameExpectation::batchAck(1));
    queue.close(QStringLiteral("remote-close"));
    scheduler->flush();
    ASSERT_TRUE(run.state->done);
    // Losing the connection is reported as an exception, unlike a passed deadline, which gives an
    // empty answer.
    ASSERT_TRUE(run.state->error);
    try {
        // An exception of another type is not caught below and fails the test.
        std::rethrow_exception(run.state->error);
    } catch (const SyncConnectionException& error) {
        EXPECT_EQ(error.code(), SyncErrorCode::connectionLost);
    }
    // A wait begun after the close throws as well, so the queue remembers that it is closed.
    EXPECT_THROW(test::await(queue.next(kQueueAt.add(1h), FrameExpectation::batchAck(1))), SyncConnectionException);
}

// A dialled socket over loopback: the peer's frame goes through the same rule as the server's.
class FrameQueueSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port, which serverPort() gives to the client below.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            // The server owns the connection, so the raw peer pointer needs no delete and is valid
            // only while the server lives.
            peer->setParent(&server);
            applyWsTransportLimits(*peer);
        });
        // Limits and queue are set up before open(), so both are in place when the first frame
        // arrives.
        applyWsTransportLimits(client);
        queue.attach(&client);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
        // newConnection is delivered by the event loop; until it has run, peer is null and the
        // tests could not send.
        ASSERT_TRUE(test::runEventLoopUntil([this] { return peer != nullptr; }, 10s));
    }

    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    QWebSocket client;
    QWebSocket* peer = nullptr;
    // Declared after client and so destroyed before it: the attached socket outlives the queue.
    FrameQueue queue{scheduler, scheduler->wallClock(), AppLogger::sync()};
};

TEST_F(FrameQueueSocketTest, AFrameOneCharacterOverTheRuleClosesAsOversized) {
    // One character past the limit is the shortest text that must be refused. As 'x' takes one
    // byte in UTF-8, the length is the same in characters and bytes.
    peer->sendTextMessage(QString(kWsMaxFrameLength + 1, QLatin1Char('x')));
    ASSERT_TRUE(test::runEventLoopUntil([this] { return queue.isClosed(); }, 60s));
    EXPECT_EQ(queue.closeReason(), QStringLiteral("oversized-frame"));
    EXPECT_EQ(queue.queuedCount(), 0);
}

TEST_F(FrameQueueSocketTest, AMebibyteInOneFieldIsDecoded) {
    // 1048576 is 1024 × 1024. The JSON around the content makes the whole frame longer than that,
    // so the frame limit has to leave room above one mebibyte.
    const Json payload{{"imageId", "i"}, {"fileContent", std::string(1048576, 'A')}};
    peer->sendTextMessage(WsChangelogMessage(QStringLiteral("file_transfer"), payload, kQueueAt).toJson());
    ASSERT_TRUE(test::runEventLoopUntil([this] { return queue.queuedCount() == 1; }, 30s));
    EXPECT_EQ(queue.queued().front().readFileTransfer().fileContent.size(), 1048576);
    EXPECT_FALSE(queue.isClosed());
}

} // namespace
} // namespace tovrin
