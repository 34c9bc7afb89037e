// The database-side inputs of the unsynced count: read once per peer and project, followed through the
// database afterwards, with a refresh asked at most once per turn, over real change records.

#include "core/shared/logger/app_logger.h"
#include "core/util/completer.h"
#include "features/changelog_sync/data/datasources/changelog_datasource_impl.h"
#include "features/changelog_sync/presentation/state/sync_peer_count_subscriptions.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_pinned_device_storage.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/stub_changelog_datasource.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// One id for the project, one for this device and two for peers. Records of kCountsSelf are stored
// without a receive time and form the outgoing count; those of the peers carry one and raise the
// received index.
const QString kCountsProject = test::ulid('p');
const QString kCountsSelf = test::ulid('S');
const QString kCountsPeerA = test::ulid('A');
const QString kCountsPeerB = test::ulid('B');

// Minute and hour are fixed, so `second` has to stay within 0 to 59; store() takes the index
// modulo 60 for that reason.
DateTime countsAt(int second) {
    return DateTime::utc(2026, 3, 5, 12, 0, second);
}

// The real queries, with the reads of the own vector clock and of the unsynced count held until the test lets
// them finish, and a tally of the reads.
class GatedChangelogs final : public test::StubChangelogDatasource {
public:
    explicit GatedChangelogs(std::shared_ptr<db::Database> database) : real(std::move(database)) {}

    std::unique_ptr<db::WatchedQuery<qint64>> watchLogicalActionCount(QString projectId) override {
        return real.watchLogicalActionCount(projectId);
    }
    std::unique_ptr<db::WatchedQuery<qint64>> watchMaxReceivedLocalIndexFromDevice(QString deviceId,
                                                                                   QString projectId) override {
        return real.watchMaxReceivedLocalIndexFromDevice(deviceId, projectId);
    }
    // The parameters are taken by value because a coroutine keeps its own copies across a
    // suspension, whereas references could outlive what they refer to. The same holds for the
    // other reads below.
    QCoro::Task<qint64> getMaxReceivedLocalIndexFromDevice(QString deviceId, QString projectId) override {
        // Noted before the real read starts. An answer served from the cache never gets here, so
        // the length of this list tells cached answers from real ones.
        maxReads.append(deviceId);
        auto task = real.getMaxReceivedLocalIndexFromDevice(deviceId, projectId);
        co_return co_await std::move(task);
    }
    std::unique_ptr<db::WatchedQuery<qint64>> watchUnsyncedCountForPeer(QString peerId, QString projectId,
                                                                        std::optional<DateTime> since,
                                                                        std::optional<qint64> index,
                                                                        std::optional<QString> origin) override {
        // Keeps the cursor that each subscription was opened with, in the order of opening, so a
        // test can check which lower bound was chosen.
        watchedSince.append({since, index, origin});
        return real.watchUnsyncedCountForPeer(peerId, projectId, since, index, origin);
    }
    QCoro::Task<qint64> getUnsyncedCountForPeer(QString peerId, QString projectId, std::optional<DateTime> since,
                                                std::optional<qint64> index, std::optional<QString> origin) override {
        auto task = real.getUnsyncedCountForPeer(peerId, projectId, since, index, origin);
        co_return co_await std::move(task);
    }
    QCoro::Task<std::map<QString, SyncVclock>> getLocalMaxIndexVclockPerProject(QStringList projectIds) override {
        // Counts reads that were started, including those still held at a gate.
        ++vclockReads;
        if (holdVclock) {
            Completer<void> gate;
            // The copy in the list and the local one share their state, so completing the list
            // entry resumes this coroutine. Entries are in the order in which the reads started:
            // index 0 is the oldest.
            vclockGates.push_back(gate);
            auto wait = gate.future();
            co_await std::move(wait);
        }
        // The query runs after the gate opens, so a held read returns the database as it is on
        // release, not as it was when the read was asked for.
        auto task = real.getLocalMaxIndexVclockPerProject(projectIds);
        co_return co_await std::move(task);
    }

    struct Since {
        std::optional<DateTime> since;
        std::optional<qint64> index;
        std::optional<QString> origin;
    };

    ChangelogDatasourceImpl real;
    QStringList maxReads;
    QList<Since> watchedSince;
    int vclockReads = 0;
    bool holdVclock = false;
    std::vector<Completer<void>> vclockGates;
};

// Runs the subscriptions against a real migrated database. point() directs them at a peer, store()
// commits a row that the watched queries pick up, and settle() lets the resulting reads and the
// scheduled refresh finish. The two counters then show how often the outside was told.
class SyncPeerCountSubscriptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sets the clock behind the pin storage to the scheduler's time, so baselines derived from
        // it lie in the same timeline as the cache ages.
        hybrid->current = scheduler->wallClock()->now().toUtc();
        SyncPeerCountSubscriptions::Inputs in;
        in.changelogs = changelogs;
        // A function that returns the callback, not the callback itself: the subscriptions have to
        // call it to obtain what they then invoke.
        in.dataActivity = [this]() -> std::function<void()> { return [this] { ++dataActivity; }; };
        in.refresh = [this] { ++refreshes; };
        in.pins = pins;
        in.scheduler = scheduler;
        in.wallClock = scheduler->wallClock();
        in.log = AppLogger::sync();
        counts = std::make_unique<SyncPeerCountSubscriptions>(std::move(in));
    }
    void TearDown() override {
        // The subscriptions go first, then the loop is drained. Work still queued thus runs while
        // the database, the scheduler and the counters it may touch still exist.
        counts.reset();
        test::drainEventLoop();
    }

    // A record of `origin`, made here when it has no receive time.
    void store(const QString& origin, qint64 localIndex, std::optional<DateTime> receivedAt = std::nullopt,
               char object = 'n') {
        // The record id is made from the first letter of the origin, the object letter and the
        // index. The same three inputs describe the same record again, which the test of a delete
        // and a re-insert uses.
        test::ChangeRecordBuilder builder;
        builder.id(test::numberedId(origin.left(1) + QChar(QLatin1Char(object)), localIndex))
            .project(kCountsProject)
            .device(origin, localIndex)
            .object(QStringLiteral("nodes"), test::ulid(object))
            .field(QStringLiteral("name"), QStringLiteral("v"))
            .at(countsAt(static_cast<int>(localIndex % 60)));
        if (receivedAt) {
            builder.receivedAt(*receivedAt);
        }
        database->insert(test::changelogRow(builder.entry()));
    }
    void settle() {
        // One round is not enough: a finished read can schedule a turn, and that turn can start
        // another read, as when a rising count reads the own clock again. The rounds let such
        // chains run out.
        for (int i = 0; i < 3; ++i) {
            test::drainEventLoop();
            scheduler->flush();
        }
    }
    // Without a change-record id the peer's own id is used to look up what was received from it,
    // so most tests pass only the peer.
    void point(const QString& peer, const std::optional<QString>& changelogId = std::nullopt,
               const std::optional<QString>& legacy = std::nullopt) {
        counts->ensureSubscriptions(changelogId, legacy, peer, kCountsProject);
        settle();
    }

    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::FakeHybridClock> hybrid = std::make_shared<test::FakeHybridClock>();
    std::shared_ptr<PinnedDeviceStorage> pins = test::inMemoryPinnedDeviceStorage(hybrid);
    std::shared_ptr<test::MigratedDatabase> database = std::make_shared<test::MigratedDatabase>();
    std::shared_ptr<GatedChangelogs> changelogs = std::make_shared<GatedChangelogs>(database);
    std::unique_ptr<SyncPeerCountSubscriptions> counts;
    int refreshes = 0;
    int dataActivity = 0;
};

TEST_F(SyncPeerCountSubscriptionsTest, APeerIsReadOnceThenFollowedAndARisingCountReadsTheOwnClockAgain) {
    // Two own records make an outgoing count of 2, and the peer's indexes 4 and 7 give a highest
    // received index of 7. All four records together are the local total.
    store(kCountsSelf, 1);
    store(kCountsSelf, 2);
    store(kCountsPeerA, 4, countsAt(50));
    store(kCountsPeerA, 7, countsAt(51), 'm');
    point(kCountsPeerA);
    EXPECT_EQ(counts->dbUnsyncedCount(), 2);
    EXPECT_TRUE(counts->dbUnsyncedFresh());
    EXPECT_EQ(counts->maxReceivedFromPeer(), 7);
    EXPECT_TRUE(counts->maxReceivedFresh());
    EXPECT_EQ(counts->localTotal(), 4);
    ASSERT_TRUE(counts->isOurVclockPrimed(kCountsProject));
    EXPECT_EQ(counts->ourVclockForProject(kCountsProject), (SyncVclock{{kCountsSelf, 2}, {kCountsPeerA, 7}}));
    EXPECT_EQ(refreshes, 1) << "every input read in one turn asks once";
    EXPECT_EQ(dataActivity, 1);

    // The same peer again: no new subscription, no read.
    const int vclockReads = changelogs->vclockReads;
    // The counters are compared with their values from the first pointing: pointing at the same
    // peer and project again must not open or read anything.
    point(kCountsPeerA);
    EXPECT_EQ(changelogs->vclockReads, vclockReads);
    EXPECT_EQ(changelogs->maxReads.size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Pin-change watermark resolved")).size(), 1);
    EXPECT_EQ(refreshes, 1);

    store(kCountsSelf, 3);
    settle();
    EXPECT_EQ(counts->dbUnsyncedCount(), 3);
    EXPECT_EQ(counts->ourVclockForProject(kCountsProject).at(kCountsSelf), 3) << "the own clock was read again";
    // The changed count and the clock read it triggers both alter inputs, yet they add only one
    // request, from 1 to 2.
    EXPECT_EQ(refreshes, 2);
    const QList<LogEntry> changed = logs.withMessage(QStringLiteral("[UNSYNCED-DB] outgoing count changed"));
    ASSERT_EQ(changed.size(), 1);
    // The default of -1 makes a missing field fail the check instead of passing for a real count.
    EXPECT_EQ(changed.front().data->value("previousCount", -1), 2);
    EXPECT_EQ(changed.front().data->value("newCount", -1), 3);
    EXPECT_TRUE(changed.front().data->value("vclockReprimed", false));
}

TEST_F(SyncPeerCountSubscriptionsTest, ManyCommitsInOneTurnCountOnceAndChangesThatCancelOutAskNothing) {
    point(kCountsPeerA);
    const int before = refreshes;
    QList<qint64> emitted;
    // A second, independent watch on the same count. It shows how often the query itself is
    // recomputed, which `refreshes` alone could not tell.
    const auto watch = changelogs->watchUnsyncedCountForPeer(kCountsPeerA, kCountsProject, {}, {}, {});
    const Subscription listening = watch->stream().listen([&](const qint64& n) { emitted << n; });
    settle();
    // Drops what the watch delivered on opening, so the list holds only the results of the commits
    // below.
    emitted.clear();
    // Ten separate commits without returning to the event loop in between. The watch reports just
    // the final 10, not the steps 1 to 9.
    for (int i = 1; i <= 10; ++i) {
        database->transaction([&] { store(kCountsSelf, i); });
    }
    settle();
    EXPECT_EQ(emitted, QList<qint64>({10})) << "ten commits in one turn, one recount";
    EXPECT_EQ(refreshes, before + 1);

    // A delete and a re-insert of the same record in one turn end where they started: no new evaluation.
    const int afterInsert = refreshes;
    // Lowers the count to 9 and the insert below brings it back to 10 before any recount can run.
    // The recount finds the value unchanged, so no refresh is asked for.
    database->customStatement(QStringLiteral("DELETE FROM changelogs WHERE local_index = 10 AND origin_device_id = ?"),
                              {kCountsSelf});
    store(kCountsSelf, 10);
    settle();
    EXPECT_EQ(refreshes, afterInsert);
}

TEST_F(SyncPeerCountSubscriptionsTest,
       AReturningPeerWithinFifteenSecondsIsServedFromTheCacheAndTheOldestEntryGoesFirst) {
    store(kCountsPeerA, 5, countsAt(40));
    store(kCountsPeerB, 9, countsAt(41));
    point(kCountsPeerA);
    point(kCountsPeerB);
    EXPECT_EQ(counts->maxReceivedFromPeer(), 9);
    // A's entry is 10 s old when the test returns to it. After the further 16 s, B's entry is 26 s
    // old, past the limit, and B is read again.
    scheduler->advance(10s);
    point(kCountsPeerA);
    EXPECT_EQ(counts->maxReceivedFromPeer(), 5);
    EXPECT_EQ(changelogs->maxReads, QStringList({kCountsPeerA, kCountsPeerB})) << "A came from the cache";
    EXPECT_EQ(logs.withMessage(QStringLiteral("D+ maxReceivedFromPeer reused from cache")).size(), 1);
    scheduler->advance(16s);
    point(kCountsPeerB);
    EXPECT_EQ(changelogs->maxReads.size(), 3) << "B's entry is older than 15 s";

    // 32 entries at most: a 33rd peer pushes out the entry inserted first (A's).
    for (int i = 0; i < 31; ++i) {
        point(QStringLiteral("peer-%1").arg(i));
    }
    const int reads = static_cast<int>(changelogs->maxReads.size());
    point(kCountsPeerA);
    EXPECT_EQ(changelogs->maxReads.size(), reads + 1) << "A was the earliest entry";
    // peer-30 was added last and no time is advanced after it, so it is still served without a
    // read.
    point(QStringLiteral("peer-30"));
    EXPECT_EQ(changelogs->maxReads.size(), reads + 1) << "a recent entry stays";
}

TEST_F(SyncPeerCountSubscriptionsTest, TheChangeRecordIdAndALegacyIdAreReadAndTheLargerIndexIsKept) {
    const QString changeId = test::ulid('c');
    const QString legacyId = test::ulid('l');
    // The change-record id has received index 3 and the legacy id 8. Both are read and the larger
    // is kept, so a peer whose older records are filed under another id is not counted too low.
    store(changeId, 3, countsAt(30));
    store(legacyId, 8, countsAt(31));
    point(kCountsPeerA, changeId, legacyId);
    EXPECT_EQ(changelogs->maxReads, QStringList({changeId, legacyId}));
    EXPECT_EQ(counts->maxReceivedFromPeer(), 8) << "the stream of the change-record id does not lower it";
    // Only from 9 on does the change-record id exceed the kept 8, so this is the first record that
    // moves the value.
    store(changeId, 9, countsAt(32));
    settle();
    EXPECT_EQ(counts->maxReceivedFromPeer(), 9);
    // A legacy id equal to the change-record id is read once.
    point(kCountsPeerB, test::ulid('d'), test::ulid('d'));
    // Two reads for A and a single one for B give 3; reading the equal ids separately would give
    // 4.
    EXPECT_EQ(changelogs->maxReads.size(), 3);
}

TEST_F(SyncPeerCountSubscriptionsTest, TheSinceCursorIsUsedOnlyWhenItsTimeIsTheBaselineItself) {
    const DateTime baseline = hybrid->current.subtract(std::chrono::hours(1)).toUtc();
    // For A the baseline and its cursor carry the same time, so index and origin refine the time
    // as the lower bound of the count.
    test::await(pins->setPeerLastSyncedAt(kCountsProject, kCountsPeerA, baseline));
    test::await(
        pins->setPeerBaselineCursor(kCountsProject, kCountsPeerA, SyncBaselineCursor{baseline, kCountsSelf, 4}));
    // B has a baseline of its own but only the project's cursor, which belongs to the project's older baseline.
    test::await(pins->setPeerLastSyncedAt(kCountsProject, kCountsPeerB, baseline));
    test::await(pins->setLastSyncedAt(kCountsProject, baseline.subtract(std::chrono::hours(1))));
    test::await(pins->setProjectBaselineCursor(
        kCountsProject, SyncBaselineCursor{baseline.subtract(std::chrono::hours(1)), kCountsSelf, 4}));
    point(kCountsPeerA);
    point(kCountsPeerB);
    // The entries follow the order of pointing: the first belongs to A, the second to B.
    ASSERT_EQ(changelogs->watchedSince.size(), 2);
    EXPECT_EQ(changelogs->watchedSince[0].since, baseline);
    EXPECT_EQ(changelogs->watchedSince[0].index, 4);
    EXPECT_EQ(changelogs->watchedSince[0].origin, kCountsSelf);
    EXPECT_EQ(changelogs->watchedSince[1].since, baseline);
    // B's baseline is one hour old and the project's cursor two hours. Only the time is passed on,
    // since an index and origin from an earlier moment do not mark the place where B's baseline
    // lies.
    EXPECT_FALSE(changelogs->watchedSince[1].index.has_value()) << "a cursor of another moment is not used";
    EXPECT_FALSE(changelogs->watchedSince[1].origin.has_value());
}

TEST_F(SyncPeerCountSubscriptionsTest, AVclockReadOfAnOlderGenerationIsDroppedAndDisposeDropsRunningReads) {
    store(kCountsSelf, 1);
    // Set before the first pointing, so that the very first clock read is already held and the
    // clock stays unprimed.
    changelogs->holdVclock = true;
    point(kCountsPeerA);
    EXPECT_FALSE(counts->isOurVclockPrimed(kCountsProject));
    store(kCountsSelf, 2); // the rising count starts a second read
    settle();
    ASSERT_EQ(changelogs->vclockGates.size(), 2U);
    // The second read finishes first and is taken; the first, older, is then dropped.
    changelogs->vclockGates[1].complete();
    settle();
    ASSERT_TRUE(counts->isOurVclockPrimed(kCountsProject));
    EXPECT_EQ(counts->ourVclockForProject(kCountsProject).at(kCountsSelf), 2);
    // Starts a third read, which stays at its gate until after the disposal below.
    store(kCountsSelf, 3);
    settle();
    ASSERT_EQ(changelogs->vclockGates.size(), 3U);
    // The oldest read runs its query only now, when index 3 is already stored. Had its result been
    // accepted, the clock would show 3; the unchanged 2 proves that it was dropped.
    changelogs->vclockGates[0].complete();
    settle();
    EXPECT_EQ(counts->ourVclockForProject(kCountsProject).at(kCountsSelf), 2) << "the oldest read is dropped";
    counts->dispose();
    // The read resumes after dispose() has cleared everything. Its result must not fill the clock
    // again, so the inputs stay at their empty values.
    changelogs->vclockGates[2].complete();
    settle();
    EXPECT_FALSE(counts->isOurVclockPrimed(kCountsProject));
    EXPECT_EQ(counts->dbUnsyncedCount(), std::nullopt);
    EXPECT_EQ(counts->maxReceivedFromPeer(), 0);
}

TEST_F(SyncPeerCountSubscriptionsTest,
       AnInvalidationAfterACompletedSyncShowsZeroUntilTheNewReadOthersKeepTheLastCount) {
    store(kCountsSelf, 1);
    store(kCountsSelf, 2);
    point(kCountsPeerA);
    ASSERT_EQ(counts->dbUnsyncedCount(), 2);
    // The last count stays readable but is no longer marked fresh, so a display need not fall back
    // to nothing while a new read is pending.
    counts->invalidateDbUnsyncedSubscription(false);
    EXPECT_EQ(counts->dbUnsyncedCount(), 2);
    EXPECT_FALSE(counts->dbUnsyncedFresh());
    // After a completed sync the old count would be misleading, so it is replaced by 0 until the
    // next read.
    counts->invalidateDbUnsyncedSubscription(true);
    EXPECT_EQ(counts->dbUnsyncedCount(), 0);
    // Peer and project are the same as before, which otherwise opens nothing. The invalidation
    // gave up the old subscription, so this call opens a new one and reads the 2 records still
    // stored.
    point(kCountsPeerA);
    EXPECT_EQ(counts->dbUnsyncedCount(), 2) << "the next pointing subscribes anew";
    EXPECT_TRUE(counts->dbUnsyncedFresh());
}

TEST_F(SyncPeerCountSubscriptionsTest, AFailingRefreshIsLoggedAndTheNextChangeAsksAgain) {
    // Replaces the subscriptions made in SetUp. `dataActivity` is left unset here, so this
    // instance has to manage without that callback.
    SyncPeerCountSubscriptions::Inputs in;
    in.changelogs = changelogs;
    in.refresh = [this] {
        // Counts before throwing, so the failed attempts are included in `refreshes`.
        ++refreshes;
        throw StateError(QStringLiteral("evaluation broke"));
    };
    in.pins = pins;
    in.scheduler = scheduler;
    in.wallClock = scheduler->wallClock();
    in.log = AppLogger::sync();
    counts = std::make_unique<SyncPeerCountSubscriptions>(std::move(in));
    point(kCountsPeerA);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Unsynced count refresh failed")).size(), 1);
    store(kCountsSelf, 1);
    settle();
    // The failure must not leave a request marked as still pending, or this change would be taken
    // as already asked for and no second call would come.
    EXPECT_EQ(refreshes, 2);
    // The count is updated independently of the refresh, so it is right even though both calls
    // failed.
    EXPECT_EQ(counts->dbUnsyncedCount(), 1);
}

} // namespace
} // namespace tovrin
