// The per-peer sync state in the preference store: pins and the global-pin rules, baselines with their
// cursors and the future guard, counts, the peer reset, and the checks on ids inside keys.

#include "core/error/exceptions.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Runs the storage on an in-memory preference store and a clock that the tests move by hand.
// Results are checked through the getters, through the raw preference keys and through the
// captured log; some tests also write raw keys to reach states the setters would not leave behind.
// Each operation is a coroutine task that has to be awaited, and changes of the global pin arrive
// on a stream, so the event loop is drained before the collected values are compared. Pins exist
// per project and once globally, and many tests turn on when the global one follows a project.
const QString kP = QStringLiteral("project-p");
const QString kQ = QStringLiteral("project-q");
const QString kA = QStringLiteral("project-a");
const QString kB = QStringLiteral("project-b");
const QString kX = QStringLiteral("device-x");
const QString kY = QStringLiteral("device-y");
const QString kZ = QStringLiteral("device-z");

// The order of the members matters. The store is built from the clock and the preferences, so both
// are declared before it, and the log capture comes first so that it is in place for all of them.
// The subscriptions are declared last and so destroyed first, before the list their callbacks
// append to.
class PinnedDeviceStorageImplTest : public ::testing::Test {
protected:
    // Every pin change the store reports, in order.
    QList<std::optional<QString>> watchPins() {
        // The subscription is kept in the fixture, so it lasts beyond this method and later
        // changes still reach the list.
        m_pinSubscriptions.push_back(
            store->pinChanges().listen([this](const std::optional<QString>& pin) { pins.append(pin); }));
        // Delivers the value held at this moment, which is why the lists expected in the tests
        // begin with the current pin and not with the first change.
        test::drainEventLoop();
        return pins;
    }
    // An exception thrown inside the task comes out of the await, which the EXPECT_THROW checks
    // further down rely on.
    void run(QCoro::Task<void>&& task) { test::await(std::move(task)); }
    PinnedDevicesByProject projectPins(std::initializer_list<std::pair<QString, QString>> pairs) {
        return PinnedDevicesByProject(pairs);
    }

    test::LogCapture capture;
    std::shared_ptr<test::FakeHybridClock> clock = std::make_shared<test::FakeHybridClock>();
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<PinnedDeviceStorageImpl> store = createPinnedDeviceStorage(clock, preferences);
    QList<std::optional<QString>> pins;

private:
    std::vector<Subscription> m_pinSubscriptions;
};

TEST_F(PinnedDeviceStorageImplTest, WithNothingStoredThereAreNoPinsAndAutoSyncIsOn) {
    EXPECT_EQ(store->getPinnedDeviceId(), std::nullopt);
    EXPECT_EQ(store->getPinnedDeviceIdForProject(kP), std::nullopt);
    EXPECT_TRUE(store->getAllPinnedDevicesByProject().isEmpty());
    // Nothing is stored yet, so this is the default; turning it off stores an explicit false.
    EXPECT_TRUE(store->isAutoSyncEnabled());
    EXPECT_EQ(store->lastPinnedAtForProject(kP), std::nullopt);
    run(store->setAutoSyncEnabled(false));
    EXPECT_FALSE(store->isAutoSyncEnabled());
    EXPECT_EQ(preferences->getBool(QStringLiteral("sync_auto_sync_enabled")), false);
}

TEST_F(PinnedDeviceStorageImplTest, AProjectPinLeavesAGlobalPinThatAnotherProjectBacks) {
    run(store->pinDeviceForProject(kB, kY)); // global Y, backed by B
    watchPins();
    // Drops the entry for B's pin, so the single entry expected below is A's.
    capture.clear();

    // A had no pin before and B still pins the global device Y, so this call only adds A's own
    // entry.
    run(store->pinDeviceForProject(kA, kX));
    // Without this a wrongly emitted change could still be waiting in the loop, and the comparison
    // of pins would pass.
    test::drainEventLoop();

    EXPECT_EQ(store->getPinnedDeviceId(), kY);
    EXPECT_EQ(store->getAllPinnedDevicesByProject(), projectPins({{kB, kY}, {kA, kX}}));
    EXPECT_EQ(pins, (QList<std::optional<QString>>{kY})); // only the value held when listening began
    const QList<LogEntry> pinned = capture.withMessage(QStringLiteral("Device pinned for project"));
    ASSERT_EQ(pinned.size(), 1);
    EXPECT_EQ(pinned[0].data, (Json{{"projectId", kA},
                                    {"deviceId", kX},
                                    {"previousScopedDeviceId", nullptr},
                                    {"globalPinBackedByScopedEntry", true}}));
}

TEST_F(PinnedDeviceStorageImplTest, RePinningTheProjectTheGlobalPinFollowedMovesTheGlobalPinAndEmitsOnce) {
    run(store->pinDeviceForProject(kA, kX));
    run(store->pinDeviceForProject(kB, kX));
    watchPins();
    // Moves the clock so that the times checked below can only come from the new pin and not from
    // the first two.
    clock->current = clock->current.add(1h);

    // A's previous pin X is also the global device, so the global pin follows A to Z even though B
    // still pins X. Compare the test above, where A had no earlier pin and the global one stayed.
    run(store->pinDeviceForProject(kA, kZ));
    test::drainEventLoop();

    EXPECT_EQ(store->getPinnedDeviceId(), kZ);
    EXPECT_EQ(pins, (QList<std::optional<QString>>{kX, kZ}));
    EXPECT_EQ(store->lastPinnedAt(), clock->current);
    EXPECT_EQ(store->localPinSetAt(), clock->current);
    EXPECT_EQ(store->lastPinnedAtForProject(kA), clock->current);
    // Entry 0 is the change from X to Z although the log was not cleared: the first pin, from none
    // to X, and B's pin of the same device leave no entry with this message.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Pinned device CHANGED"))[0].data,
              (Json{{"previousDeviceId", kX}, {"newDeviceId", kZ}}));
}

TEST_F(PinnedDeviceStorageImplTest, TheGlobalPinGoesWithTheLastProjectThatPinsItsDevice) {
    run(store->pinDeviceForProject(kA, kX));
    run(store->pinDeviceForProject(kB, kX));
    watchPins();

    run(store->unpinDeviceForProject(kA));
    EXPECT_EQ(store->getPinnedDeviceId(), kX); // B still pins X
    // All three keys of the project go together; a leftover time would otherwise outlive the pin
    // it describes.
    EXPECT_FALSE(preferences->containsKey(QStringLiteral("sync_pinned_device_id_project-a")));
    EXPECT_FALSE(preferences->containsKey(QStringLiteral("sync_last_pinned_at_proj_project-a")));
    EXPECT_FALSE(preferences->containsKey(QStringLiteral("sync_local_pin_set_at_proj_project-a")));

    run(store->unpinDeviceForProject(kB));
    test::drainEventLoop();
    EXPECT_EQ(store->getPinnedDeviceId(), std::nullopt);
    EXPECT_EQ(store->lastPinnedAt(), std::nullopt);
    EXPECT_EQ(store->localPinSetAt(), std::nullopt);
    // One change for two unpins: the first leaves the global pin alone, the second clears it
    // together with its two times.
    EXPECT_EQ(pins, (QList<std::optional<QString>>{kX, std::nullopt}));
}

TEST_F(PinnedDeviceStorageImplTest, TheGlobalPinIsCopiedOnceToProjectsWithoutAPinOfTheirOwn) {
    preferences->setString(QStringLiteral("sync_pinned_device_id"), kX); // no pin times recorded
    // A project's pin key is the global key followed by an underscore and the project id.
    preferences->setString(QStringLiteral("sync_pinned_device_id_project-b"), kY);
    watchPins();
    capture.clear();

    // Of the three ids, the empty one is passed over, B keeps its Y and only A receives X. The log
    // entry below therefore has projectCount 3 but migrated 1.
    run(store->migrateGlobalPinToPerProject({QString(), kA, kB}));

    EXPECT_EQ(store->getAllPinnedDevicesByProject(), projectPins({{kB, kY}, {kA, kX}}));
    // The global pin had no time to copy, and the migration does not make one up for A.
    EXPECT_FALSE(preferences->containsKey(QStringLiteral("sync_last_pinned_at_proj_project-a")));
    EXPECT_EQ(preferences->getBool(QStringLiteral("sync_pin_migration_v1_done")), true);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Migrated legacy global pin to per-project pins"))[0].data,
              (Json{{"global", kX}, {"projectCount", 3}, {"migrated", 1}}));
    EXPECT_EQ(store->getPinnedDeviceId(), kX);

    run(store->unpinDeviceForProject(kA));
    // The second call must not bring back the pin that was just removed from A, or each later
    // migration would undo an unpin.
    run(store->migrateGlobalPinToPerProject({kA}));
    test::drainEventLoop();
    EXPECT_EQ(store->getAllPinnedDevicesByProject(), projectPins({{kB, kY}}));
    EXPECT_EQ(pins.first(), kX); // the migration itself emitted nothing
}

TEST_F(PinnedDeviceStorageImplTest, PinOperationsStartedTogetherEndAsTheyWouldOneAfterAnother) {
    // A separate preference store but the same clock, so the order of the operations is the only
    // thing that could make the two results differ.
    auto serialPreferences = std::make_shared<InMemoryPreferenceStore>();
    auto serial = createPinnedDeviceStorage(clock, serialPreferences);
    run(serial->pinDeviceForProject(kP, kX));
    run(serial->pinDeviceForProject(kQ, kY));
    run(serial->unpinDeviceForProject(kP));

    // A QCoro task starts running when it is called, so all three operations are under way before
    // the first await. Awaiting them in reverse shows that the order of the calls decides the
    // result, not the order of the awaits.
    QCoro::Task<void> first = store->pinDeviceForProject(kP, kX);
    QCoro::Task<void> second = store->pinDeviceForProject(kQ, kY);
    QCoro::Task<void> third = store->unpinDeviceForProject(kP);
    run(std::move(third));
    run(std::move(second));
    run(std::move(first));

    EXPECT_EQ(store->getAllPinnedDevicesByProject(), serial->getAllPinnedDevicesByProject());
    EXPECT_EQ(store->getPinnedDeviceId(), serial->getPinnedDeviceId());
    // Fixed values as well, since two stores that agree could both be wrong. P's pin makes X
    // global, Q's pin of Y leaves it because P backs X, and unpinning P removes the last project
    // with X. The global pin is then empty; Q's Y does not take its place.
    EXPECT_EQ(store->getAllPinnedDevicesByProject(), projectPins({{kQ, kY}}));
    EXPECT_EQ(store->getPinnedDeviceId(), std::nullopt);
}

TEST_F(PinnedDeviceStorageImplTest, TheProjectGraceFallsBackToTheGlobalPin) {
    // With neither a project pin nor a global pin there is nothing to refresh, so no key may
    // appear.
    run(store->refreshPinGraceTimestampForProject(kP));
    EXPECT_FALSE(preferences->containsKey(QStringLiteral("sync_last_pinned_at_proj_project-p")));
    run(store->pinDevice(kX));
    clock->current = clock->current.add(5min);
    // The project has no pin times of its own here. Its last-pinned time becomes the present,
    // while the local set time is taken from the global pin, made five minutes earlier.
    run(store->refreshPinGraceTimestampForProject(kP));
    EXPECT_EQ(store->lastPinnedAtForProject(kP), clock->current);
    EXPECT_EQ(store->localPinSetAtForProject(kP), clock->current.subtract(5min)); // the global one
}

TEST_F(PinnedDeviceStorageImplTest, BaselinesInTheFutureAreClampedOnWriteAndIgnoredOnRead) {
    const DateTime now = clock->current;
    // The tolerance is 120 seconds, inclusive: 121 seconds ahead is stored as the present, while
    // 120 seconds ahead, written below, is kept as given.
    run(store->setLastSyncedAt(kP, now.add(121s)));
    EXPECT_EQ(store->getLastSyncedAt(kP), now);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Future-dated sync baseline clamped on write")).size(), 1);
    run(store->setLastSyncedAt(kP, now.add(120s)));
    EXPECT_EQ(store->getLastSyncedAt(kP), now.add(120s));

    // An edited file: the stored time stays, but nothing reads it.
    preferences->setInt(QStringLiteral("sync_last_synced_at_project-p"), now.add(200s).millisecondsSinceEpoch());
    preferences->setString(QStringLiteral("sync_last_synced_cursor_origin_project-p"), kX);
    preferences->setInt(QStringLiteral("sync_last_synced_cursor_local_project-p"), 4);
    run(store->setLastUiSyncedAt(kP, now.subtract(1h)));
    capture.clear();
    EXPECT_EQ(store->getLastSyncedAt(kP), std::nullopt);
    // Origin and index are both valid, but a cursor is not used when the time beside it is
    // ignored.
    EXPECT_EQ(store->getProjectBaselineCursor(kP), std::nullopt);
    // There is no peer baseline and the project's is ignored, so the answer is the UI baseline
    // from an hour ago.
    EXPECT_EQ(store->getPeerOrProjectBaseline(kP, kX), now.subtract(1h));
    EXPECT_FALSE(
        capture.withMessage(QStringLiteral("Future-dated sync baseline ignored during baseline resolution")).isEmpty());
    EXPECT_EQ(preferences->getInt(QStringLiteral("sync_last_synced_at_project-p")),
              now.add(200s).millisecondsSinceEpoch());
}

TEST_F(PinnedDeviceStorageImplTest, ACursorReadsOnlyWithAPositiveIndexBesideItsBaseline) {
    const DateTime base = clock->current.subtract(1h);
    // An origin or index of nullopt means that its key is not written at all, which differs from a
    // key that holds an empty origin or a zero.
    struct Case {
        const char* label;
        std::optional<QString> origin;
        std::optional<qint64> local;
        bool reads;
    };
    // The origin only has to be present, even if empty; the index has to be present and above
    // zero.
    const Case cases[] = {
        {"index 3", kX, 3, true},
        {"index 0", kX, 0, false},
        {"index -1", kX, -1, false},
        {"no origin", std::nullopt, 3, false},
        {"empty origin", QString(), 3, true},
        {"no index", kX, std::nullopt, false},
    };
    // Stored once and valid for all cases, so a cursor that does not read can only be due to its
    // own two keys.
    run(store->setPeerLastSyncedAt(kP, kY, base));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the previous case left, or "no origin" would still find the origin stored
        // before it.
        preferences->remove(QStringLiteral("sync_last_synced_at_peer_cursor_origin_project-p_device-y"));
        preferences->remove(QStringLiteral("sync_last_synced_at_peer_cursor_local_project-p_device-y"));
        if (c.origin) {
            preferences->setString(QStringLiteral("sync_last_synced_at_peer_cursor_origin_project-p_device-y"),
                                   *c.origin);
        }
        if (c.local) {
            preferences->setInt(QStringLiteral("sync_last_synced_at_peer_cursor_local_project-p_device-y"), *c.local);
        }
        const std::optional<SyncBaselineCursor> cursor = store->getPeerBaselineCursor(kP, kY);
        EXPECT_EQ(cursor.has_value(), c.reads);
        if (cursor) {
            // The cursor's keys hold only origin and index; its time is read from the baseline.
            EXPECT_EQ(*cursor, (SyncBaselineCursor{base, *c.origin, *c.local}));
        }
    }
}

TEST_F(PinnedDeviceStorageImplTest, WritingABaselineRemovesItsCursorAndACursorCarriesItsBaselineTime) {
    const DateTime base = clock->current.subtract(1h);
    run(store->setPeerLastSyncedAt(kP, kY, base));
    EXPECT_EQ(store->getPeerBaselineCursor(kP, kY), std::nullopt);
    // The cursor is passed with a time one hour before the baseline but reads back with the
    // baseline's own time, so the time given here has no effect.
    run(store->setPeerBaselineCursor(kP, kY, SyncBaselineCursor{base.subtract(1h), kX, 7}));
    EXPECT_EQ(store->getPeerBaselineCursor(kP, kY), (SyncBaselineCursor{base, kX, 7}));

    run(store->setPeerLastSyncedAt(kP, kY, base.add(1min)));
    EXPECT_EQ(store->getPeerBaselineCursor(kP, kY), std::nullopt);
    // Looks at the raw key to show that the cursor is really removed. If it were only hidden, it
    // could reappear beside a later time it does not belong to.
    EXPECT_FALSE(preferences->containsKey(QStringLiteral("sync_last_synced_at_peer_cursor_origin_project-p_device-y")));

    run(store->setLastSyncedAt(kP, base));
    run(store->setProjectBaselineCursor(kP, SyncBaselineCursor{base, kX, 2}));
    run(store->setLastSyncedAt(kP, base.add(1s)));
    EXPECT_EQ(store->getProjectBaselineCursor(kP), std::nullopt);

    // Only a UI cursor beside the UI baseline: the fallback chain ends there.
    preferences->setInt(QStringLiteral("sync_last_ui_synced_at_project-q"), base.millisecondsSinceEpoch());
    preferences->setString(QStringLiteral("sync_last_ui_synced_cursor_origin_project-q"), kZ);
    preferences->setInt(QStringLiteral("sync_last_ui_synced_cursor_local_project-q"), 9);
    // Neither the peer nor the project has a baseline in project-q, so the lookup goes past both
    // and ends at the UI cursor.
    EXPECT_EQ(store->getPeerOrProjectBaselineCursor(kQ, kY), (SyncBaselineCursor{base, kZ, 9}));
    run(store->clearUiBaselineCursor(kQ));
    EXPECT_EQ(store->getPeerOrProjectBaselineCursor(kQ, kY), std::nullopt);
}

TEST_F(PinnedDeviceStorageImplTest, AFreshProjectGetsNowAsItsFloorOnce) {
    const DateTime created = test::await(store->getOrCreateSyncBaseline(kP, kY));
    EXPECT_EQ(created, clock->current);
    // The new baseline is stored for the whole project, although the call also names a peer.
    EXPECT_EQ(store->getLastSyncedAt(kP), created);
    clock->current = clock->current.add(1h);
    // One hour later the stored time comes back instead of a new present. A floor that moved with
    // each call would skip whatever changed in between.
    EXPECT_EQ(test::await(store->getOrCreateSyncBaseline(kP, kY)), created);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Sync baseline created for fresh project")).size(), 1);
}

TEST_F(PinnedDeviceStorageImplTest, CountsLogTheirChange) {
    run(store->setOwnSyncedCount(kP, kY, 7));
    run(store->setOwnSyncedCount(kP, kY, 10));
    const QList<LogEntry> saved = capture.withMessage(QStringLiteral("Own synced count saved"));
    ASSERT_EQ(saved.size(), 2);
    // A first save has nothing to compare with, so previous and delta are null and not zero. The
    // second has previous 7 and delta 10 - 7 = 3.
    EXPECT_EQ(saved[0].data->at("previous"), nullptr);
    EXPECT_EQ(saved[0].data->at("delta"), nullptr);
    EXPECT_EQ(saved[1].data->at("previous"), 7);
    EXPECT_EQ(saved[1].data->at("delta"), 3);
    EXPECT_EQ(store->getOwnSyncedCount(kP, kY), 10);
    run(store->clearOwnSyncedCount(kP, kY));
    EXPECT_EQ(store->getOwnSyncedCount(kP, kY), std::nullopt);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Own synced count cleared (unpair reset)"))[0].data->at("previous"),
              10);
}

TEST_F(PinnedDeviceStorageImplTest, ClearingAPeerRemovesItsCountsBaselinesCursorsAndHashesInEveryProject) {
    const DateTime base = clock->current.subtract(1h);
    // Fills two projects with two peers each, so that a reset which reaches too far, into the
    // other peer or the project's own baseline, shows up as well as one that misses a key.
    for (const QString& project : {kA, kB}) {
        run(store->setLastSyncedAt(project, base));
        run(store->setProjectBaselineCursor(project, SyncBaselineCursor{base, kZ, 1}));
        for (const QString& peer : {kX, kY}) {
            run(store->setOwnSyncedCount(project, peer, 3));
            run(store->setSyncedPeerCount(project, peer, 4));
            run(store->setPeerLastSyncedAt(project, peer, base));
            run(store->setPeerBaselineCursor(project, peer, SyncBaselineCursor{base, kZ, 5}));
            run(store->setLastAppliedHash(project, peer, QStringLiteral("hash")));
            run(store->setInitialTransferGraceUntil(project, peer, base));
            run(store->setPeerLastContactAt(project, peer, base));
        }
    }
    // Comparing against the full list of keys also catches the removal of a key this test does not
    // name.
    const QStringList before = preferences->keys();
    capture.clear();

    run(store->clearAllBaselinesForPeer(kX));

    QStringList removed;
    for (const QString& key : before) {
        if (!preferences->containsKey(key)) {
            removed << key;
        }
    }
    QStringList expected;
    for (const QString& project : {kA, kB}) {
        const QString tail = project + QStringLiteral("_device-x");
        // Six keys per project. The transfer grace and the last contact set above are not among
        // them, so they have to survive the reset.
        expected << QStringLiteral("sync_own_count_") + tail << QStringLiteral("sync_peer_count_") + tail
                 << QStringLiteral("sync_last_synced_at_peer_") + tail
                 << QStringLiteral("sync_last_synced_at_peer_cursor_origin_") + tail
                 << QStringLiteral("sync_last_synced_at_peer_cursor_local_") + tail
                 << QStringLiteral("sync_last_applied_hash_") + tail;
    }
    // The store's key order and the order of the loop above need not agree, so both lists are
    // sorted first.
    removed.sort();
    expected.sort();
    EXPECT_EQ(removed, expected);
    for (const QString& project : {kA, kB}) {
        EXPECT_EQ(store->getLastSyncedAt(project), base);
        EXPECT_EQ(store->getProjectBaselineCursor(project), (SyncBaselineCursor{base, kZ, 1}));
        EXPECT_EQ(store->getPeerBaselineCursor(project, kY), (SyncBaselineCursor{base, kZ, 5}));
        EXPECT_EQ(store->getPeerOrProjectBaseline(project, kX), base); // now from the floor
        EXPECT_EQ(store->getPeerLastContactAt(project, kX), base);
    }
    const QList<LogEntry> cleared =
        capture.withMessage(QStringLiteral("[SYNC_JOIN_BASELINE] All baselines cleared for peer"));
    ASSERT_EQ(cleared.size(), 1);
    // Six keys in each of two projects.
    EXPECT_EQ(cleared[0].data->at("removedKeys"), 12);
}

TEST_F(PinnedDeviceStorageImplTest, IdsThatCouldReachIntoAnotherKeyAreRefused) {
    const QString tooLong(65, QLatin1Char('p'));
    // A colon separates the parts of the gap keys: project "p:q" with device "x" and project "p"
    // with device "q:x" would both give vclock_gap:p:q:x. In the last literal the escape ends
    // before q because q is not a hex digit; a letter from a to f there would become part of it.
    const QString cases[] = {QString(), QStringLiteral("p:q"), QStringLiteral("p\nq"), QStringLiteral("p\x01q"),
                             tooLong};
    for (const QString& bad : cases) {
        SCOPED_TRACE(bad.toStdString());
        // Compared after the calls, so an operation that stored a new key before checking its id
        // would fail.
        const QStringList before = preferences->keys();
        EXPECT_THROW(run(store->pinDeviceForProject(bad, kX)), FormatException);
        EXPECT_THROW(run(store->pinDeviceForProject(kP, bad)), FormatException);
        EXPECT_THROW(run(store->setPeerLastSyncedAt(kP, bad, clock->current)), FormatException);
        EXPECT_THROW(run(store->setOwnSyncedCount(bad, kY, 1)), FormatException);
        EXPECT_THROW(run(store->setVclockGap(kP, bad, VclockGapRecord{})), FormatException);
        EXPECT_THROW(run(store->setPeerLastContactAt(bad, kY, clock->current)), FormatException);
        EXPECT_THROW(run(store->clearAllBaselinesForPeer(bad)), FormatException);
        EXPECT_EQ(preferences->keys(), before);
        // Reading with a refused id gives no value, where the writes above throw.
        EXPECT_EQ(store->getPeerLastSyncedAt(kP, bad), std::nullopt);
        EXPECT_EQ(store->getVclockGap(bad, kY), std::nullopt);
    }
}

TEST_F(PinnedDeviceStorageImplTest, AFailedSaveIsAnErrorAndKeepsTheOldValues) {
    const DateTime base = clock->current.subtract(1h);
    run(store->setPeerLastSyncedAt(kP, kY, base));
    run(store->setPeerBaselineCursor(kP, kY, SyncBaselineCursor{base, kX, 3}));
    run(store->pinDeviceForProject(kP, kX));
    preferences->setFailWrites(true);

    // On success this would move the time and remove the cursor. After the failure neither may
    // have happened, and the cursor compared below covers both, since it carries the baseline's
    // time.
    EXPECT_THROW(run(store->setPeerLastSyncedAt(kP, kY, base.add(1min))), PreferenceWriteException);
    EXPECT_THROW(run(store->pinDeviceForProject(kP, kZ)), PreferenceWriteException);

    EXPECT_EQ(store->getPeerBaselineCursor(kP, kY), (SyncBaselineCursor{base, kX, 3}));
    EXPECT_EQ(store->getPinnedDeviceIdForProject(kP), kX);
    EXPECT_EQ(store->getPinnedDeviceId(), kX);
    // The queue goes on after a failed operation.
    preferences->setFailWrites(false);
    run(store->pinDeviceForProject(kP, kZ));
    // The global pin moves too, because X, the project's pin until now, was also the global
    // device.
    EXPECT_EQ(store->getPinnedDeviceId(), kZ);
}

} // namespace
} // namespace tovrin
