// Moving the send baseline after a send: the later of the two keyset positions, the cursor tie-breaker,
// invalid cursors dropped, no-op sends hydrating or lifting an epoch baseline, and a stuck future
// baseline clamped to now, as one table.

#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/data/memory_pinned_device_storage.h"
#include "features/changelog_sync/data/services/sync_baseline_helper.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Runs SyncBaselineHelper::updateAfterSend against an in-memory store and a fixed clock, then
// reads back which baseline and cursor the store holds. Table rows seed the store, name the inputs
// of one send and state the expected result, so the parameterised test body has no case logic
// beyond peer or project scope. Log messages are checked as well, because they tell which branch
// the helper took when two branches would leave the same stored values. A separate test pins the
// logged skew in seconds and the order of the store writes.
const QString kBaselineProject = QStringLiteral("project-p");
const QString kBaselinePeer = QStringLiteral("device-peer");

// Times share one fixed UTC day, so rows differ just in hour, minute and second and can be
// compared by eye.
DateTime baselineAt(int hour, int minute, int second = 0) {
    return DateTime::utc(2026, 3, 5, hour, minute, second);
}

// The origin is passed through unchecked, so a row can build a cursor with an empty origin, which
// the helper is expected to drop.
SyncBaselineCursor baselineCursorAt(const DateTime& time, const char* origin, qint64 index) {
    return SyncBaselineCursor{time, QString::fromLatin1(origin), index};
}

// Rows are filled by position, so a field added or moved here shifts the meaning of the values in
// the table below. Several neighbours share a type, and the compiler would not notice a swap
// between them.
struct BaselineCase {
    const char* name;
    DateTime now;
    // Decides the scope of the whole row: with a peer, the per-peer entries are seeded and read
    // back; without one, the project entries are.
    std::optional<QString> peer;
    // What the store holds before the send (per peer when a peer is given, else for the project).
    std::optional<DateTime> storedBaseline;
    // May be empty while the baseline is set, which stands for a store that knows a time but no
    // exact position within it.
    std::optional<SyncBaselineCursor> storedCursor;
    // The project's baseline and cursor beside a per-peer one.
    std::optional<DateTime> projectBaseline;
    std::optional<SyncBaselineCursor> projectCursor;
    // Handed to the helper as an argument, separately from the stored value, and the two may
    // differ. In the epoch row the store holds time zero while this is 1 May 2024, and the later
    // date is what must end up stored.
    DateTime currentBaseline;
    // Empty means that nothing was sent, which leads the helper into its no-op handling instead of
    // a comparison of positions.
    std::optional<DateTime> lastSentAt;
    // Where present, its time equals lastSentAt, so origin and index matter just for breaking ties
    // at that instant.
    std::optional<SyncBaselineCursor> sentCursor;
    DateTime expectedBaseline;
    // Empty is an expectation too: the store must then hold no cursor after the send, even if one
    // was seeded.
    std::optional<SyncBaselineCursor> expectedCursor;
    // Messages that must be logged, and one that must not.
    QStringList expectedMessages;
    // Needed where a branch must not run. The 90-second skew row expects the skew message but
    // forbids the clamping one.
    QString absentMessage;
    // "selectedSource" of the resolution log, when one is logged.
    QString expectedSource;
};

class SyncBaselineHelperTest : public ::testing::TestWithParam<BaselineCase> {
protected:
    // Captures from verbose level up, so that messages below the usual levels can be asserted too.
    // As a fixture member it is in place before the test body calls the helper.
    test::LogCapture capture{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
};

TEST_P(SyncBaselineHelperTest, MovesTheBaselineToTheLaterPosition) {
    const BaselineCase& row = GetParam();
    auto clock = std::make_shared<test::FakeHybridClock>(row.now);
    auto store = std::make_shared<test::MemoryPinnedDeviceStorage>();
    // Seeds just the scope the row is about. Project values beside a peer are optional, and exist
    // so that hydration has something to copy from.
    if (row.peer) {
        const test::MemoryPinnedDeviceStorage::Key key(kBaselineProject, *row.peer);
        if (row.storedBaseline) {
            store->peerBaselines.insert(key, *row.storedBaseline);
        }
        if (row.storedCursor) {
            store->peerCursors.insert(key, *row.storedCursor);
        }
        // Read in the peer branch alone; a row without a peer gives its project values through
        // storedBaseline and storedCursor instead.
        if (row.projectBaseline) {
            store->projectBaselines.insert(kBaselineProject, *row.projectBaseline);
        }
        if (row.projectCursor) {
            store->projectCursors.insert(kBaselineProject, *row.projectCursor);
        }
    } else {
        if (row.storedBaseline) {
            store->projectBaselines.insert(kBaselineProject, *row.storedBaseline);
        }
        if (row.storedCursor) {
            store->projectCursors.insert(kBaselineProject, *row.storedCursor);
        }
    }

    // Waits for the update to finish, so the reads below see the final state of the store and not
    // one between two writes.
    test::await(SyncBaselineHelper::updateAfterSend(clock, row.currentBaseline, row.lastSentAt, row.peer,
                                                    kBaselineProject, store, row.sentCursor));

    // Reads back through the storage getters in the same scope that was seeded; a helper that
    // wrote to the wrong scope would leave the old value here.
    const std::optional<DateTime> baseline =
        row.peer ? store->getPeerLastSyncedAt(kBaselineProject, *row.peer) : store->getLastSyncedAt(kBaselineProject);
    const std::optional<SyncBaselineCursor> cursor = row.peer
                                                         ? store->getPeerBaselineCursor(kBaselineProject, *row.peer)
                                                         : store->getProjectBaselineCursor(kBaselineProject);
    // Stops the test here on an empty result, since the next lines dereference it.
    ASSERT_TRUE(baseline.has_value());
    EXPECT_TRUE(baseline->isAtSameMomentAs(row.expectedBaseline))
        << baseline->toIso8601String().toStdString() << " vs " << row.expectedBaseline.toIso8601String().toStdString();
    // Presence is compared on its own because the field checks below are skipped when either side
    // is empty, and would otherwise hide a missing or unexpected cursor.
    EXPECT_EQ(cursor.has_value(), row.expectedCursor.has_value());
    if (cursor && row.expectedCursor) {
        EXPECT_TRUE(cursor->timelineTs.isAtSameMomentAs(row.expectedCursor->timelineTs));
        EXPECT_EQ(cursor->originDeviceId, row.expectedCursor->originDeviceId);
        EXPECT_EQ(cursor->localIndex, row.expectedCursor->localIndex);
    }
    for (const QString& message : row.expectedMessages) {
        EXPECT_FALSE(capture.withMessage(message).isEmpty()) << message.toStdString();
    }
    if (!row.absentMessage.isEmpty()) {
        EXPECT_TRUE(capture.withMessage(row.absentMessage).isEmpty()) << row.absentMessage.toStdString();
    }
    // An empty source skips this check, as in the no-op rows. Otherwise the whole list is
    // compared, so a second resolution log in the same send fails the test as much as a wrong
    // source does.
    if (!row.expectedSource.isEmpty()) {
        QStringList sources;
        for (const LogEntry& entry : capture.entries()) {
            if (entry.message.startsWith(QStringLiteral("Resolved sync baseline using"))) {
                sources.append(QString::fromStdString(entry.data->at("selectedSource").get<std::string>()));
            }
        }
        EXPECT_EQ(sources, QStringList{row.expectedSource});
    }
}

// Both texts are matched against what the helper logs, so rewording a message there means changing
// it here. The skew message is expected for a baseline ahead of the clock, whether or not it is
// then clamped.
const QString kBaselineSkew = QStringLiteral("Clock skew detected: DateTime.now() is earlier than sync baseline");
const QString kBaselineStuck = QStringLiteral("Stuck baseline recovered: clamped to clock.now()");

// Ties at 10:05 compare origin before index: current B/7 beats sent A/9 because B sorts after A,
// while sent B/9 beats current B/7. In the stuck row the clock says 9:00 and the baseline 9:10;
// the current side still wins over 8:55, is then cut to 9:00, and its cursor goes because it
// pointed at 9:10. A baseline of 9:01:30 stays as it is, so the clamping limit lies between 90
// seconds and ten minutes.
INSTANTIATE_TEST_SUITE_P(
    Examples, SyncBaselineHelperTest,
    ::testing::Values(
        BaselineCase{"LaterSentRecordMovesBaselineAndCursor",
                     baselineAt(10, 30),
                     kBaselinePeer,
                     baselineAt(10, 0),
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     baselineAt(10, 0),
                     baselineAt(10, 5),
                     baselineCursorAt(baselineAt(10, 5), "B", 7),
                     baselineAt(10, 5),
                     baselineCursorAt(baselineAt(10, 5), "B", 7),
                     {},
                     {},
                     QStringLiteral("sent")},
        BaselineCase{"SameInstantLargerOriginKeepsCurrentCursor",
                     baselineAt(10, 30),
                     kBaselinePeer,
                     baselineAt(10, 5),
                     baselineCursorAt(baselineAt(10, 5), "B", 7),
                     std::nullopt,
                     std::nullopt,
                     baselineAt(10, 5),
                     baselineAt(10, 5),
                     baselineCursorAt(baselineAt(10, 5), "A", 9),
                     baselineAt(10, 5),
                     baselineCursorAt(baselineAt(10, 5), "B", 7),
                     {},
                     {},
                     QStringLiteral("current")},
        BaselineCase{"SameInstantSameOriginLargerIndexWins",
                     baselineAt(10, 30),
                     kBaselinePeer,
                     baselineAt(10, 5),
                     baselineCursorAt(baselineAt(10, 5), "B", 7),
                     std::nullopt,
                     std::nullopt,
                     baselineAt(10, 5),
                     baselineAt(10, 5),
                     baselineCursorAt(baselineAt(10, 5), "B", 9),
                     baselineAt(10, 5),
                     baselineCursorAt(baselineAt(10, 5), "B", 9),
                     {},
                     {},
                     QStringLiteral("sent")},
        BaselineCase{"OlderSentRecordLeavesBaselineAndItsCursor",
                     baselineAt(10, 30),
                     kBaselinePeer,
                     baselineAt(10, 6),
                     baselineCursorAt(baselineAt(10, 6), "C", 3),
                     std::nullopt,
                     std::nullopt,
                     baselineAt(10, 6),
                     baselineAt(10, 5),
                     baselineCursorAt(baselineAt(10, 5), "A", 9),
                     baselineAt(10, 6),
                     baselineCursorAt(baselineAt(10, 6), "C", 3),
                     {},
                     {},
                     QStringLiteral("current")},
        BaselineCase{"InvalidSentCursorIsDroppedAndTheTimeDecides",
                     baselineAt(10, 30),
                     std::nullopt,
                     baselineAt(10, 0),
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     baselineAt(10, 0),
                     baselineAt(10, 5),
                     baselineCursorAt(baselineAt(10, 5), "", 4),
                     baselineAt(10, 5),
                     std::nullopt,
                     QStringList{QStringLiteral("Dropping invalid sync baseline cursor during normalization")},
                     {},
                     QStringLiteral("sent")},
        BaselineCase{"NoOpWithoutPeerBaselineHydratesFromProject",
                     baselineAt(10, 30),
                     kBaselinePeer,
                     std::nullopt,
                     std::nullopt,
                     baselineAt(10, 0),
                     baselineCursorAt(baselineAt(10, 0), "A", 5),
                     baselineAt(10, 0),
                     std::nullopt,
                     std::nullopt,
                     baselineAt(10, 0),
                     baselineCursorAt(baselineAt(10, 0), "A", 5),
                     QStringList{QStringLiteral("Per-peer watermark hydrated from project baseline (0/0 sync)"),
                                 QStringLiteral("No entries sent, watermark unchanged")},
                     {},
                     {}},
        BaselineCase{"NoOpLiftsAnEpochPeerBaseline",
                     baselineAt(10, 30),
                     kBaselinePeer,
                     DateTime::fromMillisecondsSinceEpoch(0, true),
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     DateTime::utc(2024, 5, 1),
                     std::nullopt,
                     std::nullopt,
                     DateTime::utc(2024, 5, 1),
                     std::nullopt,
                     QStringList{QStringLiteral("Recovered per-peer epoch fallback baseline after no-op sync")},
                     {},
                     {}},
        BaselineCase{"StuckFutureBaselineIsClampedToNow",
                     baselineAt(9, 0),
                     kBaselinePeer,
                     baselineAt(9, 10),
                     baselineCursorAt(baselineAt(9, 10), "B", 2),
                     std::nullopt,
                     std::nullopt,
                     baselineAt(9, 10),
                     baselineAt(8, 55),
                     baselineCursorAt(baselineAt(8, 55), "B", 1),
                     baselineAt(9, 0),
                     std::nullopt,
                     QStringList{kBaselineSkew, kBaselineStuck},
                     {},
                     QStringLiteral("current")},
        BaselineCase{"SmallSkewIsOnlyLogged", baselineAt(9, 0), kBaselinePeer, baselineAt(9, 1, 30), std::nullopt,
                     std::nullopt, std::nullopt, baselineAt(9, 1, 30), baselineAt(8, 55), std::nullopt,
                     baselineAt(9, 1, 30), std::nullopt, QStringList{kBaselineSkew}, kBaselineStuck,
                     QStringLiteral("current")}),
    [](const ::testing::TestParamInfo<BaselineCase>& row) { return std::string(row.param.name); });

// Passes no sent cursor, so the call relies on the default of the last parameter.
TEST(SyncBaselineHelperSkew, TheSkewIsLoggedInWholeSeconds) {
    test::LogCapture capture;
    auto clock = std::make_shared<test::FakeHybridClock>(baselineAt(9, 0));
    auto store = std::make_shared<test::MemoryPinnedDeviceStorage>();
    // Seeding the map directly leaves no trace in the store's write list, which is why the final
    // check can expect exactly the helper's own two writes.
    store->peerBaselines.insert({kBaselineProject, kBaselinePeer}, baselineAt(9, 1, 30));
    test::await(SyncBaselineHelper::updateAfterSend(clock, baselineAt(9, 1, 30), baselineAt(8, 55), kBaselinePeer,
                                                    kBaselineProject, store));
    const QList<LogEntry> skew = capture.withMessage(kBaselineSkew);
    ASSERT_EQ(skew.size(), 1);
    // From 9:00:00 to 9:01:30 is 90 seconds; the value is a number in the log data, not part of
    // the message text.
    EXPECT_EQ(skew[0].data->at("skew_seconds"), 90);
    // The baseline is written before its cursor is cleared.
    EXPECT_EQ(store->writes,
              (QStringList{QStringLiteral("setPeerLastSyncedAt"), QStringLiteral("clearPeerBaselineCursor")}));
}

} // namespace
} // namespace tovrin
