/*
 * Checks what the gap tracker decides after a finished receive when the peer's vector clock is
 * ahead of the local one: ask for the missing records again, accept the gap, or drop the record of
 * it. Each test hands the tracker a backfill outcome and the two clocks, then reads the result
 * from a map that holds one record per project and peer. That map lasts for the whole test, so
 * later steps build on what earlier ones left behind.
 */
#include "core/domain/services/sync/sync_vclock_gap_storage.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/services/vclock_gap_tracker.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <map>

namespace tovrin {
namespace {

const QString kGapProject = QStringLiteral("p1");
const QString kGapPeer = QStringLiteral("B");
const QString kGapSelf = QStringLiteral("S");

class MemoryGapStorage final : public SyncVclockGapStorage {
public:
    std::optional<VclockGapRecord> getVclockGap(const QString& projectId, const QString& peerId) const override {
        const auto found = records.find({projectId, peerId});
        return found == records.end() ? std::nullopt : std::optional<VclockGapRecord>(found->second);
    }
    // Runs through without suspending, so the record is in the map by the time the awaiting
    // tracker continues. An existing record for the same pair is replaced as a whole.
    QCoro::Task<void> setVclockGap(QString projectId, QString peerId, VclockGapRecord record) override {
        records[{projectId, peerId}] = std::move(record);
        co_return;
    }
    // Erasing an absent key does nothing, so clearing without a record is not an error.
    QCoro::Task<void> clearVclockGap(QString projectId, QString peerId) override {
        records.erase({projectId, peerId});
        co_return;
    }

    std::map<std::pair<QString, QString>, VclockGapRecord> records;
};

struct VclockGapTrackerTest : ::testing::Test {
    // kGapSelf goes along as the device's own id. An index the peer holds for it does not count as
    // a gap, as the first test shows with its entry of 4.
    VclockGapDecision receive(VclockBackfillOutcome backfill, SyncVclock local, SyncVclock peer) {
        return test::await(tracker.afterCompletedReceive(backfill, {kGapSelf}, local, kGapPeer, peer, kGapProject));
    }
    // Throws if there is no record for the pair, so reading through it also checks that the
    // tracker wrote one.
    const VclockGapRecord& stored() const { return storage->records.at({kGapProject, kGapPeer}); }

    test::LogCapture logs;
    std::shared_ptr<MemoryGapStorage> storage = std::make_shared<MemoryGapStorage>();
    std::shared_ptr<test::FakeHybridClock> clock =
        std::make_shared<test::FakeHybridClock>(DateTime::utc(2026, 3, 5, 12), std::chrono::milliseconds(0));
    VclockGapTracker tracker{storage, clock, AppLogger::sync()};
};

TEST_F(VclockGapTrackerTest, ABackfillThatReachedTheCapIsAskedAgainOneShortIsAcknowledged) {
    const QString a = QStringLiteral("A");
    // The clocks are the same in each case, so the backfill outcome alone decides. An answer of
    // 5000 reached the cap and may have been cut short, so more is requested; 4999 is below it, so
    // the peer had no more to give and the gap is accepted. A peer that supports backfill but was
    // not asked is still worth asking.
    const struct {
        const char* label;
        VclockBackfillOutcome backfill;
        VclockGapDecision decision;
    } cases[] = {
        {"5000 sent", {true, true, true, 5000}, VclockGapDecision::pendingBackfill},
        {"4999 sent", {true, true, true, 4999}, VclockGapDecision::acknowledged},
        {"requested, refused", {true, true, false, std::nullopt}, VclockGapDecision::acknowledged},
        {"peer cannot backfill", {false, false, false, std::nullopt}, VclockGapDecision::acknowledged},
        {"supported, not asked", {true, false, false, std::nullopt}, VclockGapDecision::pendingBackfill},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, an index acknowledged in one case would already cover the gap in the next.
        storage->records.clear();
        EXPECT_EQ(receive(c.backfill, {{a, 3}}, {{a, 10}, {kGapSelf, 4}}), c.decision);
        const bool pending = c.decision == VclockGapDecision::pendingBackfill;
        EXPECT_EQ(tracker.shouldRequestBackfill(kGapProject, kGapPeer), pending);
        EXPECT_EQ(stored().pendingBackfill, pending);
        // Acknowledging stores the peer's index, 10, and not the 7 missing records; while a
        // request is pending the map stays empty.
        EXPECT_EQ(stored().acknowledged, (pending ? QMap<QString, qint64>() : QMap<QString, qint64>{{a, 10}}));
        EXPECT_EQ(stored().recordedAt, DateTime::utc(2026, 3, 5, 12));
    }
    const auto acknowledgedLines = logs.withMessage(QStringLiteral("[UNSYNCED] residual vclock gap acknowledged"));
    // Three of the five cases acknowledge, and the first of them is the 4999 one: A is behind by
    // 10 - 3 = 7.
    ASSERT_EQ(acknowledgedLines.size(), 3);
    EXPECT_EQ(acknowledgedLines.front().level, LogLevel::warning);
    EXPECT_EQ(acknowledgedLines.front().data->value("originDeltas", Json()), (Json{{"A", 7}}));
    EXPECT_EQ(acknowledgedLines.front().data->value("backfillSent", Json()), 4999);
    EXPECT_EQ(logs.withMessage(QStringLiteral("[UNSYNCED] vclock gap survived a sync — resend requested next session"))
                  .size(),
              2);
}

TEST_F(VclockGapTrackerTest, ARecordIsClearedOnceTheLocalClockReachesEveryAcknowledgedIndex) {
    const QString a = QStringLiteral("A");
    const QString c = QStringLiteral("C");
    const VclockBackfillOutcome noBackfill{false, false, false, std::nullopt};
    EXPECT_EQ(receive(noBackfill, {}, {{a, 10}, {c, 4}}), VclockGapDecision::acknowledged);
    EXPECT_EQ(stored().acknowledged, (QMap<QString, qint64>{{QStringLiteral("A"), 10}, {QStringLiteral("C"), 4}}));

    // The peer is caught up with; only A has arrived since: C stays acknowledged.
    EXPECT_EQ(receive(noBackfill, {{a, 10}}, {{a, 10}, {c, 4}}), VclockGapDecision::none);
    // A leaves the map because the local index 10 has reached 10. C is still behind by 4, but that
    // gap was accepted before, so it causes neither a new decision nor a request.
    EXPECT_EQ(stored().acknowledged, (QMap<QString, qint64>{{QStringLiteral("C"), 4}}));
    EXPECT_FALSE(stored().pendingBackfill);

    // With C at 4 the last acknowledged index is reached, and the whole record is removed instead
    // of being kept with an empty map.
    EXPECT_EQ(receive(noBackfill, {{a, 10}, {c, 4}}, {{a, 10}, {c, 4}}), VclockGapDecision::cleared);
    EXPECT_TRUE(storage->records.empty());
    // Nothing recorded and nothing missing: nothing to do.
    EXPECT_EQ(receive(noBackfill, {{a, 10}}, {{a, 10}}), VclockGapDecision::none);
    EXPECT_TRUE(storage->records.empty());
}

TEST_F(VclockGapTrackerTest, APendingRequestIsDroppedOnceNothingIsMissingAndAbsentClocksDecideNothing) {
    const QString a = QStringLiteral("A");
    EXPECT_EQ(receive({true, false, false, std::nullopt}, {{a, 2}}, {{a, 5}}), VclockGapDecision::pendingBackfill);
    EXPECT_TRUE(tracker.shouldRequestBackfill(kGapProject, kGapPeer));
    // An acknowledged map that is empty and no residual: the record goes.
    EXPECT_EQ(receive({true, true, true, 3}, {{a, 5}}, {{a, 5}}), VclockGapDecision::cleared);
    EXPECT_FALSE(tracker.shouldRequestBackfill(kGapProject, kGapPeer));

    // A missing clock is not an empty one: an empty local clock would make A look 5 records
    // behind, so without both clocks the tracker neither decides nor stores anything.
    EXPECT_EQ(
        test::await(tracker.afterCompletedReceive({}, {}, std::nullopt, kGapPeer, SyncVclock{{a, 5}}, kGapProject)),
        VclockGapDecision::none);
    EXPECT_EQ(test::await(tracker.afterCompletedReceive({}, {}, SyncVclock(), kGapPeer, std::nullopt, kGapProject)),
              VclockGapDecision::none);
    EXPECT_TRUE(storage->records.empty());
}

} // namespace
} // namespace tovrin
