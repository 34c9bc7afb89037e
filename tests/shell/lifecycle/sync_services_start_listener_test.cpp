// Starting the server side of sync, the automatic sync trigger and the refresh of the announced record
// counts once discovery searches.

#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/error/exceptions.h"
#include "core/shared/app_context/user_project_ids_cache.h"
#include "features/changelog_sync/domain/services/changelog_announcement_refresh_service.h"
#include "lifecycle_test_fakes.h"
#include "shell/lifecycle/sync_services_start_listener.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A user state holder that begins in the initial state, with no owner, until a test calls load.
class SyncStartOwnerStates final : public Cubit<UserState> {
public:
    SyncStartOwnerStates() : Cubit<UserState>(UserState::initial()) {}
    // Emits a loaded state, so listeners already subscribed hear of the owner too. The fixed
    // creation date keeps the user the same from run to run.
    void load(const QString& userId) {
        const DateTime created = DateTime::utc(2026, 3, 1);
        emitState(UserState::loaded(User(userId, QStringLiteral("Owner"), QStringLiteral("default"),
                                         QStringLiteral("owner@device.local"), created, created)));
    }
};

class RecordingAnnouncementRefresh final : public ChangelogAnnouncementRefreshService {
public:
    // Keeps the whole list of each start, in call order, so tests can check both how often the
    // refresh began and for which projects.
    void start(const QStringList& projectIds) override { starts.append(projectIds); }
    void stop() override {}
    void removeProject(const QString&) override {}
    QList<QStringList> starts;
};

class RecordingAutoTrigger final : public AutoTriggerControl {
public:
    void start() override {
        // Counted before the possible failure, so starts shows attempts: a failing trigger still
        // gives 1.
        ++starts;
        if (fail) {
            throw StateError(QStringLiteral("trigger unavailable"));
        }
    }
    void stop() override {}
    void restart() override {}
    int starts = 0;
    bool fail = false;
};

// Surrounds the listener with fakes and a real project id cache whose source is the fixture. Tests
// change ownedProjects, the user state, the search state or the table stream, drain the loop and
// look at what was started.
class SyncServicesStartListenerTest : public ::testing::Test {
protected:
    std::unique_ptr<SyncServicesStartListener> makeListener() {
        // Passes the table stream as the last service; it is what lets the listener notice changes
        // to the projects after it has started.
        return std::make_unique<SyncServicesStartListener>(SyncServicesStartListener::Services{
            activity, handler, users, projectIds, refresh, trigger, tables.stream()});
    }
    // Counts start attempts in the journal, including those the handler was told to fail.
    int handlerStarts() const { return static_cast<int>(journal->count(QStringLiteral("syncRequestHandler.start"))); }

    test::LogCapture logs;
    test::CallJournal journal = std::make_shared<QStringList>();
    std::shared_ptr<test::FakeDiscoveryActivity> activity = std::make_shared<test::FakeDiscoveryActivity>();
    std::shared_ptr<test::RecordingSyncRequestHandler> handler =
        std::make_shared<test::RecordingSyncRequestHandler>(journal);
    std::shared_ptr<SyncStartOwnerStates> users = std::make_shared<SyncStartOwnerStates>();
    // Read at the time of a fetch and not copied at construction, so a test can change it after
    // the listener was built. A real change has to be followed by a table event to be noticed.
    QStringList ownedProjects;
    int fetches = 0;
    std::shared_ptr<UserProjectIdsCache> projectIds =
        std::make_shared<UserProjectIdsCache>([this](const QString&) -> QCoro::Task<FailureOr<QStringList>> {
            // Counts real loads; an answer the cache gives from memory does not come through here.
            // A fetch is answered the same way for any user id.
            ++fetches;
            co_return Right(ownedProjects);
        });
    std::shared_ptr<RecordingAnnouncementRefresh> refresh = std::make_shared<RecordingAnnouncementRefresh>();
    std::shared_ptr<RecordingAutoTrigger> trigger = std::make_shared<RecordingAutoTrigger>();
    // Each event is the set of table names touched by one change.
    StreamController<QSet<QString>> tables;
};

TEST_F(SyncServicesStartListenerTest, AlreadySearchingStartsTheHandlerAndTheRefreshForTheOwnersProjects) {
    users->load(QStringLiteral("owner-1"));
    ownedProjects = {QStringLiteral("p1"), QStringLiteral("p2")};
    activity->searching = true;
    auto listener = makeListener();
    // The refresh needs the project list, which comes from a coroutine, so the loop has to run
    // before the result is checked.
    test::drainEventLoop();

    EXPECT_TRUE(listener->isStarted());
    EXPECT_EQ(handlerStarts(), 1);
    ASSERT_EQ(refresh->starts.size(), 1);
    EXPECT_EQ(refresh->starts[0], ownedProjects);
    EXPECT_EQ(logs.withMessage(QStringLiteral("SyncRequestHandler started")).size(), 1);
    const QList<LogEntry> refreshLines =
        logs.withMessage(QStringLiteral("ChangelogAnnouncementRefreshService started"));
    ASSERT_EQ(refreshLines.size(), 1);
    EXPECT_EQ(refreshLines[0].category, LogCategory::sync);
}

TEST_F(SyncServicesStartListenerTest, SearchingTwiceStartsOnceAndNothingBeforeDiscoverySearches) {
    users->load(QStringLiteral("owner-1"));
    ownedProjects = {QStringLiteral("p1")};
    auto listener = makeListener();
    test::drainEventLoop();
    EXPECT_FALSE(listener->isStarted());
    EXPECT_EQ(handlerStarts(), 0);
    // The project list must not even be fetched before discovery searches, although the owner is
    // already loaded.
    EXPECT_EQ(fetches, 0);

    // Two searching states in one burst. The handler, trigger, refresh and fetch must each come
    // out at one, so the second true may not repeat any part of the start.
    activity->emitSearching(true);
    activity->emitSearching(false);
    activity->emitSearching(true);
    test::drainEventLoop();
    EXPECT_EQ(handlerStarts(), 1);
    EXPECT_EQ(refresh->starts.size(), 1);
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(trigger->starts, 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Auto-sync timer started")).size(), 1);
}

TEST_F(SyncServicesStartListenerTest, TriggerThatFailsToStartIsLoggedAndTheRefreshStillStarts) {
    users->load(QStringLiteral("owner-1"));
    ownedProjects = {QStringLiteral("p1")};
    // Makes the trigger throw from start. The listener has to catch that on its own, apart from
    // the other services, or the exception would keep the refresh from starting.
    trigger->fail = true;
    activity->searching = true;
    auto listener = makeListener();
    test::drainEventLoop();
    EXPECT_EQ(trigger->starts, 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Failed to start auto-sync timer")).size(), 1);
    EXPECT_EQ(refresh->starts.size(), 1);
}

// Without a loaded owner, or with no projects, only the server side starts: there are no counts to announce.
TEST_F(SyncServicesStartListenerTest, WithoutAnOwnerOrProjectsOnlyTheHandlerStarts) {
    struct Case {
        const char* name;
        bool loadOwner;
        QStringList projects;
    };
    // The first case has a project but no owner to fetch it for; the second has an owner whose
    // list is empty. Each one takes away a different condition for the refresh.
    for (const Case& c : {Case{"owner not loaded", false, {QStringLiteral("p1")}}, Case{"no projects", true, {}}}) {
        SCOPED_TRACE(c.name);
        // The journal and the refresh belong to the fixture and carry over between the cases.
        // Without clearing them the second case would count the handler start of the first and see
        // 2.
        journal->clear();
        refresh->starts.clear();
        // Each case gets a new user state and, further down, a new cache, so neither an owner nor
        // a cached list from the case before can leak in.
        auto localUsers = std::make_shared<SyncStartOwnerStates>();
        if (c.loadOwner) {
            localUsers->load(QStringLiteral("owner-1"));
        }
        ownedProjects = c.projects;
        activity->searching = true;
        // The table stream is left out here, as these cases end before any project change matters.
        // The listener lives until the end of the iteration, so the two cases do not have
        // listeners running side by side.
        SyncServicesStartListener listener(SyncServicesStartListener::Services{
            activity, handler, localUsers,
            std::make_shared<UserProjectIdsCache>(
                [this](const QString&) -> QCoro::Task<FailureOr<QStringList>> { co_return Right(ownedProjects); }),
            refresh, trigger});
        test::drainEventLoop();
        EXPECT_EQ(handlerStarts(), 1);
        EXPECT_TRUE(refresh->starts.isEmpty());
    }
}

TEST_F(SyncServicesStartListenerTest, NothingStartsAfterTheListenerIsGone) {
    auto listener = makeListener();
    activity->emitSearching(true); // queued for the next turn
    // The change is queued but not yet delivered. Destroying the listener has to cancel it, so the
    // drain that follows must start nothing.
    listener.reset();
    test::drainEventLoop();
    EXPECT_EQ(handlerStarts(), 0);
    EXPECT_EQ(trigger->starts, 0);
}

TEST_F(SyncServicesStartListenerTest, AFirstProjectCreatedAfterTheStartIsAnnouncedWithoutARestart) {
    users->load(QStringLiteral("owner-1"));
    activity->searching = true;
    auto listener = makeListener();
    test::drainEventLoop();
    ASSERT_TRUE(listener->isStarted());
    // The start itself went through with an empty list; the refresh alone was held back, as there
    // was nothing to announce.
    EXPECT_TRUE(refresh->starts.isEmpty());

    // Other tables change nothing; a change of the projects re-reads the list.
    tables.add(QSet<QString>{QStringLiteral("nodes")});
    test::drainEventLoop();
    EXPECT_TRUE(refresh->starts.isEmpty());
    // The list is changed before the event is sent, because the event carries table names and no
    // projects: the listener has to fetch the list again, past any cached empty answer.
    ownedProjects = {QStringLiteral("p1")};
    tables.add(QSet<QString>{QStringLiteral("projects")});
    test::drainEventLoop();
    ASSERT_EQ(refresh->starts.size(), 1);
    EXPECT_EQ(refresh->starts[0], QStringList{QStringLiteral("p1")});

    // A project row edited, the list the same: the refresh is left running as it is.
    tables.add(QSet<QString>{QStringLiteral("projects")});
    test::drainEventLoop();
    // The event led to the same list, p1, so the count stays at 1. The listener compares the lists
    // and does not restart the refresh for each event.
    EXPECT_EQ(refresh->starts.size(), 1);
    ownedProjects = {QStringLiteral("p1"), QStringLiteral("p2")};
    // The set also names another table; finding projects among the names is enough to read the
    // list again.
    tables.add(QSet<QString>{QStringLiteral("projects"), QStringLiteral("nodes")});
    test::drainEventLoop();
    ASSERT_EQ(refresh->starts.size(), 2);
    // The second start gets the full list, p1 and p2, and not just the added project.
    EXPECT_EQ(refresh->starts[1], ownedProjects);
}

TEST_F(SyncServicesStartListenerTest, AnOwnerLoadedAfterTheStartGetsTheProjectsAnnounced) {
    ownedProjects = {QStringLiteral("p1")};
    activity->searching = true;
    auto listener = makeListener();
    test::drainEventLoop();
    // Searching has begun, but without an owner there is nobody to read projects for, so the
    // refresh waits.
    EXPECT_TRUE(refresh->starts.isEmpty());
    // No table event and no new search state follow, so the user state alone must make the
    // listener fetch the list and start the refresh.
    users->load(QStringLiteral("owner-1"));
    test::drainEventLoop();
    ASSERT_EQ(refresh->starts.size(), 1);
    EXPECT_EQ(refresh->starts[0], ownedProjects);
}

TEST_F(SyncServicesStartListenerTest, AHandlerThatFailsToStartIsTriedAgainAtTheNextSearchingState) {
    users->load(QStringLiteral("owner-1"));
    ownedProjects = {QStringLiteral("p1")};
    // One failure is scripted: the first attempt throws and uses it up, the next one succeeds.
    handler->failStarts = 1;
    auto listener = makeListener();
    activity->emitSearching(true);
    test::drainEventLoop();
    // A failed handler leaves the listener not started, which is what keeps a later searching
    // state from being ignored.
    EXPECT_FALSE(listener->isStarted());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Failed to start sync services")).size(), 1);
    // The refresh must not run while the handler is down, even though the owner and the project
    // are both there.
    EXPECT_TRUE(refresh->starts.isEmpty());

    // Goes through false first, so the retry is brought about by a new change to searching.
    activity->emitSearching(false);
    activity->emitSearching(true);
    test::drainEventLoop();
    EXPECT_TRUE(listener->isStarted());
    // Two handler attempts, yet one trigger start: the failed round stopped before it reached the
    // trigger, so the retry does not start it twice.
    EXPECT_EQ(handlerStarts(), 2);
    EXPECT_EQ(trigger->starts, 1);
    EXPECT_EQ(refresh->starts.size(), 1);
}

} // namespace
} // namespace tovrin
