/*
 * Checks the rules that decide which changelog records a peer still needs. A clock maps each
 * origin device to the highest index held; the filter drops what the peer's clock covers, the
 * cursor records how far paging has come, and the gap calculator compares two clocks for what is
 * missing. Index 0 is a real record, so an origin missing from a clock is not the same as one at
 * 0. The tests use plain values and share only the two helpers.
 */
#include "features/changelog_sync/domain/vclock/sync_batch_cursor.h"
#include "features/changelog_sync/domain/vclock/vclock_delta_filter.h"
#include "features/changelog_sync/domain/vclock/vclock_gap_calculator.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The id joins origin and index, so index 5 of A reads "A5" in a failure. The index modulo 60 is
// used as the seconds, which keeps the time valid for large indexes.
ChangelogEntry vclockRecord(const char* origin, qint64 localIndex) {
    ChangelogEntry entry;
    entry.id = QStringLiteral("%1%2").arg(QString::fromLatin1(origin)).arg(localIndex);
    entry.originDeviceId = QString::fromLatin1(origin);
    entry.localIndex = localIndex;
    entry.createdAt = DateTime::utc(2026, 3, 5, 12, 0, int(localIndex % 60));
    return entry;
}

QStringList vclockIds(const QList<ChangelogEntry>& entries) {
    QStringList ids;
    for (const ChangelogEntry& entry : entries) {
        ids << entry.id;
    }
    return ids;
}

// With A at 5, A5 is held already and A6 is not. B is not in the clock, so even B0 goes out;
// treating a missing origin as 0 would lose that record. The order of the page is kept.
TEST(VclockDeltaFilterTest, KeepsWhatThePeerLacksAndAnUnlistedOriginFromIndexZero) {
    const QList<ChangelogEntry> page{vclockRecord("A", 5), vclockRecord("B", 0), vclockRecord("A", 6),
                                     vclockRecord("B", 3)};
    EXPECT_EQ(vclockIds(VclockDeltaFilter::filter(page, SyncVclock{{QStringLiteral("A"), 5}})),
              QStringList({QStringLiteral("B0"), QStringLiteral("A6"), QStringLiteral("B3")}));
    // Without a clock, or with an empty one, the page goes out whole.
    EXPECT_EQ(VclockDeltaFilter::filter(page, std::nullopt), page);
    EXPECT_EQ(VclockDeltaFilter::filter(page, SyncVclock()), page);
}

TEST(SyncBatchCursorTest, MovesOverTheWholeFetchedPageAndTakesTheTimelineTime) {
    SyncBatchCursor cursor;
    EXPECT_FALSE(cursor.lastTimelineCursor());
    // An empty page changes nothing: no batch is counted and no position appears, so the caller
    // need not check for it first.
    cursor.advance({});
    EXPECT_EQ(cursor.batchIndex, 0);
    EXPECT_FALSE(cursor.lastTimelineCursor());

    // The last record was made here: no received time, so its creation time.
    ChangelogEntry made = vclockRecord("B", 7);
    made.createdAt = DateTime::utc(2026, 3, 5, 12, 0, 5).toLocal();
    cursor.advance({vclockRecord("A", 3), made});
    // batchIndex counts pages and sentSoFar counts records: after pages of two and one they stand
    // at 2 and 3.
    EXPECT_EQ(cursor.batchIndex, 1);
    EXPECT_EQ(cursor.sentSoFar, 2);
    ASSERT_TRUE(cursor.lastTimelineCursor());
    EXPECT_EQ(*cursor.lastTimelineCursor(),
              (SyncBaselineCursor{DateTime::utc(2026, 3, 5, 12, 0, 5), QStringLiteral("B"), 7}));
    EXPECT_TRUE(cursor.lastTimelineCursor()->timelineTs.isUtc());

    // A received record sorts by its receipt.
    ChangelogEntry received = vclockRecord("A", 9);
    received.receivedAt = DateTime::utc(2026, 3, 5, 13);
    cursor.advance({received});
    EXPECT_EQ(cursor.batchIndex, 2);
    EXPECT_EQ(cursor.sentSoFar, 3);
    EXPECT_EQ(cursor.lastTimelineCursor()->timelineTs, DateTime::utc(2026, 3, 5, 13));
}

// residual takes the higher of the local and the acknowledged index and subtracts it from the
// peer's. With 9 acknowledged, 7 local and 10 at the peer, one record is missing. Origins that are
// excluded or have no gap are left out, not listed as 0.
TEST(VclockGapCalculatorTest, ResidualAndBackfillPlans) {
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    const QString c = QStringLiteral("C");
    const struct {
        const char* label;
        std::optional<SyncVclock> acknowledged;
        QSet<QString> excluded;
        SyncVclock local;
        SyncVclock peer;
        SyncVclock residual;
    } residuals[] = {
        {"acknowledged above local, excluded origin", SyncVclock{{a, 9}}, {b}, {{a, 7}}, {{a, 10}, {b, 3}}, {{a, 1}}},
        {"absent origins count 0", std::nullopt, {}, {}, {{a, 2}, {b, 0}}, {{a, 2}}},
        {"caught up", std::nullopt, {}, {{a, 10}}, {{a, 10}}, {}},
        {"ahead of the peer", SyncVclock{{a, 20}}, {}, {{a, 11}}, {{a, 10}}, {}},
    };
    for (const auto& r : residuals) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(VclockGapCalculator::residual(r.acknowledged, r.excluded, r.local, r.peer), r.residual);
    }

    // A plan names the index after which to send. An origin the requester lacks gets -1, so that
    // index 0 is included; B, known only to the requester, gives no entry.
    const struct {
        const char* label;
        QSet<QString> excluded;
        SyncVclock own;
        SyncVclock requester;
        SyncVclock plan;
    } plans[] = {
        {"requester level, the other excluded", {c}, {{a, 8}, {c, 2}}, {{a, 8}}, {}},
        {"requester holds nothing", {}, {{a, 8}, {c, 2}}, {}, {{a, -1}, {c, -1}}},
        {"behind by some", {}, {{a, 8}}, {{a, 5}, {b, 40}}, {{a, 5}}},
    };
    for (const auto& p : plans) {
        SCOPED_TRACE(p.label);
        EXPECT_EQ(VclockGapCalculator::backfillFrom(p.excluded, p.own, p.requester), p.plan);
    }
}

} // namespace
} // namespace tovrin
