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

const QString kProject = QStringLiteral("project-p");
const QString kPeer = QStringLiteral("device-peer");

DateTime at(int hour, int minute, int second = 0) {
    return DateTime::utc(2026, 3, 5, hour, minute, second);
}

SyncBaselineCursor cursorAt(const DateTime& time, const char* origin, qint64 index) {
    return SyncBaselineCursor{time, QString::fromLatin1(origin), index};
}

struct BaselineCase {
    const char* name;
    DateTime now;
    std::optional<QString> peer;
    // What the store holds before the send (per peer when a peer is given, else for the project).
    std::optional<DateTime> storedBaseline;
    std::optional<SyncBaselineCursor> storedCursor;
    // The project's baseline and cursor beside a per-peer one.
    std::optional<DateTime> projectBaseline;
    std::optional<SyncBaselineCursor> projectCursor;
    DateTime currentBaseline;
    std::optional<DateTime> lastSentAt;
    std::optional<SyncBaselineCursor> sentCursor;
    DateTime expectedBaseline;
    std::optional<SyncBaselineCursor> expectedCursor;
    // Messages that must be logged, and one that must not.
    QStringList expectedMessages;
    QString absentMessage;
    // "selectedSource" of the resolution log, when one is logged.
    QString expectedSource;
};

class SyncBaselineHelperTest : public ::testing::TestWithParam<BaselineCase> {
protected:
    test::LogCapture capture{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
};

TEST_P(SyncBaselineHelperTest, MovesTheBaselineToTheLaterPosition) {
    const BaselineCase& row = GetParam();
    auto clock = std::make_shared<test::FakeHybridClock>(row.now);
    auto store = std::make_shared<test::MemoryPinnedDeviceStorage>();
    if (row.peer) {
        const test::MemoryPinnedDeviceStorage::Key key(kProject, *row.peer);
        if (row.storedBaseline) {
            store->peerBaselines.insert(key, *row.storedBaseline);
        }
        if (row.storedCursor) {
            store->peerCursors.insert(key, *row.storedCursor);
        }
        if (row.projectBaseline) {
            store->projectBaselines.insert(kProject, *row.projectBaseline);
        }
        if (row.projectCursor) {
            store->projectCursors.insert(kProject, *row.projectCursor);
        }
    } else {
        if (row.storedBaseline) {
            store->projectBaselines.insert(kProject, *row.storedBaseline);
        }
        if (row.storedCursor) {
            store->projectCursors.insert(kProject, *row.storedCursor);
        }
    }

    test::await(SyncBaselineHelper::updateAfterSend(clock, row.currentBaseline, row.lastSentAt, row.peer, kProject,
                                                    store, row.sentCursor));

    const std::optional<DateTime> baseline =
        row.peer ? store->getPeerLastSyncedAt(kProject, *row.peer) : store->getLastSyncedAt(kProject);
    const std::optional<SyncBaselineCursor> cursor =
        row.peer ? store->getPeerBaselineCursor(kProject, *row.peer) : store->getProjectBaselineCursor(kProject);
    ASSERT_TRUE(baseline.has_value());
    EXPECT_TRUE(baseline->isAtSameMomentAs(row.expectedBaseline))
        << baseline->toIso8601String().toStdString() << " vs " << row.expectedBaseline.toIso8601String().toStdString();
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

const QString kSkew = QStringLiteral("Clock skew detected: DateTime.now() is earlier than sync baseline");
const QString kStuck = QStringLiteral("Stuck baseline recovered: clamped to clock.now()");

INSTANTIATE_TEST_SUITE_P(
    Examples, SyncBaselineHelperTest,
    ::testing::Values(
        BaselineCase{"LaterSentRecordMovesBaselineAndCursor",
                     at(10, 30),
                     kPeer,
                     at(10, 0),
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     at(10, 0),
                     at(10, 5),
                     cursorAt(at(10, 5), "B", 7),
                     at(10, 5),
                     cursorAt(at(10, 5), "B", 7),
                     {},
                     {},
                     QStringLiteral("sent")},
        BaselineCase{"SameInstantLargerOriginKeepsCurrentCursor",
                     at(10, 30),
                     kPeer,
                     at(10, 5),
                     cursorAt(at(10, 5), "B", 7),
                     std::nullopt,
                     std::nullopt,
                     at(10, 5),
                     at(10, 5),
                     cursorAt(at(10, 5), "A", 9),
                     at(10, 5),
                     cursorAt(at(10, 5), "B", 7),
                     {},
                     {},
                     QStringLiteral("current")},
        BaselineCase{"SameInstantSameOriginLargerIndexWins",
                     at(10, 30),
                     kPeer,
                     at(10, 5),
                     cursorAt(at(10, 5), "B", 7),
                     std::nullopt,
                     std::nullopt,
                     at(10, 5),
                     at(10, 5),
                     cursorAt(at(10, 5), "B", 9),
                     at(10, 5),
                     cursorAt(at(10, 5), "B", 9),
                     {},
                     {},
                     QStringLiteral("sent")},
        BaselineCase{"OlderSentRecordLeavesBaselineAndItsCursor",
                     at(10, 30),
                     kPeer,
                     at(10, 6),
                     cursorAt(at(10, 6), "C", 3),
                     std::nullopt,
                     std::nullopt,
                     at(10, 6),
                     at(10, 5),
                     cursorAt(at(10, 5), "A", 9),
                     at(10, 6),
                     cursorAt(at(10, 6), "C", 3),
                     {},
                     {},
                     QStringLiteral("current")},
        BaselineCase{"InvalidSentCursorIsDroppedAndTheTimeDecides",
                     at(10, 30),
                     std::nullopt,
                     at(10, 0),
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     at(10, 0),
                     at(10, 5),
                     cursorAt(at(10, 5), "", 4),
                     at(10, 5),
                     std::nullopt,
                     QStringList{QStringLiteral("Dropping invalid sync baseline cursor during normalization")},
                     {},
                     QStringLiteral("sent")},
        BaselineCase{"NoOpWithoutPeerBaselineHydratesFromProject",
                     at(10, 30),
                     kPeer,
                     std::nullopt,
                     std::nullopt,
                     at(10, 0),
                     cursorAt(at(10, 0), "A", 5),
                     at(10, 0),
                     std::nullopt,
                     std::nullopt,
                     at(10, 0),
                     cursorAt(at(10, 0), "A", 5),
                     QStringList{QStringLiteral("Per-peer watermark hydrated from project baseline (0/0 sync)"),
                                 QStringLiteral("No entries sent, watermark unchanged")},
                     {},
                     {}},
        BaselineCase{"NoOpLiftsAnEpochPeerBaseline",
                     at(10, 30),
                     kPeer,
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
                     at(9, 0),
                     kPeer,
                     at(9, 10),
                     cursorAt(at(9, 10), "B", 2),
                     std::nullopt,
                     std::nullopt,
                     at(9, 10),
                     at(8, 55),
                     cursorAt(at(8, 55), "B", 1),
                     at(9, 0),
                     std::nullopt,
                     QStringList{kSkew, kStuck},
                     {},
                     QStringLiteral("current")},
        BaselineCase{"SmallSkewIsOnlyLogged", at(9, 0), kPeer, at(9, 1, 30), std::nullopt, std::nullopt, std::nullopt,
                     at(9, 1, 30), at(8, 55), std::nullopt, at(9, 1, 30), std::nullopt, QStringList{kSkew}, kStuck,
                     QStringLiteral("current")}),
    [](const ::testing::TestParamInfo<BaselineCase>& row) { return std::string(row.param.name); });

TEST(SyncBaselineHelperSkew, TheSkewIsLoggedInWholeSeconds) {
    test::LogCapture capture;
    auto clock = std::make_shared<test::FakeHybridClock>(at(9, 0));
    auto store = std::make_shared<test::MemoryPinnedDeviceStorage>();
    store->peerBaselines.insert({kProject, kPeer}, at(9, 1, 30));
    test::await(SyncBaselineHelper::updateAfterSend(clock, at(9, 1, 30), at(8, 55), kPeer, kProject, store));
    const QList<LogEntry> skew = capture.withMessage(kSkew);
    ASSERT_EQ(skew.size(), 1);
    EXPECT_EQ(skew[0].data->at("skew_seconds"), 90);
    // The baseline is written before its cursor is cleared.
    EXPECT_EQ(store->writes,
              (QStringList{QStringLiteral("setPeerLastSyncedAt"), QStringLiteral("clearPeerBaselineCursor")}));
}

} // namespace
} // namespace tovrin
