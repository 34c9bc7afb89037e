/*
 * Checks the counts, live watches and writes of the changelog datasource. Tests build records with
 * the fixture and either insert them directly to set up a state or pass them to
 * insertReceivedChangelogs, the write under test. Watches deliver their values through the event
 * loop, so a test has to drain the loop after subscribing and again after a commit before it looks
 * at what arrived. ChangelogWatchQueries works on the same database and gives the full count that
 * a watched total is measured against.
 */
#include "core/shared/changelog_replay/changelog_replay_repository.h"
#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/data/datasources/changelog_datasource_impl.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const QString kCountProject = test::ulid('p');
const QString kCountPeer = test::ulid('P');
// Nothing ties this id to the running device. A row counts as made here when it has no receipt
// time, whichever origin it names.
const QString kCountSelf = test::ulid('S');

DateTime countAt(int second, int minute = 0) {
    return DateTime::utc(2026, 3, 5, 12, minute, second);
}

class ChangelogWatchWriteTest : public ::testing::Test {
protected:
    // One record of `objectId`'s `field` by `origin`, numbered by its local index.
    ChangelogEntry record(const QString& origin, qint64 localIndex, const QString& field, const DateTime& createdAt,
                          std::optional<DateTime> receivedAt = std::nullopt, char objectId = 'n') {
        test::ChangeRecordBuilder builder;
        // The id comes from the origin's first letter and the index alone, so two calls with the
        // same origin and index give the same id even if field, object or time differ.
        builder.id(test::numberedId(origin.left(1), localIndex))
            .project(kCountProject)
            .device(origin, localIndex)
            .object(QStringLiteral("nodes"), test::ulid(objectId))
            .field(field, QStringLiteral("v"))
            .at(createdAt);
        if (receivedAt) {
            builder.receivedAt(*receivedAt);
        }
        return builder.entry();
    }
    // Goes around the datasource, so neither its duplicate check nor its logging takes part.
    void store(const ChangelogEntry& entry) { database->insert(test::changelogRow(entry)); }
    // Counts the rows of the whole table, not those of one project.
    qint64 storedCount() {
        return database->customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM changelogs"))
            .front()
            .value(QStringLiteral("n"))
            .toInteger();
    }
    template <typename T>
    T run(QCoro::Task<T>&& task) {
        return test::await(std::move(task));
    }

    test::LogCapture logs;
    // Comes before the two members below because both are built from it.
    std::shared_ptr<test::MigratedDatabase> database = std::make_shared<test::MigratedDatabase>();
    ChangelogDatasourceImpl source{database};
    ChangelogWatchQueries watches{database, AppLogger::sync()};
};

TEST_F(ChangelogWatchWriteTest, ALogicalActionIsOneDevicesRecordsOfOneObjectInOneTimelineSecond) {
    // A rename writes the name and the update time in one second: one action.
    store(record(kCountSelf, 1, QStringLiteral("name"), countAt(5).add(std::chrono::milliseconds(100))));
    // The fractions .1 and .8 are cut off, which puts both records at second 5 even though they
    // are 700 milliseconds apart.
    store(record(kCountSelf, 2, QStringLiteral("updated_at"), countAt(5).add(std::chrono::milliseconds(800))));
    EXPECT_EQ(watches.getLogicalActionCount(kCountProject), 1);
    // A second rename a second later is a second action.
    store(record(kCountSelf, 3, QStringLiteral("name"), countAt(6)));
    EXPECT_EQ(watches.getLogicalActionCount(kCountProject), 2);
    // Another device's same two records, received here in two different seconds: two more.
    store(record(kCountPeer, 1, QStringLiteral("name"), countAt(5), countAt(30)));
    // Both records were created at second 5, but the receipt time is what counts, so seconds 30
    // and 31 keep them apart. The total goes from 2 to 4.
    store(record(kCountPeer, 2, QStringLiteral("updated_at"), countAt(5), countAt(31)));
    EXPECT_EQ(watches.getLogicalActionCount(kCountProject), 4);
    // Another object in the same second.
    store(record(kCountSelf, 4, QStringLiteral("name"), countAt(6), std::nullopt, 'm'));
    // Shares device and second with record 3, so the object alone makes it a new action.
    EXPECT_EQ(watches.getLogicalActionCount(kCountProject), 5);
}

TEST_F(ChangelogWatchWriteTest, CountsAndMaximaOfAnEmptyProjectAreZeroAndNone) {
    EXPECT_EQ(watches.getLogicalActionCount(kCountProject), 0);
    EXPECT_EQ(run(source.getMaxReceivedLocalIndexFromDevice(kCountPeer, kCountProject)), 0);
    EXPECT_EQ(run(source.getUnsyncedCount(kCountProject)), 0);
    EXPECT_EQ(run(source.readUnsyncedCountForPeer(kCountPeer, kCountProject, {}, {}, {})), 0);
    EXPECT_FALSE(run(source.readMaxReceivedTimelineTsFromDevice(kCountPeer, kCountProject)));
}

TEST_F(ChangelogWatchWriteTest, UnsyncedCountsLeaveOutReceivedRowsAndThePeersOwn) {
    store(record(kCountSelf, 1, QStringLiteral("name"), countAt(1)));
    store(record(kCountSelf, 2, QStringLiteral("name"), countAt(8)));
    store(record(kCountPeer, 5, QStringLiteral("name"), countAt(2)));                  // made here under P's id
    store(record(test::ulid('T'), 1, QStringLiteral("name"), countAt(1), countAt(3))); // received
    // S1, S2 and P5. The row of T is left out because it has a receipt time.
    EXPECT_EQ(run(source.getUnsyncedCount(kCountProject)), 3);
    // P5 drops out as well, since the peer already has what it originated.
    EXPECT_EQ(run(source.getUnsyncedCountForPeer(kCountPeer, kCountProject, {}, {}, {})), 2);
    // The since time is exclusive on its own, so S1 at second 1 is left out and S2 remains.
    EXPECT_EQ(run(source.getUnsyncedCountForPeer(kCountPeer, kCountProject, countAt(1), {}, {})), 1);
    // With the pair of index 0 and origin S, the rows of second 1 that sort behind that position
    // count again. S1 does, so the result is 2.
    EXPECT_EQ(run(source.getUnsyncedCountForPeer(kCountPeer, kCountProject, countAt(1), 0, kCountSelf)), 2);
}

TEST_F(ChangelogWatchWriteTest, TheDevicesLatestRecordByLocalIndexGivesTheTimelineTime) {
    store(record(kCountPeer, 9, QStringLiteral("name"), countAt(5), countAt(20)));
    // Received later, but lower in the device's sequence.
    store(record(kCountPeer, 3, QStringLiteral("name"), countAt(1), countAt(40)));
    // Index 9 wins over index 3 although the latter arrived 20 seconds later, so the answer is
    // second 20 and not 40.
    EXPECT_EQ(run(source.getMaxReceivedTimelineTsFromDevice(kCountPeer, kCountProject)), countAt(20).toLocal());
    EXPECT_EQ(run(source.readMaxReceivedLocalIndexFromDevice(kCountPeer, kCountProject)), 9);
    // Has no receipt time, so its creation time is used. Second 7 is earlier than the 20 returned
    // before, which shows that the index decides and not the later time.
    store(record(kCountPeer, 10, QStringLiteral("name"), countAt(7)));
    EXPECT_EQ(run(source.getMaxReceivedTimelineTsFromDevice(kCountPeer, kCountProject)), countAt(7).toLocal());
}

// The watched total reads only what each commit added; whatever the commits were, it must stay the total a
// full count gives.
TEST_F(ChangelogWatchWriteTest, TheWatchedActionTotalFollowsEveryCommitAsAFullCountWould) {
    const QString otherProject = test::ulid('q');
    // A record of another project, committed with the project's own: never part of its total.
    auto elsewhere = [&](qint64 localIndex) {
        ChangelogEntry entry = record(kCountSelf, 1000 + localIndex, QStringLiteral("name"), countAt(7));
        entry.id = test::numberedId(QStringLiteral("X"), localIndex);
        entry.projectId = otherProject;
        return entry;
    };
    struct Commit {
        const char* what;
        QList<ChangelogEntry> records;
        // The removal runs before the records of the same commit are stored.
        bool removeProject = false;
    };
    // The totals after the commits are 1, 1, 3, 5, 5, 0 and 2. In the third, S3 and P1 are new
    // while S4 joins the action at second 5. In the fourth, P2 and P3 form one action, P4 another
    // because of its object, and P5 joins P1 at second 40. The last commit uses second 5 again, so
    // an action counted before the removal has to count as new.
    const std::vector<Commit> commits{
        {"a first action", {record(kCountSelf, 1, QStringLiteral("name"), countAt(5))}},
        {"the same action's second field, a commit later",
         {record(kCountSelf, 2, QStringLiteral("updated_at"), countAt(5).add(std::chrono::milliseconds(500)))}},
        {"two new actions and one joining an earlier one, with another project's record",
         {record(kCountSelf, 3, QStringLiteral("name"), countAt(9)), elsewhere(1),
          record(kCountPeer, 1, QStringLiteral("name"), countAt(5), countAt(40), 'm'),
          record(kCountSelf, 4, QStringLiteral("remark"), countAt(5))}},
        {"a received batch: one action per object and arrival second",
         {record(kCountPeer, 2, QStringLiteral("name"), countAt(1), countAt(41), 'm'),
          record(kCountPeer, 3, QStringLiteral("type"), countAt(2), countAt(41), 'm'),
          record(kCountPeer, 4, QStringLiteral("name"), countAt(3), countAt(41), 'k'),
          record(kCountPeer, 5, QStringLiteral("name"), countAt(4), countAt(40), 'm')}},
        {"only another project's record", {elsewhere(2)}},
        {"the project's records removed", {}, true},
        {"records again after the removal",
         {record(kCountSelf, 6, QStringLiteral("name"), countAt(5)),
          record(kCountSelf, 7, QStringLiteral("name"), countAt(6))}},
    };
    const auto actions = source.watchLogicalActionCount(kCountProject);
    // Declared before the subscription, whose callback holds a reference to it, so that it is
    // destroyed later.
    QList<qint64> seen;
    const Subscription listening = actions->stream().listen([&](const qint64& n) { seen << n; });
    test::drainEventLoop();
    // The first value arrives without any commit.
    ASSERT_EQ(seen, QList<qint64>({0}));
    for (const Commit& commit : commits) {
        // One transaction per entry, so that the records of an entry reach the watch as a single
        // commit.
        database->transaction([&] {
            if (commit.removeProject) {
                database->deleteWhere(database->changelogs(), db::Where::eq("project_id", kCountProject));
            }
            for (const ChangelogEntry& entry : commit.records) {
                store(entry);
            }
        });
        test::drainEventLoop();
        ASSERT_FALSE(seen.isEmpty());
        // Compares the latest value alone, so the test does not fix how many values a commit may
        // send, for instance when it touches only another project.
        EXPECT_EQ(seen.back(), watches.getLogicalActionCount(kCountProject)) << commit.what;
    }
    EXPECT_EQ(seen.back(), 2) << "the two actions after the removal";
}

TEST_F(ChangelogWatchWriteTest, WatchesEmitNowAndAfterEachCommitButNotForARollback) {
    const auto actions = source.watchLogicalActionCount(kCountProject);
    const auto unsynced = source.watchUnsyncedCountForPeer(kCountPeer, kCountProject, {}, {}, {});
    QList<qint64> actionCounts;
    QList<qint64> unsyncedCounts;
    const Subscription a = actions->stream().listen([&](const qint64& n) { actionCounts << n; });
    const Subscription u = unsynced->stream().listen([&](const qint64& n) { unsyncedCounts << n; });
    test::drainEventLoop();
    EXPECT_EQ(actionCounts, QList<qint64>({0}));

    // Two inserts in one transaction lead to one new value. The records share object and second,
    // so the actions rise by 1 while the unsynced rows rise by 2.
    database->transaction([&] {
        store(record(kCountSelf, 1, QStringLiteral("name"), countAt(1)));
        store(record(kCountSelf, 2, QStringLiteral("updated_at"), countAt(1)));
    });
    test::drainEventLoop();
    EXPECT_EQ(actionCounts, QList<qint64>({0, 1}));
    EXPECT_EQ(unsyncedCounts, QList<qint64>({0, 2}));

    // The exception undoes the insert and still reaches the caller.
    EXPECT_THROW(database->transaction([&] {
        store(record(kCountSelf, 3, QStringLiteral("name"), countAt(9)));
        throw StateError(QStringLiteral("abandoned"));
    }),
                 StateError);
    test::drainEventLoop();
    // The list has not grown at all, so a rollback does not even repeat the old value.
    EXPECT_EQ(actionCounts, QList<qint64>({0, 1}));
}

TEST_F(ChangelogWatchWriteTest, ReceivedRecordsAreStoredOncePerIdAndHeldOnesAreSkipped) {
    const ChangelogEntry held = record(kCountPeer, 1, QStringLiteral("name"), countAt(1), countAt(2));
    store(held);
    const ChangelogEntry fresh = record(kCountPeer, 2, QStringLiteral("name"), countAt(3), countAt(4));
    // Same id with other content. The first of the two is the one kept, as the stored field name
    // shows below.
    ChangelogEntry sameIdAgain = fresh;
    sameIdAgain.fieldName = QStringLiteral("remark");
    // Of the three records, one repeats an id within the list and one is already in the table,
    // which leaves one to insert.
    EXPECT_EQ(source.insertReceivedChangelogs({fresh, sameIdAgain, held}), 1);
    EXPECT_EQ(storedCount(), 2);
    EXPECT_EQ(database->selectSingle(database->changelogs(), db::Where::eq("id", fresh.id)).fieldName,
              QStringLiteral("name"));
    const auto persisted = logs.withMessage(QStringLiteral("Received changelogs persisted for forwarding"));
    // Stops here if the message is missing, because front() below needs an entry.
    ASSERT_EQ(persisted.size(), 1);
    EXPECT_EQ(
        *persisted.front().data,
        (Json{{"total", 3}, {"uniqueById", 2}, {"inserted", 1}, {"duplicateExisting", 1}, {"duplicateInPayload", 1}}));

    // Everything held already: nothing inserted.
    EXPECT_EQ(source.insertReceivedChangelogs({held, fresh}), 0);
    EXPECT_EQ(logs.withMessage(QStringLiteral("All received changelogs already present, skipping batch")).size(), 1);
    EXPECT_EQ(source.insertReceivedChangelogs({}), 0);

    // Held under another id at the same origin and index: skipped by the insert, still counted.
    ChangelogEntry clash = fresh;
    clash.id = test::numberedId(QStringLiteral("x"), 1);
    // The result therefore counts ids that were not held before, not rows written: it is 1
    // although the table still has two rows.
    EXPECT_EQ(source.insertReceivedChangelogs({clash}), 1);
    EXPECT_EQ(storedCount(), 2);
}

TEST_F(ChangelogWatchWriteTest, StoringRunsInsideTheCallersTransactionAndIdListsHaveNoLengthLimit) {
    const ChangelogEntry received = record(kCountPeer, 1, QStringLiteral("name"), countAt(1), countAt(2));
    // Assigning the lambda to the replay repository's own callback type checks that the overload
    // taking a database fits it.
    const ChangelogReplayRepository::Persist persist = [this](db::Database& into,
                                                              const QList<ChangelogEntry>& entries) {
        return source.insertReceivedChangelogs(into, entries);
    };
    EXPECT_THROW(database->transaction([&] {
        // The write reports success inside the transaction, yet the later exception takes it back.
        // This holds only as long as the overload works within the caller's transaction and does
        // not commit by itself.
        EXPECT_EQ(persist(*database, {received}), 1);
        throw StateError(QStringLiteral("replay failed"));
    }),
                 StateError);
    EXPECT_EQ(storedCount(), 0);
    // The same record is accepted again, so nothing about the undone attempt has been remembered.
    database->transaction([&] { persist(*database, {received}); });
    EXPECT_EQ(storedCount(), 1);

    // Far more ids than SQLite takes as separate parameters, in one statement.
    QStringList ids;
    for (int i = 0; i < 40000; ++i) {
        ids << test::numberedId(QStringLiteral("z"), i);
    }
    // The one id that exists stands at the very end, so a lookup that handled just the first part
    // of the list would miss it.
    ids << received.id;
    EXPECT_EQ(source.getExistingChangelogIds(ids), QSet<QString>({received.id}));
    EXPECT_TRUE(source.getExistingChangelogIds({}).isEmpty());
}

} // namespace
} // namespace tovrin
