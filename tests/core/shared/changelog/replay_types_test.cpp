/*
 * Checks the plain value types of a replay: the tally over a list of results, the texts they
 * print, and the equality and sort key of change entries.
 */
#include "core/shared/changelog_replay/changelog_entry.h"
#include "core/shared/changelog_replay/replay_result.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(ReplayTypesTest, BatchResultsCountByKind) {
    const auto batch = BatchReplayResult::fromResults({ReplaySuccess{QStringLiteral("a"), QStringLiteral("ok")},
                                                       ReplaySuccess{QStringLiteral("b"), QStringLiteral("ok")},
                                                       ReplaySkipped{QStringLiteral("c"), SkipReason::superseded}});
    EXPECT_EQ(batch.total, 3);
    EXPECT_EQ(batch.success, 2);
    EXPECT_EQ(batch.skipped, 1);
    EXPECT_EQ(batch.failed, 0);
    // Counting results says nothing about storage, so the stored count stays unset, which differs
    // from zero.
    EXPECT_FALSE(batch.persisted.has_value());
    EXPECT_EQ(batch.toString(), QStringLiteral("BatchReplayResult(total: 3, success: 2, skipped: 1, failed: 0)"));
    EXPECT_EQ(replayResultToString(batch.results[2]), QStringLiteral("ReplaySkipped(c: superseded)"));
    // An empty list gives the same value as a default-built batch, with its counts at zero.
    EXPECT_EQ(BatchReplayResult::fromResults({}), BatchReplayResult());
}

TEST(ReplayTypesTest, EntriesCompareByEveryFieldAndSortByDeviceAndIndex) {
    ChangelogEntry entry;
    entry.originDeviceId = QStringLiteral("a");
    entry.localIndex = 42;
    // The index is padded with zeros to ten digits, so 42 sorts after 7 as text too.
    EXPECT_EQ(entry.sortKey(), QStringLiteral("a:0000000042"));
    entry.localIndex = 0;
    EXPECT_EQ(entry.sortKey(), QStringLiteral("a:0000000000"));
    entry.localIndex = 12345678901;
    // Eleven digits exceed the padding and are written in full, not cut.
    EXPECT_EQ(entry.sortKey(), QStringLiteral("a:12345678901"));
    ChangelogEntry received = entry;
    received.receivedAt = DateTime::utc(2024);
    // The time of receipt takes part in equality, so a copy that differs in nothing else is
    // unequal.
    EXPECT_NE(received, entry);
    EXPECT_EQ(ChangelogEntry(entry), entry);
    EXPECT_EQ(skipReasonToString(SkipReason::alreadyApplied), QStringLiteral("SkipReason.alreadyApplied"));
}

} // namespace
} // namespace tovrin
