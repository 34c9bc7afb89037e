// The server's waits for its clients' answers, in virtual time, and the vector-clock backfill's paging.

#include "core/util/detach.h"
#include "features/changelog_sync/data/server/sync_pending_ack_orchestrator.h"
#include "features/changelog_sync/data/server/sync_server_vclock_backfill.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// How a wait ended.
struct AckWaitOutcome {
    // Set after an answer as well as after an error. Finished with neither an answer nor an error
    // is how a time-out looks, while an unfinished outcome means the wait still runs.
    bool finished = false;
    std::optional<qint64> answer;
    std::optional<QString> error;
};

// A test registers a slot, starts the wait detached, and then moves the fake scheduler or delivers
// answers by hand. The outcome object is shared with the running coroutine, so the test can look
// at it at any moment.
class SyncPendingAckTest : public ::testing::Test {
protected:
    // The slot is registered before the wait starts, so an answer delivered as soon as this
    // returns already finds it. The batch index logged with a time-out is the key itself.
    std::shared_ptr<AckWaitOutcome> wait(qint64 key, std::chrono::milliseconds timeout = 45s) {
        auto outcome = std::make_shared<AckWaitOutcome>();
        auto slot = acks.registerPendingAck<qint64, qint64>(key, QStringLiteral("c1"), *pending);
        detach(drive(acks.waitForAck<qint64, qint64>(key, QStringLiteral("c1"), slot, pending, timeout,
                                                     Json{{"batchIndex", key}}, timeoutError,
                                                     QStringLiteral("Batch ACK timeout")),
                     outcome));
        return outcome;
    }
    // Static, with both parameters by value: they are copied into the coroutine's frame and so
    // outlive the call to wait(), which returns while this is still suspended.
    static QCoro::Task<void> drive(QCoro::Task<std::optional<qint64>> task, std::shared_ptr<AckWaitOutcome> outcome) {
        try {
            outcome->answer = co_await std::move(task);
        } catch (const SyncException& error) {
            // Errors of the SyncException family become part of the outcome. Anything else leaves
            // `finished` false, and the test then fails on that.
            outcome->error = error.message();
        }
        outcome->finished = true;
    }

    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    SyncPendingAckOrchestrator acks{scheduler};
    // Keyed first by client and then by the awaited key, so two clients can wait for the same
    // batch index without meeting.
    std::shared_ptr<PendingAckMap<qint64, qint64>> pending = std::make_shared<PendingAckMap<qint64, qint64>>();
    // Given to every wait as its time-out error, though a wait that runs out here yields an empty
    // answer and leaves `error` unset.
    std::exception_ptr timeoutError =
        std::make_exception_ptr(SyncTransferException(QStringLiteral("Batch ACK timeout"), SyncErrorCode::timeout));
};

TEST_F(SyncPendingAckTest, AnAnswerForItsKeyCompletesTheWaitAndAnyOtherIsDropped) {
    const auto outcome = wait(3);
    // First the right client with another key, then the right key from another client: both parts
    // must match. The extra parentheses keep the comma between the template arguments from
    // splitting the macro's arguments.
    EXPECT_FALSE((acks.deliver<qint64, qint64>(QStringLiteral("c1"), 4, 9, *pending, QStringLiteral("batch_ack"))));
    EXPECT_FALSE((acks.deliver<qint64, qint64>(QStringLiteral("c2"), 3, 9, *pending, QStringLiteral("batch_ack"))));
    scheduler->advance(1s);
    EXPECT_FALSE(outcome->finished);
    EXPECT_TRUE((acks.deliver<qint64, qint64>(QStringLiteral("c1"), 3, 7, *pending, QStringLiteral("batch_ack"))));
    // Lets pending work run before the outcome is read, so the test does not depend on the wait
    // resuming inside deliver().
    scheduler->flush();
    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(outcome->answer, 7);
    // The answered slot must be gone, or a second answer for key 3 would find it. The index
    // operator creates a missing entry, so this also holds if the client's whole entry was
    // removed.
    EXPECT_TRUE((*pending)[QStringLiteral("c1")].empty());
}

TEST_F(SyncPendingAckTest, TheTimeOutTakesTheSlotAndALateAnswerFindsNothing) {
    const auto outcome = wait(0);
    // The default time-out is 45 s: at 44 s the wait still runs, and one more second ends it
    // exactly on the limit.
    scheduler->advance(44s);
    EXPECT_FALSE(outcome->finished);
    scheduler->advance(1s);
    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(outcome->answer, std::nullopt);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Batch ACK timeout")).size(), 1);
    scheduler->advance(1s);
    EXPECT_FALSE((acks.deliver<qint64, qint64>(QStringLiteral("c1"), 0, 1, *pending, QStringLiteral("batch_ack"))));
}

TEST_F(SyncPendingAckTest, FailingAClientEndsItsWaitAtOnceAndASecondFailIsANoOp) {
    const auto outcome = wait(0);
    const auto lost = std::make_exception_ptr(
        SyncConnectionException(QStringLiteral("Peer disconnected before ACK"), SyncErrorCode::connectionLost));
    // Returns how many waits it failed. The first call takes the one slot, so the second finds
    // none and gives 0.
    EXPECT_EQ(acks.failAllForClient(QStringLiteral("c1"), lost, *pending), 1);
    EXPECT_EQ(acks.failAllForClient(QStringLiteral("c1"), lost, *pending), 0);
    scheduler->flush();
    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(outcome->error, QStringLiteral("Peer disconnected before ACK"));
    // The 45 s timer must go with the wait, or it would fire later for a slot that no longer
    // exists.
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

// ---- backfill ----

QList<ChangelogEntry> backfillRows(const QString& origin, qint64 from, qint64 to) {
    QList<ChangelogEntry> rows;
    // Both ends are included, and `from` above `to` gives no rows, which is how the source below
    // produces its empty last page.
    for (qint64 i = from; i <= to; ++i) {
        ChangelogEntry entry;
        entry.originDeviceId = origin;
        entry.localIndex = i;
        rows.append(entry);
    }
    return rows;
}

// Origins held up to a local index each, served in pages above an index.
struct BackfillSource {
    // The highest index held for each origin; 250 stands for the rows 1 to 250.
    std::map<QString, qint64> held;
    int fetches = 0;
    SyncServerVclockBackfill::FetchPage fetch() {
        // The function captures this object, so the source must outlive the backfill built from
        // it.
        return [this](QString origin, qint64 after, int limit) -> QCoro::Task<QList<ChangelogEntry>> {
            ++fetches;
            const qint64 top = held.count(origin) ? held.at(origin) : 0;
            // With 250 rows held and a limit of 100, after = 100 gives rows 101 to 200, after =
            // 200 gives 201 to 250, and after = 250 asks for 251 to 250, which is empty. An
            // unknown origin has top 0 and so no rows at all.
            co_return backfillRows(origin, std::max<qint64>(after + 1, 1), std::min(top, after + limit));
        };
    }
};

TEST(SyncServerVclockBackfillTest, PlansOnlyWhatThePeerLacksAndNeverItsOwnOrigin) {
    // B is level on both sides and drops out. P is the peer's own origin and is left out although
    // 99 is above 3. A is unknown to the peer, so it is planned from -1.
    const SyncVclock own{{QStringLiteral("A"), 40}, {QStringLiteral("B"), 10}, {QStringLiteral("P"), 99}};
    const SyncVclock peer{{QStringLiteral("B"), 10}, {QStringLiteral("P"), 3}};
    EXPECT_EQ(SyncServerVclockBackfill::plan(QStringLiteral("P"), own, peer, true),
              (SyncVclock{{QStringLiteral("A"), -1}}));
    // With the last argument false, or with no clock from the peer, nothing is planned, rather
    // than everything being taken as missing.
    EXPECT_TRUE(SyncServerVclockBackfill::plan(QStringLiteral("P"), own, peer, false).empty());
    EXPECT_TRUE(SyncServerVclockBackfill::plan(QStringLiteral("P"), own, std::nullopt, true).empty());
}

TEST(SyncServerVclockBackfillTest, ThreeOriginsOf3000SendAllOfTheFirstTwoThousandOfTheSecondNoneOfTheThird) {
    BackfillSource source{{{QStringLiteral("A"), 3000}, {QStringLiteral("B"), 3000}, {QStringLiteral("C"), 3000}}};
    SyncServerVclockBackfill backfill(source.fetch());
    std::map<QString, qint64> sent;
    QSet<QString> keys;
    auto handler = [&](QList<ChangelogEntry> entries) -> QCoro::Task<void> {
        for (const ChangelogEntry& entry : entries) {
            ++sent[entry.originDeviceId];
            // A key seen twice would mean that two pages overlapped or an origin was read again.
            EXPECT_FALSE(keys.contains(SyncServerVclockBackfill::keyOf(entry)));
            keys.insert(SyncServerVclockBackfill::keyOf(entry));
        }
        co_return;
    };
    const SyncVclock plan{{QStringLiteral("A"), -1}, {QStringLiteral("B"), -1}, {QStringLiteral("C"), -1}};
    const VclockBackfillResult result = test::await(backfill.stream({}, plan, handler));
    // The cap of 5000 rows counts over all origins: 3000 of A leave 2000 for B. The flag is true
    // because rows remain unsent; the next test, with nothing left over, expects false.
    EXPECT_EQ(result, (VclockBackfillResult{5000, true}));
    EXPECT_EQ(sent[QStringLiteral("A")], 3000);
    EXPECT_EQ(sent[QStringLiteral("B")], 2000);
    EXPECT_EQ(sent[QStringLiteral("C")], 0);
}

TEST(SyncServerVclockBackfillTest, AnOriginWhoseRowsWereAllStreamedIsReadToItsEndAndSendsNothing) {
    BackfillSource source{{{QStringLiteral("A"), 250}}};
    SyncServerVclockBackfill backfill(source.fetch());
    QSet<QString> streamed;
    for (const ChangelogEntry& entry : backfillRows(QStringLiteral("A"), 1, 250)) {
        streamed.insert(SyncServerVclockBackfill::keyOf(entry));
    }
    int batches = 0;
    auto handler = [&](QList<ChangelogEntry>) -> QCoro::Task<void> {
        ++batches;
        co_return;
    };
    const VclockBackfillResult result =
        test::await(backfill.stream(streamed, SyncVclock{{QStringLiteral("A"), -1}}, handler));
    EXPECT_EQ(result, (VclockBackfillResult{0, false}));
    EXPECT_EQ(batches, 0);
    // A page whose rows were all streamed before is not taken for the end. Reading goes on until a
    // page comes back empty, so an unsent row further on would still be reached.
    EXPECT_EQ(source.fetches, 4); // 100, 100, 50, then the empty page
}

} // namespace
} // namespace tovrin
