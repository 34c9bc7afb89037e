// The client's send phase over a loopback socket: pages of 100 with rising indexes, stale
// acknowledgements skipped, an unanswered batch resent at most three times, keep-alive pings that change
// nothing over three minutes, and the completion with the baseline moved.

#include "features/changelog_sync/data/services/sync_session_fixture.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Tests with records due must either script peer.onFrame before the send starts or keep the task
// pending and answer from outside, because the send waits for an acknowledgement after each batch.
class SyncSendBatchesTest : public test::SyncSessionFixture {
protected:
    // Writes serials 1 to count straight into the changelog table. The origin is kSelf and not
    // record()'s default kPeer, so the rows are this device's own; the highest serial is also the
    // local index the baseline should end on.
    void seedOwnRecords(int count) {
        for (int i = 1; i <= count; ++i) {
            device.database->insert(test::changelogRow(record(i, ChangelogActionType::add, QStringLiteral("nodes"),
                                                              test::numberedId('n', i), QStringLiteral("name"),
                                                              QStringLiteral("Pump"), kProject, kSelf)));
        }
    }
    // Echoes each batch's index and size back as its acknowledgement. It must be installed before
    // sendAll(), since a frame that arrives without a handler is only stored.
    void acknowledgeEveryBatch() {
        peer.onFrame = [this](const WsChangelogMessage& frame) {
            if (frame.type() == QLatin1String("batch_changelog")) {
                peer.send(WsChangelogMessage::batchAck(DateTime::utc(2026, 3, 5, 9), payloadInt(frame, "batchIndex"),
                                                       payloadInt(frame, "batchSize")));
            }
        };
    }
    // Returns the task unawaited, so a test can await it at once or keep it pending while it moves
    // the fake time. The QPointer turns null if the socket is destroyed during the send.
    QCoro::Task<SyncSendResult> sendAll() {
        return send->sendOurChangelogsToPeer({}, {}, kPeer, 3, std::nullopt, kProject,
                                             QPointer<QWebSocket>(client.get()), &frames, DateTime::utc(2026, 3, 5, 9));
    }
};

TEST_F(SyncSendBatchesTest, TwoHundredFiftyRecordsGoAsThreeAcknowledgedPages) {
    seedOwnRecords(250);
    acknowledgeEveryBatch();
    const SyncSendResult result = test::await(sendAll());
    // The send can finish before the peer has read the last frame from the socket, so the counts
    // below wait for the completion to arrive.
    ASSERT_TRUE(test::runEventLoopUntil([this] { return !peer.ofType("sync_complete").isEmpty(); }, 5s));

    const QList<WsChangelogMessage> batches = peer.ofType("batch_changelog");
    ASSERT_EQ(batches.size(), 3);
    // 250 records split as 100 + 100 + 50: the last page carries the remainder, while total stays
    // 250 on each page.
    const qint64 sizes[] = {100, 100, 50};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(payloadInt(batches[i], "batchIndex"), i);
        EXPECT_EQ(payloadInt(batches[i], "batchSize"), sizes[i]);
        EXPECT_EQ(payloadInt(batches[i], "total"), 250);
    }
    EXPECT_EQ(result.sentCount, 250);
    EXPECT_EQ(result.appliedByPeer, 250);
    EXPECT_EQ(payloadInt(peer.ofType("sync_complete")[0], "items_synced"), 250);
    // The per-peer baseline moved to the last record sent, with its cursor.
    const std::optional<SyncBaselineCursor> cursor = store->getPeerBaselineCursor(kProject, kPeer);
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(cursor->originDeviceId, kSelf);
    EXPECT_EQ(cursor->localIndex, 250);
}

TEST_F(SyncSendBatchesTest, NothingDueSendsOnlyTheCompletion) {
    const SyncSendResult result = test::await(sendAll());
    ASSERT_TRUE(test::runEventLoopUntil([this] { return !peer.received.isEmpty(); }, 5s));
    // Frames arrive in the order sent, so a single frame of type sync_complete shows that no empty
    // batch went before it.
    ASSERT_EQ(peer.received.size(), 1);
    EXPECT_EQ(peer.received[0].type(), QStringLiteral("sync_complete"));
    EXPECT_EQ(payloadInt(peer.received[0], "items_synced"), 0);
    EXPECT_FALSE(peer.received[0].payload()->contains("has_file_transfer_errors"));
    EXPECT_EQ(result.sentCount, 0);
}

TEST_F(SyncSendBatchesTest, AStaleAcknowledgementIsSkipped) {
    seedOwnRecords(150);
    peer.onFrame = [this](const WsChangelogMessage& frame) {
        if (frame.type() == QLatin1String("batch_changelog")) {
            const qint64 index = payloadInt(frame, "batchIndex");
            // Page 1 holds the remaining 50 records. Its answer is preceded by a repeat for batch
            // 0, which must not count towards the 100 + 50 = 150 expected below.
            if (index == 1) {
                peer.send(WsChangelogMessage::batchAck(DateTime::utc(2026, 3, 5, 9), 0, 100)); // late, for batch 0
            }
            peer.send(
                WsChangelogMessage::batchAck(DateTime::utc(2026, 3, 5, 9), index, payloadInt(frame, "batchSize")));
        }
    };
    const SyncSendResult result = test::await(sendAll());
    EXPECT_EQ(result.appliedByPeer, 150);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Skipping stale/duplicate batch_ack")).size(), 1);
}

TEST_F(SyncSendBatchesTest, AnUnansweredBatchIsResentAtMostThreeTimes) {
    seedOwnRecords(10);
    // Awaiting here would hang: the acknowledgement timeout runs on the fake scheduler, which
    // moves only when this test advances it. The outcome is collected in state instead.
    auto state = std::make_shared<test::detail::AwaitState<SyncSendResult>>();
    QCoro::Task<void> pending = test::detail::capture(sendAll(), state);
    // One first send and three resends make four. Each round sees the frame arrive before 45 s
    // pass, enough to end one wait; the fourth advance brings the error instead of a fifth batch.
    for (int sent = 1; sent <= 4; ++sent) {
        ASSERT_TRUE(test::runEventLoopUntil([this, sent] { return peer.ofType("batch_changelog").size() == sent; }, 5s))
            << sent;
        scheduler->advance(45s);
    }
    ASSERT_TRUE(test::runEventLoopUntil([state] { return state->done; }, 5s));
    ASSERT_TRUE(state->error);
    try {
        std::rethrow_exception(state->error);
    } catch (const SyncTransferException& error) {
        EXPECT_EQ(error.code(), SyncErrorCode::timeout);
        EXPECT_EQ(error.message(), QStringLiteral("ACK timeout for batch 0"));
    }
    for (const WsChangelogMessage& frame : peer.ofType("batch_changelog")) {
        EXPECT_EQ(payloadInt(frame, "batchIndex"), 0);
    }
    EXPECT_TRUE(peer.ofType("sync_complete").isEmpty());
    // After a failure no sync time may be stored, or the ten unconfirmed records would look
    // delivered.
    EXPECT_FALSE(store->getPeerLastSyncedAt(kProject, kPeer).has_value());
}

TEST_F(SyncSendBatchesTest, PingsEveryThirtySecondsOverThreeMinutesChangeNothing) {
    seedOwnRecords(600);
    auto state = std::make_shared<test::detail::AwaitState<SyncSendResult>>();
    QCoro::Task<void> pending = test::detail::capture(sendAll(), state);
    for (int page = 0; page < 6; ++page) {
        ASSERT_TRUE(
            test::runEventLoopUntil([this, page] { return peer.ofType("batch_changelog").size() == page + 1; }, 5s));
        // The server pings, waits 30 s and pings again before it acknowledges.
        peer.sendText(QStringLiteral(R"({"type":"ping","payload":{}})"));
        // The predicate cannot become true, so this just runs the event loop for 20 ms and lets
        // the ping reach the client before the fake time jumps.
        test::runEventLoopUntil([] { return false; }, 20ms);
        scheduler->advance(30s);
        peer.sendText(QStringLiteral(R"({"type":"ping","payload":{}})"));
        peer.send(WsChangelogMessage::batchAck(DateTime::utc(2026, 3, 5, 9), page, 100));
    }
    ASSERT_TRUE(test::runEventLoopUntil([state] { return state->done; }, 5s));
    ASSERT_FALSE(state->error);
    EXPECT_EQ(state->value->sentCount, 600);
    // 600 records fill exactly 6 pages, so a resend provoked by a ping or by the waiting would
    // raise this count.
    EXPECT_EQ(peer.ofType("batch_changelog").size(), 6);
    // Six pages at 30 s each give 180 s.
    EXPECT_GE(scheduler->elapsed(), 180s);
}

} // namespace
} // namespace tovrin
