// Starting LAN discovery once the owner user is loaded, after the start-up hygiene of pins and
// change records.

#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/app_context/user_project_ids_cache.h"
#include "core/util/detach.h"
#include "features/lan_discovery/discovery_fakes.h"
#include "features/lan_discovery/presentation/state/discovery_cubit.h"
#include "features/native_network/scripted_native_network_events.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "global_pin_store.h"
#include "shell/lifecycle/discovery_start_listener.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/stub_discovery_repository.h"
#include "support/temp_dir.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The owner-user holder, moved by the test.
class OwnerStates final : public Cubit<UserState> {
public:
    OwnerStates() : Cubit<UserState>(UserState::initial()) {}
    void load(const QString& userId) {
        const DateTime created = DateTime::utc(2026, 3, 1);
        emitState(UserState::loaded(User(userId, QStringLiteral("Owner"), QStringLiteral("default"),
                                         QStringLiteral("owner@device.local"), created, created)));
    }
};

// Every start succeeds with a stream that carries no peers. Keeping each device info lets the
// tests check both how often discovery started and with what.
class CountingStartRepository final : public test::StubDiscoveryRepository {
public:
    QCoro::Task<FailureOr<Stream<QList<Peer>>>> startDiscovery(LocalDeviceInfo info) override {
        started.append(info);
        co_return Right(Stream<QList<Peer>>());
    }
    QList<LocalDeviceInfo> started;
};

// Two sources of progress drive these tests: test::drainEventLoop() runs the event loop, and
// scheduler->flush() fires the fake timers on which the purge yields. A test that only drains sees
// discovery started and the purge still waiting; one that flushes sees the purge too.
class DiscoveryStartListenerTest : public ::testing::Test {
protected:
    DiscoveryStartListenerTest() {
        provider->localIps = {QStringLiteral("10.77.0.2")};
        // Pin ages are measured against this clock, so they come out the same on any day.
        scheduler->wallClock()->set(kNow);
    }
    // A start leaves its purge waiting for the next turn of the loop; that turn comes before the database
    // and the scheduler go, so no purge is left suspended on a timer that will never fire.
    ~DiscoveryStartListenerTest() override { scheduler->flush(); }

    // The members are read when this is called, so a replaced store, user holder or database takes
    // effect only for listeners made afterwards.
    std::unique_ptr<DiscoveryStartListener> makeListener() {
        return std::make_unique<DiscoveryStartListener>(DiscoveryStartListener::Services{
            users, projectIds, pins, provider, database, discovery, scheduler->wallClock(), scheduler});
    }
    // The text is pasted into the query behind FROM, so a caller can add a WHERE clause to the
    // table name, as the test of the purge failing midway does.
    qint64 rows(const QString& table) const {
        return database->customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table)
            .front()
            .value(QStringLiteral("n"))
            .toInteger();
    }
    // `count` change records of a project that has no row, each with a field diff and an applied mark.
    void addOrphanRecords(int count) {
        // A recursive query that yields the numbers 1 to `count`, shared by the three inserts.
        // Because each formats the same i, record, diff and mark belong together: for i = 7 the
        // diff and the mark both name the record 'zc' followed by 23 zeros and a 7. `count` has to
        // be at least 1, since the first row comes unconditionally.
        const QString series =
            QStringLiteral("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %1) ").arg(count);
        database->transaction([&] {
            // The project id is what makes these records orphans: projects has no such row unless
            // a test inserts one.
            database->customStatement(
                series +
                QStringLiteral("INSERT INTO changelogs (id, project_id, user_id, origin_device_id, action_type, "
                               "object_type, object_id, local_index, field_name, hash, created_at) SELECT "
                               "printf('zc%024d', i), 'vanished-project', 'owner', 'device', 'add', 'nodes', "
                               "printf('zo%024d', i), i, 'name', 'hash', 1765000000 FROM s"));
            database->customStatement(series + QStringLiteral("INSERT INTO changelog_field_diffs (id, changelog_id, "
                                                              "field_name, before_value, after_value) SELECT "
                                                              "printf('zf%024d', i), printf('zc%024d', i), 'name', "
                                                              "'a', 'b' FROM s"));
            database->customStatement(series + QStringLiteral("INSERT INTO applied_changelogs (changelog_id, "
                                                              "applied_at) SELECT printf('zc%024d', i), 1765000000 "
                                                              "FROM s"));
        });
    }
    // The change records left after each turn of the event loop the scheduler gives, until none are left
    // or `turns` passed; kept in `counts`.
    void watchRecordsEachTurn(int turns) {
        if (turns == 0) {
            return;
        }
        // The callback arms its own successor, so a count is taken in each turn and falls between
        // two slices of the purge.
        watchers.push_back(scheduler->singleShot(0ms, [this, turns] {
            counts.push_back(rows(QStringLiteral("changelogs")));
            // Stops at zero, so the last entry of `counts` is 0 when the purge finished within the
            // allowed turns.
            if (counts.back() > 0) {
                watchRecordsEachTurn(turns - 1);
            }
        }));
    }
    // Counts attempts, not successes: the line is written even when the pin step then fails and
    // discovery is never asked to start.
    int starts() const {
        return static_cast<int>(capture.withMessage(QStringLiteral("Starting LAN discovery")).size());
    }

    static inline const DateTime kNow = DateTime::utc(2026, 3, 10, 12);

    // Declared first because the log capture and the discovery cubit below take their clock from
    // it while the fixture is being built.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture capture{scheduler->wallClock()};
    test::UncaughtErrors uncaught;
    test::DiscoveryJournal journal = std::make_shared<QStringList>();
    std::shared_ptr<OwnerStates> users = std::make_shared<OwnerStates>();
    QStringList fetchedFor;
    std::shared_ptr<UserProjectIdsCache> projectIds =
        std::make_shared<UserProjectIdsCache>([this](const QString& userId) -> QCoro::Task<FailureOr<QStringList>> {
            // Notes who was asked for, which shows that a later owner causes no further fetch.
            fetchedFor.append(userId);
            co_return Right(QStringList{QStringLiteral("project-a"), QStringLiteral("project-b")});
        });
    std::shared_ptr<test::GlobalPinStore> pins = std::make_shared<test::GlobalPinStore>();
    std::shared_ptr<test::FakeLocalDeviceInfoProvider> provider =
        std::make_shared<test::FakeLocalDeviceInfoProvider>(journal);
    std::shared_ptr<db::Database> database = std::make_shared<test::MigratedDatabase>();
    std::shared_ptr<CountingStartRepository> repository = std::make_shared<CountingStartRepository>();
    std::vector<Timer> watchers;
    std::vector<qint64> counts;
    std::shared_ptr<DiscoveryCubit> discovery = std::make_shared<DiscoveryCubit>(
        std::make_shared<StartDiscovery>(repository), std::make_shared<StopDiscovery>(repository),
        std::make_shared<GetLocalDeviceInfo>(provider), std::make_shared<test::ScriptedNativeNetworkEvents>(),
        scheduler->wallClock());
};

TEST_F(DiscoveryStartListenerTest, AUserLoadedLaterStartsOnceWithTheCachedProjects) {
    auto listener = makeListener();
    test::drainEventLoop();
    EXPECT_FALSE(listener->isStarted());
    EXPECT_EQ(starts(), 0);

    users->load(QStringLiteral("owner"));
    test::drainEventLoop();
    users->load(QStringLiteral("someone-else")); // a later owner does not start again
    test::drainEventLoop();

    EXPECT_TRUE(listener->isStarted());
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(fetchedFor, QStringList{QStringLiteral("owner")});
    ASSERT_EQ(repository->started.size(), 1);
    EXPECT_EQ(repository->started[0].userId(), QStringLiteral("owner"));
    EXPECT_EQ(repository->started[0].availableProjectIds(),
              (QStringList{QStringLiteral("project-a"), QStringLiteral("project-b")}));
    EXPECT_TRUE(discovery->isSearching());

    const QList<LogEntry> starting = capture.withMessage(QStringLiteral("Starting LAN discovery"));
    EXPECT_EQ(starting[0].category, LogCategory::discovery);
    EXPECT_EQ(starting[0].data, (Json{{"userId", "owner"}}));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Loaded projects for discovery"))[0].data, (Json{{"projectIds", 2}}));
    const QList<LogEntry> started = capture.withMessage(QStringLiteral("LAN discovery started"));
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].level, LogLevel::info);
    EXPECT_EQ(started[0].data, (Json{{"userId", "owner"}, {"projectIds", 2}}));
    EXPECT_TRUE(uncaught.errors.empty());
}

TEST_F(DiscoveryStartListenerTest, AUserLoadedAlreadyStartsAtOnce) {
    users->load(QStringLiteral("owner"));
    auto listener = makeListener();
    // Checked before the loop has run: with a user present, the constructor itself marks the
    // listener as started.
    EXPECT_TRUE(listener->isStarted());
    test::drainEventLoop();
    EXPECT_EQ(repository->started.size(), 1);
    EXPECT_EQ(starts(), 1);
}

TEST_F(DiscoveryStartListenerTest, AGlobalPinYoungerThanADayIsAnnouncedAnOlderOneOrOneWithoutATimeIsCleared) {
    // One row per pin age, where no age stands for a pin stored without a time. The two Json
    // fields are what the clearing line must report; for the kept pin no line is written, so they
    // are not compared.
    struct Case {
        const char* label;
        std::optional<std::chrono::hours> age;
        bool kept;
        Json lastPinnedAtMs;
        Json ageHours;
    };
    const qint64 nowMs = kNow.millisecondsSinceEpoch();
    // The limit lies at exactly 24 hours and belongs to the stale side: 23 h is kept, 24 h is
    // cleared, with 24 * 3'600'000 = 86'400'000 ms taken off the present for the expected pin
    // time. A pin without a time cannot prove its age and is cleared too, reported with nulls.
    const Case cases[] = {
        {"23 h", std::chrono::hours(23), true, nullptr, nullptr},
        {"24 h", std::chrono::hours(24), false, nowMs - 24 * 3'600'000, 24},
        {"25 h", std::chrono::hours(25), false, nowMs - 25 * 3'600'000, 25},
        {"no time", std::nullopt, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Log and journal pile up over the cases, so both are emptied. The provider keeps the pin
        // of the 23 h case, which is why the cleared cases look into the journal and not at
        // provider->pin.
        capture.clear();
        journal->clear();
        pins = std::make_shared<test::GlobalPinStore>();
        pins->pinned = QStringLiteral("peer-pinned");
        if (c.age) {
            pins->pinnedAt = DateTime::fromMicrosecondsSinceEpoch(
                kNow.microsecondsSinceEpoch() - std::chrono::duration_cast<std::chrono::microseconds>(*c.age).count(),
                true);
        }
        users = std::make_shared<OwnerStates>();
        users->load(QStringLiteral("owner"));
        auto listener = makeListener();
        test::drainEventLoop();

        const QList<LogEntry> cleared =
            capture.withMessage(QStringLiteral("Cleared stale global pin at startup to prevent ghost re-injection"));
        if (c.kept) {
            EXPECT_EQ(pins->unpins, 0);
            EXPECT_TRUE(cleared.isEmpty());
            // Needed beside the order check below: indexOf gives -1 for a missing entry, which
            // would pass as the earlier one.
            EXPECT_EQ(provider->pin, QStringLiteral("peer-pinned"));
            // Handed over before the first announcement is built.
            EXPECT_LT(journal->indexOf(QStringLiteral("provider.setPinnedDeviceId(peer-pinned)")),
                      journal->indexOf(QStringLiteral("provider.getLocalDeviceInfo(owner)")));
        } else {
            EXPECT_EQ(pins->unpins, 1);
            EXPECT_FALSE(journal->contains(QStringLiteral("provider.setPinnedDeviceId(peer-pinned)")));
            ASSERT_EQ(cleared.size(), 1);
            EXPECT_EQ(cleared[0].level, LogLevel::info);
            EXPECT_EQ(cleared[0].data, (Json{{"pinnedDeviceId", "peer-pinned"},
                                             {"lastPinnedAtMs", c.lastPinnedAtMs},
                                             {"ageHours", c.ageHours}}));
            // Cleared before discovery started.
            EXPECT_LT(capture.messages().indexOf(
                          QStringLiteral("Cleared stale global pin at startup to prevent ghost re-injection")),
                      capture.messages().indexOf(QStringLiteral("Discovery started, listening for peers")));
        }
        EXPECT_EQ(capture.withMessage(QStringLiteral("LAN discovery started")).size(), 1);
    }
}

// With the real store: a stale global pin goes at start and the project pin on the same device stays; a
// fresh one is announced.
TEST_F(DiscoveryStartListenerTest, TheStoresStaleGlobalPinIsClearedAndItsProjectPinKept) {
    const QString x = QStringLiteral("device-x");
    const QString p = QStringLiteral("project-a");
    for (const int hours : {25, 23}) {
        SCOPED_TRACE(hours);
        journal->clear();
        provider->pin.reset();
        // The clock stands `hours` before kNow while the pin is made and then jumps to kNow, so
        // the real store itself dates the pin 25 or 23 hours back.
        auto clock = std::make_shared<test::FakeHybridClock>(kNow.subtract(std::chrono::hours(hours)));
        auto store = createPinnedDeviceStorage(clock, std::make_shared<InMemoryPreferenceStore>());
        test::await(store->pinDeviceForProject(p, x));
        clock->current = kNow;
        // Pinning for a project sets the global pin as well; without that the rest of the test
        // would have nothing to clear.
        ASSERT_EQ(store->getPinnedDeviceId(), x);

        users = std::make_shared<OwnerStates>();
        users->load(QStringLiteral("owner"));
        // Built by hand because makeListener() would pass the fake `pins` rather than this store.
        auto listener = std::make_unique<DiscoveryStartListener>(DiscoveryStartListener::Services{
            users, projectIds, store, provider, database, discovery, scheduler->wallClock(), scheduler});
        test::drainEventLoop();

        // The project pin has to survive at either age: only the global pin is subject to the day
        // limit.
        EXPECT_EQ(store->getAllPinnedDevicesByProject(), (PinnedDevicesByProject{{p, x}}));
        if (hours == 25) {
            EXPECT_EQ(store->getPinnedDeviceId(), std::nullopt);
            EXPECT_EQ(store->lastPinnedAt(), std::nullopt);
            EXPECT_EQ(provider->pin, std::nullopt);
        } else {
            EXPECT_EQ(store->getPinnedDeviceId(), x);
            EXPECT_EQ(provider->pin, x);
        }
    }
}

TEST_F(DiscoveryStartListenerTest, WithoutAPinStoreThePinStepIsSkipped) {
    // A null store reaches the listener through makeListener(); the pin step must be passed over
    // and discovery must still start.
    pins.reset();
    users->load(QStringLiteral("owner"));
    auto listener = makeListener();
    test::drainEventLoop();
    EXPECT_EQ(repository->started.size(), 1);
    EXPECT_FALSE(journal->contains(QStringLiteral("provider.setPinnedDeviceId(peer-pinned)")));
}

TEST_F(DiscoveryStartListenerTest, ChangeRecordsOfVanishedProjectsArePurgedInSlicesAfterTheStart) {
    const int slice = DiscoveryStartListener::kOrphanPurgeSlice;
    // Two full slices and a last one of a single record. With a slice of 100 that would be 201
    // records, and the counts after each slice 101, 1 and 0.
    addOrphanRecords(2 * slice + 1);
    users->load(QStringLiteral("owner"));
    auto listener = makeListener();
    // Draining does not fire the fake scheduler's timers, so the purge stays at its yield before
    // the first slice.
    test::drainEventLoop();
    // Discovery started without waiting for the purge, which has not touched a record yet.
    EXPECT_EQ(repository->started.size(), 1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("LAN discovery started")).size(), 1);
    EXPECT_EQ(rows(QStringLiteral("changelogs")), 2 * slice + 1);

    // Armed after the purge has set its own timer, so each count comes after a slice, not before
    // it. Ten turns are more than the three needed.
    watchRecordsEachTurn(10);
    scheduler->flush();

    // Other work ran between slices, each of which deleted at most a slice's worth.
    EXPECT_EQ(counts, (std::vector<qint64>{slice + 1, 1, 0}));
    EXPECT_EQ(rows(QStringLiteral("changelog_field_diffs")), 0);
    EXPECT_EQ(rows(QStringLiteral("applied_changelogs")), 0);
    const QList<LogEntry> purged = capture.withMessage(QStringLiteral("Purged orphan changelogs at startup"));
    // One line covers the whole purge with the sum of its slices, not one line per slice.
    ASSERT_EQ(purged.size(), 1);
    EXPECT_EQ(purged[0].level, LogLevel::info);
    EXPECT_EQ(purged[0].data, (Json{{"count", 2 * slice + 1}}));
    EXPECT_TRUE(capture.withMessage(QStringLiteral("purgeOrphanChangelogs failed")).isEmpty());
    EXPECT_TRUE(uncaught.errors.empty());
}

// Notes the thread of every delete statement (called on whichever thread runs the statement); the first
// delete off the event loop's thread can be held until the test lets it run.
class DeleteThreads final : public QueryInterceptor {
public:
    // A held delete waits before its statement runs, so nothing of it has happened yet when
    // `reached` is set. Statements of other kinds pass straight through.
    void runStatement(QueryKind kind, const QString&,
                      const std::function<std::optional<qint64>()>& statement) override {
        if (kind == QueryKind::deletion) {
            bool hold = false;
            {
                // The lock ends with this block, before the wait below. Held through the wait, it
                // would block threads() and deletes on other threads.
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_threads.insert(std::this_thread::get_id());
                // The order of the conditions matters: m_held is set only once the first two hold,
                // so a delete on the event loop does not use up the single hold. Nor is such a
                // delete ever held, as the test would then wait for itself. Holding once also
                // keeps `reached` from being set twice, which would throw.
                hold = holdFirst && std::this_thread::get_id() != m_eventLoop && !std::exchange(m_held, true);
            }
            if (hold) {
                reached.set_value();
                released.wait();
            }
        }
        statement();
    }
    void runBatched(int, const std::function<void()>& batch) override { batch(); }
    std::set<std::thread::id> threads() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

    // With this set, `released` must be given a valid future before the first delete can run on
    // the worker, because waiting on an empty one is undefined.
    bool holdFirst = false;
    std::promise<void> reached;
    std::shared_future<void> released;

private:
    // Taken from the thread that constructs the object, so it must be created on the event loop's
    // thread.
    const std::thread::id m_eventLoop = std::this_thread::get_id();
    std::mutex m_mutex;
    std::set<std::thread::id> m_threads;
    bool m_held = false;
};

// The application's database is a file: its slices run on the database worker, off the event loop, and
// the purge ends as on the event loop, with its line.
TEST_F(DiscoveryStartListenerTest, AFilesChangeRecordsOfVanishedProjectsArePurgedOnTheDatabaseWorker) {
    const auto deletes = std::make_shared<DeleteThreads>();
    db::Database::Options options = test::MigratedDatabase::options(test::testDir() + QStringLiteral("/app.sqlite"));
    options.interceptor = deletes;
    database = std::make_shared<db::Database>(options);
    const int slice = DiscoveryStartListener::kOrphanPurgeSlice;
    addOrphanRecords(2 * slice + 1);
    users->load(QStringLiteral("owner"));
    auto listener = makeListener();
    const auto purged = [this] { return capture.withMessage(QStringLiteral("Purged orphan changelogs at startup")); };
    // The slices run on the worker's thread in real time; the yield before the first is the scheduler's.
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] {
            // Both kinds of progress are needed here: the flush fires the fake yield, and the
            // event loop brings the answers of the worker. The ten seconds are just an upper
            // limit.
            scheduler->flush();
            return !purged().isEmpty();
        },
        10s));
    EXPECT_EQ(rows(QStringLiteral("changelogs")), 0);
    EXPECT_EQ(rows(QStringLiteral("changelog_field_diffs")), 0);
    EXPECT_EQ(rows(QStringLiteral("applied_changelogs")), 0);
    EXPECT_EQ(purged()[0].data, (Json{{"count", 2 * slice + 1}}));
    const std::set<std::thread::id> threads = deletes->threads();
    // The set-up only inserts, which is not noted, so a single entry that differs from this thread
    // means that all slices ran on one other thread.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(repository->started.size(), 1);
    EXPECT_TRUE(uncaught.errors.empty());
}

// Closing the file while its purge runs on the worker ends the purge where it is: no task stays behind
// waiting for an answer, what was deleted went in whole slices, and the next start purges the rest.
TEST_F(DiscoveryStartListenerTest, AFilesPurgeCutShortByClosingTheDatabaseLeavesNoTaskAndTheRestForTheNextStart) {
    const auto deletes = std::make_shared<DeleteThreads>();
    deletes->holdFirst = true;
    std::promise<void> release;
    deletes->released = release.get_future().share();
    std::future<void> reached = deletes->reached.get_future();
    db::Database::Options options = test::MigratedDatabase::options(test::testDir() + QStringLiteral("/app.sqlite"));
    options.interceptor = deletes;
    database = std::make_shared<db::Database>(options);
    const int slice = DiscoveryStartListener::kOrphanPurgeSlice;
    const int records = 10 * slice + 1;
    addOrphanRecords(records);
    // Taken before the listener exists, as the baseline that the count must return to after the
    // close.
    const int tasksBefore = detachedTasksInFlight();
    users->load(QStringLiteral("owner"));
    auto listener = makeListener();
    // Waits until the worker stands at its first delete; the purge is then certain to be under way
    // when the close comes.
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] {
            scheduler->flush();
            return reached.wait_for(0s) == std::future_status::ready;
        },
        10s));
    // The worker is let go before the close. How many slices still get through depends on timing,
    // so the checks below do not expect a fixed number.
    release.set_value();
    database->close();
    test::drainEventLoop();

    EXPECT_EQ(detachedTasksInFlight(), tasksBefore);
    const qint64 left = rows(QStringLiteral("changelogs"));
    EXPECT_GT(left, 1);
    // Whole slices taken from 10 * slice + 1 leave a remainder of 1. With a slice of 100, three
    // slices leave 701, and 701 % 100 is 1; a slice cut in half would leave another remainder.
    EXPECT_EQ(left % slice, 1);
    EXPECT_EQ(rows(QStringLiteral("changelog_field_diffs")), left);
    EXPECT_EQ(rows(QStringLiteral("applied_changelogs")), left);
    // An interrupted purge is neither finished nor failed, so it writes neither line.
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Purged orphan changelogs at startup")).isEmpty());
    EXPECT_TRUE(capture.withMessage(QStringLiteral("purgeOrphanChangelogs failed")).isEmpty());

    // The user is still loaded, so this second listener starts at once. It reports just what was
    // left, not the original total.
    auto next = makeListener();
    const auto purged = [this] { return capture.withMessage(QStringLiteral("Purged orphan changelogs at startup")); };
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] {
            scheduler->flush();
            return !purged().isEmpty();
        },
        10s));
    EXPECT_EQ(purged()[0].data, (Json{{"count", left}}));
    EXPECT_EQ(rows(QStringLiteral("changelogs")), 0);
    EXPECT_TRUE(uncaught.errors.empty());
}

TEST_F(DiscoveryStartListenerTest, APurgeStoppedAtQuitEndsAfterItsSliceAndLeavesTheRestWhole) {
    const int slice = DiscoveryStartListener::kOrphanPurgeSlice;
    addOrphanRecords(2 * slice + 1);
    users->load(QStringLiteral("owner"));
    auto listener = makeListener();
    test::drainEventLoop();
    // The purge set its timer first, so this one fires after the first slice, and the purge finds
    // the stop before its second: 2 * slice + 1 less one slice leaves slice + 1. stopPurges() is
    // static and needs no listener.
    watchers.push_back(scheduler->singleShot(0ms, [] { DiscoveryStartListener::stopPurges(); }));
    scheduler->flush();

    EXPECT_EQ(rows(QStringLiteral("changelogs")), slice + 1);
    EXPECT_EQ(rows(QStringLiteral("changelog_field_diffs")), slice + 1);
    EXPECT_EQ(rows(QStringLiteral("applied_changelogs")), slice + 1);
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Purged orphan changelogs at startup")).isEmpty());
    EXPECT_TRUE(capture.withMessage(QStringLiteral("purgeOrphanChangelogs failed")).isEmpty());
}

TEST_F(DiscoveryStartListenerTest, WithoutVanishedProjectsThePurgeLogsNothing) {
    // Supplies the project that addOrphanRecords() names, which turns the same records into ones
    // to keep.
    database->customStatement(QStringLiteral("INSERT INTO projects (id, name, user_id, created_at, updated_at) "
                                             "VALUES ('vanished-project', 'Plant', 'owner', 1765000000, 1765000000)"));
    addOrphanRecords(3); // of a project that exists after all
    users->load(QStringLiteral("owner"));
    auto listener = makeListener();
    scheduler->flush();
    EXPECT_EQ(rows(QStringLiteral("changelogs")), 3);
    // A purge that finds nothing stays silent rather than reporting a count of 0.
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Purged orphan changelogs at startup")).isEmpty());
    EXPECT_TRUE(capture.withMessage(QStringLiteral("purgeOrphanChangelogs failed")).isEmpty());
}

TEST_F(DiscoveryStartListenerTest, APurgeFailingMidWayIsAWarningAndLeavesEveryRecordWhole) {
    const int slice = DiscoveryStartListener::kOrphanPurgeSlice;
    addOrphanRecords(2 * slice + 1);
    users->load(QStringLiteral("owner"));
    auto listener = makeListener();
    test::drainEventLoop();
    // After the first slice, deleting a change record fails: the second slice has by then deleted its
    // diffs and marks, which its rollback must bring back.
    watchers.push_back(scheduler->singleShot(0ms, [this] {
        // ABORT undoes only the statement that hit the trigger; earlier deletes of the same
        // transaction stay until it is rolled back. That makes this a test of the slice's own
        // rollback.
        database->customStatement(QStringLiteral("CREATE TRIGGER refuse_delete BEFORE DELETE ON changelogs BEGIN "
                                                 "SELECT RAISE(ABORT, 'disk I/O error'); END"));
    }));
    scheduler->flush();

    const QList<LogEntry> failed = capture.withMessage(QStringLiteral("purgeOrphanChangelogs failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].level, LogLevel::warning);
    EXPECT_TRUE(failed[0].exception.has_value());
    EXPECT_TRUE(failed[0].stackTrace.has_value());
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Purged orphan changelogs at startup")).isEmpty());
    EXPECT_EQ(rows(QStringLiteral("changelogs")), slice + 1);
    // Counting only rows whose record still exists, and further below all rows, must give the same
    // number: no record lost its diff, and no diff lost its record.
    EXPECT_EQ(rows(QStringLiteral("changelog_field_diffs WHERE changelog_id IN (SELECT id FROM changelogs)")),
              slice + 1);
    EXPECT_EQ(rows(QStringLiteral("applied_changelogs WHERE changelog_id IN (SELECT id FROM changelogs)")), slice + 1);
    EXPECT_EQ(rows(QStringLiteral("changelog_field_diffs")), slice + 1);
    EXPECT_EQ(rows(QStringLiteral("applied_changelogs")), slice + 1);
    EXPECT_EQ(
        database->customSelect(QStringLiteral("PRAGMA integrity_check")).front().entries().front().second.toText(),
        QStringLiteral("ok"));
    EXPECT_EQ(repository->started.size(), 1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("LAN discovery started")).size(), 1);
    EXPECT_TRUE(uncaught.errors.empty());
}

TEST_F(DiscoveryStartListenerTest, AFailingPurgeIsAWarningAndDiscoveryStillStarts) {
    test::storeReceived(*database, {test::ChangeRecordBuilder().entry()});
    // Without this table the purge cannot delete the applied mark of a record, so it fails.
    database->customUpdate(QStringLiteral("DROP TABLE applied_changelogs"));
    users->load(QStringLiteral("owner"));
    auto listener = makeListener();
    scheduler->flush();
    const QList<LogEntry> failed = capture.withMessage(QStringLiteral("purgeOrphanChangelogs failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].level, LogLevel::warning);
    EXPECT_TRUE(failed[0].exception.has_value());
    EXPECT_EQ(repository->started.size(), 1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("LAN discovery started")).size(), 1);
}

TEST_F(DiscoveryStartListenerTest, AFailingPinStepEndsTheAttemptWithAnErrorAndIsNotTriedAgain) {
    // No pinnedAt is set, so the pin counts as one without a time and must be cleared, which leads
    // into the failing unpin.
    pins->pinned = QStringLiteral("peer-pinned");
    pins->unpinFailure = QStringLiteral("preferences are read-only");
    users->load(QStringLiteral("owner"));
    auto listener = makeListener();
    test::drainEventLoop();
    const QList<LogEntry> failed = capture.withMessage(QStringLiteral("Failed to start discovery"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].level, LogLevel::error);
    EXPECT_EQ(failed[0].exception, QStringLiteral("preferences are read-only"));
    EXPECT_TRUE(failed[0].stackTrace.has_value());
    // The pin step comes before the start, so its failure keeps the repository from being asked at
    // all.
    EXPECT_TRUE(repository->started.isEmpty());
    EXPECT_TRUE(capture.withMessage(QStringLiteral("LAN discovery started")).isEmpty());

    // A new owner would be the natural trigger for a retry; the listener stays marked as started
    // and ignores it.
    users->load(QStringLiteral("owner-again"));
    test::drainEventLoop();
    EXPECT_TRUE(listener->isStarted());
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(uncaught.errors.empty());
}

} // namespace
} // namespace tovrin
