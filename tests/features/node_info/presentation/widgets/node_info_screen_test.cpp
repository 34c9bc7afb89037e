/*
 * Tests the node-details screen as a whole: which tab it opens on, which tab gets a search
 * hand-off, what it closes, and what makes it load again. The fixture fills a service registry
 * with a database-backed stack plus a few fixed or hand-driven services, then builds the screen
 * from that registry with the nameplate loads routed through a repository that can pause them. A
 * test opens the screen, triggers something such as a sync or a route result, drains the event
 * loop, and then reads cubit states, the nameplate load counter or the recorded SQL. The fixture's
 * counters and SQL log carry over between openings, so loops compare against an earlier value or
 * clear the log first.
 */
#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/sync/sync_applied_changes_source.h"
#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/performance_timeline_route_data.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "features/graph/domain/usecases/search_in_project.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"
#include "features/image_picker/image_picker_cubit_stack.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"
#include "features/node_info/domain/repositories/general_data_repository.h"
#include "features/node_info/domain/usecases/create_general_data.h"
#include "features/node_info/domain/usecases/delete_general_data.h"
#include "features/node_info/domain/usecases/duplicate_general_data.h"
#include "features/node_info/domain/usecases/load_general_data.h"
#include "features/node_info/domain/usecases/update_general_data.h"
#include "features/node_info/node_info_di.h"
#include "features/node_info/node_info_test_stack.h"
#include "features/node_info/presentation/state/events_cubit.h"
#include "features/node_info/presentation/state/general_data_cubit.h"
#include "features/node_info/presentation/state/image_selection_cubit.h"
#include "features/node_info/presentation/state/info_actions_service.h"
#include "features/node_info/presentation/state/maintenance_data_cubit.h"
#include "features/node_info/presentation/state/media_data_cubit.h"
#include "features/node_info/presentation/state/node_info_tab_cubit.h"
#include "features/node_info/presentation/state/performance_data_cubit.h"
#include "features/node_info/presentation/state/performance_edit_cubit.h"
#include "features/node_info/presentation/state/remarks_cubit.h"
#include "features/node_info/presentation/widgets/events_tab_widget.h"
#include "features/node_info/presentation/widgets/nameplate_tab_widget.h"
#include "features/node_info/presentation/widgets/node_info_page_view.h"
#include "features/node_info/presentation/widgets/node_info_screen.h"
#include "features/node_info/presentation/widgets/node_info_semantics_ids.h"
#include "features/node_info/presentation/widgets/node_info_tab_bar_widget.h"
#include "features/node_info/presentation/widgets/performance_tab_widget.h"
#include "features/user/presentation/state/user_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fixed_peer_provider.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {
namespace {

// Reports that no owner is stored, and drops whatever is written, so a later read still returns
// nothing.
class ScreenOwnerId final : public OwnerUserIdStorage {
public:
    std::optional<QString> getOwnerUserId() const override { return std::nullopt; }
    QCoro::Task<void> setOwnerUserId(QString) override { co_return; }
};

// Gives a constant device id and name, so nothing in these tests depends on the machine they run
// on.
class ScreenDevice final : public DeviceIdentityService {
public:
    DeviceId getDeviceId() override { return DeviceId(QStringLiteral("01hdevice00000000000000000")); }
    QString getDeviceName() override { return QStringLiteral("Bench"); }
};

using ScreenPeers = test::FixedPeerProvider;

// Finished syncs, reported by hand.
class ScreenSyncSource final : public SyncAppliedChangesSource {
public:
    // Hands out the stream of the public controller, so whatever a test adds to the controller
    // reaches the subscribers of this stream.
    Stream<SyncAppliedChanges> appliedChanges() const override { return controller.stream(); }
    StreamController<SyncAppliedChanges> controller;
};

// The stored nameplate rows; while `hold` is set a load waits until release().
class HeldGeneralDataRepository final : public GeneralDataRepository {
public:
    explicit HeldGeneralDataRepository(std::shared_ptr<GeneralDataRepository> inner) : m_inner(std::move(inner)) {}

    // Read once, when a load begins. Changing it later does not free a load that is already
    // waiting, and release() leaves it as it is, so a load started after a release waits again
    // while this is still true.
    bool hold = false;
    // Counts loads as they begin, before the gate, so a load that is still held is already
    // included.
    int loads = 0;

    // Waits in front of the inner query, not behind it: a held load has sent nothing to the
    // wrapped repository until release() lets it go on.
    QCoro::Task<FailureOr<QList<GeneralData>>> getGeneralDataListByNodeId(QString nodeId) override {
        ++loads;
        if (hold) {
            Completer<void> gate;
            // The queue gets a copy of the completer while this coroutine waits on the local one's
            // future. That works because both refer to the same pending result: completing the
            // copy in release() resumes the wait here.
            m_gates.push_back(gate);
            auto wait = gate.future();
            co_await std::move(wait);
        }
        auto inner = m_inner->getGeneralDataListByNodeId(nodeId);
        co_return co_await std::move(inner);
    }
    // Writes pass straight through: they are neither counted nor held, whatever the value of hold.
    QCoro::Task<FailureOr<qint64>> createGeneralData(GeneralData row) override {
        return m_inner->createGeneralData(std::move(row));
    }
    QCoro::Task<FailureOr<int>> updateGeneralData(GeneralData row) override {
        return m_inner->updateGeneralData(std::move(row));
    }
    QCoro::Task<FailureOr<int>> deleteGeneralData(QString id) override {
        return m_inner->deleteGeneralData(std::move(id));
    }

    // Lets waiting loads continue in the order they arrived, and does nothing when none is
    // waiting.
    void release() {
        while (!m_gates.empty()) {
            Completer<void> gate = m_gates.front();
            // The gate leaves the queue before it is completed, so the queue is already consistent
            // if the resumed load leads to another one that adds its own gate. Such a gate, if
            // added while the loop runs, is released as well.
            m_gates.pop_front();
            gate.complete();
        }
    }

private:
    std::shared_ptr<GeneralDataRepository> m_inner;
    std::deque<Completer<void>> m_gates;
};

// The node-details screen over the registered holders of a real database, with the nameplate rows read
// through a repository the test can hold.
class NodeInfoScreenTest : public ::testing::Test {
protected:
    // The order matters at the end: the wrapped repository is fetched from the registry, so
    // registerServices() has to run before generalData is built. The member initialisers have run
    // by the time this body starts, which is why stack, sync and scheduler can be used here.
    NodeInfoScreenTest() {
        locator.registerSingleton<db::Database>(stack.database);
        locator.registerSingleton<IdGenerator>(stack.ids);
        locator.registerSingleton<Clock>(std::make_shared<HlcClock>(stack.wall));
        locator.registerSingleton<ChangelogContextProvider>(stack.contextProvider);
        locator.registerSingleton<RecordInsertChangelog>(std::make_shared<RecordInsertChangelog>(stack.changelogs));
        locator.registerSingleton<RecordUpdateChangelog>(std::make_shared<RecordUpdateChangelog>(stack.changelogs));
        locator.registerSingleton<RecordDeleteChangelog>(std::make_shared<RecordDeleteChangelog>(stack.changelogs));
        locator.registerSingleton<OwnerUserIdStorage>(std::make_shared<ScreenOwnerId>());
        locator.registerSingleton<DeviceIdentityService>(std::make_shared<ScreenDevice>());
        // The directory callback names a path that should not exist, so no image files from the
        // machine are picked up.
        locator.registerSingleton<ImageStorageService>(std::make_shared<ImageStorageService>(
            []() -> QCoro::Task<QString> { co_return QStringLiteral("/nonexistent"); }));
        NodeInfoDI::registerServices(locator);
        locator.registerSingleton<PeerProvider>(std::make_shared<ScreenPeers>());
        locator.registerSingleton<UserCubit>(test::makeUserCubit());
        // Registered as factories rather than singletons, because a screen closes the picker and
        // search cubits it was given; the next screen needs fresh ones.
        locator.registerFactory<ImagePickerCubit>([] { return test::ImagePickerCubitStack().makeCubit(); });
        locator.registerFactory<SearchCubit>(
            [] { return std::make_shared<SearchCubit>(std::make_shared<SearchInProject>(nullptr)); });
        // The registry and the fixture share this one object, which is how an event added by a
        // test arrives at a screen built from the registry.
        locator.registerSingleton<SyncAppliedChangesSource>(sync);
        locator.registerSingleton<Scheduler>(scheduler);
        // The wrapper is kept in the fixture and not registered, so whatever the registry builds
        // still uses the plain repository. Only what dependencies() sets up by hand goes through
        // the wrapper.
        generalData = std::make_shared<HeldGeneralDataRepository>(locator.get<GeneralDataRepository>());
    }

    // Closes the screen and lets pending work finish while the database stack and the registry
    // still exist. Left to member destruction alone, work queued by the closing screen would get
    // no turn of the event loop before they are gone.
    ~NodeInfoScreenTest() override {
        screen.reset();
        test::drainEventLoop();
    }

    // With no arguments this is a plain visit to the node: no tab asked for, nothing to focus and
    // nothing to highlight.
    NodeInfoRouteData route(std::optional<NodeInfoTab> tab = std::nullopt,
                            std::optional<QString> focusEntityId = std::nullopt,
                            std::optional<QString> highlightQuery = std::nullopt) const {
        return NodeInfoRouteData{node, false, tab, std::move(focusEntityId), std::move(highlightQuery)};
    }

    // The registry's holders, the nameplate one reading through the held repository.
    NodeInfoScreenComponent::Dependencies dependencies(const NodeInfoRouteData& data) {
        NodeInfoScreenComponent::Dependencies made = NodeInfoScreenComponent::Dependencies::fromRegistry(locator, data);
        // Only the load use case is built on the held repository. Create, update, delete and
        // duplicate come from the registry and bypass it, so generalData->loads counts list loads
        // made through this cubit and not reads done inside those four.
        made.generalDataCubit = std::make_shared<GeneralDataCubit>(
            std::make_shared<LoadGeneralData>(generalData), locator.get<CreateGeneralData>(),
            locator.get<UpdateGeneralData>(), locator.get<DeleteGeneralData>(), locator.get<DuplicateGeneralData>(),
            [](const QString&) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        return made;
    }

    // Shows the screen and drains the event loop, so on return the first loads have finished,
    // except a nameplate load stopped by hold. The returned component belongs to the screen and
    // must not be used after screen.reset().
    NodeInfoScreenComponent* open(NodeInfoScreenComponent::Dependencies made) {
        screen = std::make_unique<NodeInfoScreen>(std::move(made));
        screen->resize(420, 720);
        screen->show();
        test::drainEventLoop();
        return screen->component();
    }

    // Counts recorded statements whose text contains the name, since the log was last cleared. It
    // is a plain substring match: a statement naming the table twice counts once, and one naming a
    // longer table that includes this text counts too.
    int statementsOn(const QString& table) const {
        int count = 0;
        for (const QString& sql : stack.statements->sql) {
            count += sql.contains(table) ? 1 : 0;
        }
        return count;
    }

    test::NodeInfoStack stack;
    ServiceLocator locator;
    std::shared_ptr<ScreenSyncSource> sync = std::make_shared<ScreenSyncSource>();
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<HeldGeneralDataRepository> generalData;
    // Takes its id from stack, so stack has to stay declared above it.
    Node node = test::graphNode(stack.node, NodeType::item, {}, QStringLiteral("Feed pump"));
    // Declared last and therefore destroyed first, before the services the screen works with.
    std::unique_ptr<NodeInfoScreen> screen;
};

TEST_F(NodeInfoScreenTest, WithoutATabTheScreenOpensOnTheEventsPage) {
    NodeInfoScreenComponent* component = open(dependencies(route()));
    EXPECT_EQ(screen->objectName(), QStringLiteral("nodeInfoScreen"));
    EXPECT_EQ(component->tabCubit()->state(), NodeInfoTab::events);
    EXPECT_EQ(component->tabBar()->selectedTab(), NodeInfoTab::events);
    // Pages are indexed by the tab's enum value, and events has the value 1.
    EXPECT_EQ(component->pageView()->currentPage(), 1);
    EXPECT_TRUE(component->page(NodeInfoTab::events)->isVisible());
    EXPECT_EQ(component->page(NodeInfoTab::nameplate), component->nameplateTab());
    // The nameplate side started loading without the screen waiting for it.
    EXPECT_EQ(generalData->loads, 1);
}

// One way of opening the screen: tab is what the route asks for, receiver the tab expected to get
// the focus id. They differ in meaning when empty: no tab still opens events, while no receiver
// means that no tab gets the id.
struct HandOffCase {
    const char* label;
    std::optional<NodeInfoTab> tab;
    std::optional<NodeInfoTab> receiver;
};

// The last case is the subtle one. Without a tab the screen shows events, exactly as in the second
// case, yet the events page must not receive the id or the query, because the route did not name
// it.
TEST_F(NodeInfoScreenTest, TheSearchHandOffReachesOnlyTheTabTheScreenOpenedOn) {
    const QString id = test::paddedId(QStringLiteral("general"));
    const QString query = QStringLiteral("seal");
    const std::vector<HandOffCase> cases = {
        {"nameplate", NodeInfoTab::nameplate, NodeInfoTab::nameplate},
        {"events", NodeInfoTab::events, NodeInfoTab::events},
        {"performance", NodeInfoTab::performance, NodeInfoTab::performance},
        {"no tab", std::nullopt, std::nullopt},
    };
    for (const HandOffCase& given : cases) {
        SCOPED_TRACE(given.label);
        NodeInfoScreenComponent* component = open(dependencies(route(given.tab, id, query)));
        EXPECT_EQ(component->tabCubit()->state(), given.tab.value_or(NodeInfoTab::events));
        EXPECT_EQ(component->pageView()->currentPage(), static_cast<int>(given.tab.value_or(NodeInfoTab::events)));
        for (const NodeInfoTab tab : NodeInfoTabs::kAll) {
            SCOPED_TRACE(toString(tab).toStdString());
            // An empty receiver compares unequal to every tab, so the "no tab" case expects
            // nothing anywhere.
            const bool receives = given.receiver == tab;
            EXPECT_EQ(component->focusEntityIdFor(tab), receives ? std::optional<QString>(id) : std::nullopt);
            // The query goes to the events tab alone. In the nameplate case, for example, that tab
            // gets the id but its highlight query stays empty.
            const bool highlights = receives && tab == NodeInfoTab::events;
            EXPECT_EQ(component->highlightQueryFor(tab), highlights ? std::optional<QString>(query) : std::nullopt);
        }
        EXPECT_EQ(component->nameplateTab()->focusEntityId(),
                  given.receiver == NodeInfoTab::nameplate ? std::optional<QString>(id) : std::nullopt);
        ASSERT_NE(component->performanceTab(), nullptr);
        EXPECT_EQ(component->page(NodeInfoTab::performance), component->performanceTab());
        EXPECT_EQ(component->performanceTab()->focusEntityId(),
                  given.receiver == NodeInfoTab::performance ? std::optional<QString>(id) : std::nullopt);
        // The screen is closed and drained before the next case, so two screens never exist side
        // by side.
        screen.reset();
        test::drainEventLoop();
    }
}

TEST_F(NodeInfoScreenTest, ClosingClosesEveryHolderItTookButTheSharedUser) {
    NodeInfoScreenComponent::Dependencies made = dependencies(route(NodeInfoTab::nameplate));
    // Copies of the shared pointers are taken before made is moved into the screen. They keep the
    // holders alive after the screen is gone, so that isClosed() can still be asked.
    const std::vector<std::shared_ptr<CubitBase>> taken = {
        made.generalDataCubit, made.maintenanceDataCubit, made.remarksCubit, made.mediaDataCubit,
        made.imagePickerCubit, made.imageSelectionCubit,  made.searchCubit,  made.performanceDataCubit};
    const std::shared_ptr<EventsCubit> events = made.eventsCubit;
    const std::shared_ptr<UserCubit> user = made.userCubit;
    NodeInfoScreenComponent* component = open(std::move(made));
    // These three are not in the dependencies copied above; they are read from the component and
    // must be fetched while the screen still exists.
    const std::shared_ptr<NodeInfoTabCubit> tab = component->tabCubit();
    const std::shared_ptr<PerformanceEditCubit> performanceEdit = component->performanceEditCubit();
    const std::shared_ptr<InfoActionsService> service = component->infoActionsService();
    ASSERT_FALSE(tab->isClosed());

    screen.reset();
    test::drainEventLoop();

    for (const std::shared_ptr<CubitBase>& holder : taken) {
        EXPECT_TRUE(holder->isClosed()) << holder->metaObject()->className();
    }
    EXPECT_TRUE(events->isClosed());
    EXPECT_TRUE(tab->isClosed());
    EXPECT_TRUE(performanceEdit->isClosed());
    EXPECT_TRUE(service->isClosed());
    // The user cubit is a registry singleton that outlives a single screen, so closing the screen
    // has to leave it open.
    EXPECT_FALSE(user->isClosed());
}

TEST_F(NodeInfoScreenTest, ClosingWhileTheNameplateLoadRunsStartsNoFurtherLoad) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed during the load" : "left open");
        // Set before opening, so the first nameplate load stops at its gate and the steps that
        // follow it have not begun.
        generalData->hold = true;
        open(dependencies(route()));
        // Drops what was sent while opening, so the checks below see only statements caused by
        // releasing the load.
        stack.statements->sql.clear();

        if (closed) {
            // Closed while the load is still waiting: the release below then resumes a load whose
            // screen is already gone, which is the situation under test.
            screen.reset();
        }
        generalData->release();
        test::drainEventLoop();

        // Left open, the nameplate side goes on to the maintenance data, the remarks and the photos.
        const int expected = closed ? 0 : 1;
        // Any number of statements is reduced to 1, because the test asks whether the table was
        // touched and not how often.
        EXPECT_EQ(statementsOn(QStringLiteral("maintenance_datas")) > 0 ? 1 : 0, expected);
        EXPECT_EQ(statementsOn(QStringLiteral("remarks")) > 0 ? 1 : 0, expected);
        EXPECT_EQ(statementsOn(QStringLiteral("media_datas")) > 0 ? 1 : 0, expected);
        screen.reset();
        test::drainEventLoop();
    }
}

// One reported sync. reloads is compared both with a difference in load counts and with a 0-or-1
// flag for a table being touched, so it has to stay 0 or 1.
struct SyncCase {
    const char* label;
    bool sameProject;
    int count;
    int reloads;
};

// A sync counts only if it is for this node's project and applied at least one change, and three
// changes in one sync still cause a single reload.
TEST_F(NodeInfoScreenTest, ASyncThatAppliedChangesReloadsTheNameplateOnceAndLeavesThePhotos) {
    const std::vector<SyncCase> cases = {
        {"three applied", true, 3, 1},
        {"nothing applied", true, 0, 0},
        {"another project", false, 3, 0},
    };
    for (const SyncCase& given : cases) {
        SCOPED_TRACE(given.label);
        open(dependencies(route()));
        // The counter runs on across cases, so only the difference matters. The first case opens
        // with 1 load and reaches 2 after the sync; the second opens with 3 and stays there.
        const int before = generalData->loads;
        stack.statements->sql.clear();
        sync->controller.add(
            SyncAppliedChanges{given.sameProject ? node.projectId() : QStringLiteral("other"), given.count});
        test::drainEventLoop();
        EXPECT_EQ(generalData->loads - before, given.reloads);
        EXPECT_EQ(statementsOn(QStringLiteral("performance_parameters")) > 0 ? 1 : 0, given.reloads);
        EXPECT_EQ(statementsOn(QStringLiteral("media_datas")), 0);
        screen.reset();
        test::drainEventLoop();
    }
}

// The events page is the events tab over the screen's own events holder, loaded at the start and
// loaded again by a sync that applied changes.
TEST_F(NodeInfoScreenTest, TheEventsHolderIsLoadedAtTheStartAndRefreshedBySyncsThatAppliedChanges) {
    const std::vector<SyncCase> cases = {
        {"three applied", true, 3, 1},
        {"nothing applied", true, 0, 0},
        {"another project", false, 3, 0},
    };
    for (const SyncCase& given : cases) {
        SCOPED_TRACE(given.label);
        NodeInfoScreenComponent* component = open(dependencies(route(NodeInfoTab::events)));
        // Held by shared pointer so its closed state can be checked after the screen has been
        // destroyed.
        const std::shared_ptr<EventsCubit> events = component->eventsCubit();
        ASSERT_NE(events, nullptr);
        EXPECT_TRUE(events->state().is<EventsLoaded>());
        EXPECT_EQ(events->nodeId(), std::optional<QString>(node.id().value()));
        ASSERT_NE(component->eventsTab(), nullptr);
        EXPECT_EQ(component->page(NodeInfoTab::events), component->eventsTab());
        EXPECT_NE(component->eventsTab()->emptyState(), nullptr);
        int loads = 0;
        EventsCubit* holder = events.get();
        // Connected after opening, so the initial load is not counted; each change into the
        // loading state adds one. The lambda captures the raw pointer because a shared one, stored
        // in the holder's own connection, would keep the holder alive.
        QObject::connect(holder, &CubitBase::stateChanged, holder,
                         [&loads, holder] { loads += holder->state().is<EventsLoading>() ? 1 : 0; });
        sync->controller.add(
            SyncAppliedChanges{given.sameProject ? node.projectId() : QStringLiteral("other"), given.count});
        test::drainEventLoop();
        EXPECT_EQ(loads, given.reloads);
        EXPECT_TRUE(events->state().is<EventsLoaded>());
        screen.reset();
        test::drainEventLoop();
        EXPECT_TRUE(events->isClosed());
    }
}

// The timeline is pushed with the parameter's route data; only a timeline that comes back with true
// reloads the performance data.
TEST_F(NodeInfoScreenTest, TheTimelineReloadsThePerformanceDataOnlyWhenItComesBackWithTrue) {
    // Without animations a push or pop settles within a drained event loop, so the checks need not
    // wait for a transition.
    AppPageTransitions::setAnimationsEnabled(false);
    std::optional<PerformanceTimelineRouteData> pushed;
    AppRouter::Dependencies routing;
    // Here the router builds the screen from the route's data, and the fixture's own screen member
    // stays empty. A match without that data yields no page.
    routing.pageBuilders.insert(QLatin1String(RouteNames::nodeInfo), [this](const RouteMatch& match) -> QWidget* {
        const NodeInfoRouteData* data = match.extraAs<NodeInfoRouteData>();
        return data != nullptr ? new NodeInfoScreen(dependencies(*data)) : nullptr;
    });
    routing.pageBuilders.insert(QLatin1String(RouteNames::performanceTimeline),
                                [&pushed](const RouteMatch& match) -> QWidget* {
                                    if (const auto* data = match.extraAs<PerformanceTimelineRouteData>()) {
                                        pushed = *data;
                                    }
                                    return new QWidget;
                                });
    AppRouter router(routing);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router.navigator());
    router.start();
    window.resize(420, 720);
    window.show();
    const NodeInfoRouteData opened = route(NodeInfoTab::performance);
    // The data travels beside the path, because the page builder reads it from the match by type
    // and does not parse the path.
    router.push(opened.path(), std::any(opened));
    test::drainEventLoop();
    auto* shown = window.findChild<NodeInfoScreen*>();
    ASSERT_NE(shown, nullptr);
    NodeInfoScreenComponent* component = shown->component();

    // The last entry stands for leaving the timeline without any result, which must behave like
    // false.
    const std::vector<std::pair<const char*, std::optional<QVariant>>> results = {
        {"true", QVariant(true)}, {"false", QVariant(false)}, {"none", std::nullopt}};
    for (const auto& [label, result] : results) {
        SCOPED_TRACE(label);
        // Emptied on each pass, so a value found below comes from this push and not from the
        // previous one.
        pushed.reset();
        // Detached instead of awaited: the call runs on until the timeline is popped, and that
        // happens further down in this same loop.
        detach(component->openPerformanceTimeline(QStringLiteral("p1"), QStringLiteral("Flow")),
               QStringLiteral("test"));
        test::drainEventLoop();
        EXPECT_EQ(router.currentLocation(),
                  QStringLiteral("/node/") + stack.node + QStringLiteral("/performance/p1/timeline"));
        ASSERT_TRUE(pushed.has_value());
        EXPECT_EQ(*pushed,
                  (PerformanceTimelineRouteData{stack.node, QStringLiteral("p1"), QStringLiteral("Flow"), false}));

        // Cleared right before the pop, so any statement on the performance table comes from
        // returning to the screen.
        stack.statements->sql.clear();
        router.pop(result);
        test::drainEventLoop();
        // The label doubles as the expectation, so renaming "true" in the list would change the
        // outcome. It is compared as std::string because comparing const char* would compare
        // addresses.
        EXPECT_EQ(statementsOn(QStringLiteral("performance_parameters")) > 0,
                  std::string(label) == std::string("true"));
    }
    AppPageTransitions::setAnimationsEnabled(true);
}

// The event sent is one that would cause a reload in the sync test above: same project, with
// changes applied. The listener check adds that the screen never subscribed, rather than
// subscribing and ignoring the event.
TEST_F(NodeInfoScreenTest, AScreenWithoutASyncSourceDoesNotReactToSyncs) {
    NodeInfoScreenComponent::Dependencies made = dependencies(route());
    // The registry still offers the source; only this screen is built without it.
    made.syncAppliedChanges = nullptr;
    open(std::move(made));
    const int before = generalData->loads;
    sync->controller.add(SyncAppliedChanges{node.projectId(), 4});
    test::drainEventLoop();
    EXPECT_EQ(generalData->loads, before);
    EXPECT_FALSE(sync->controller.hasListener());
}

} // namespace
} // namespace tovrin
