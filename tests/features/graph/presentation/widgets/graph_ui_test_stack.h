/*
 * Opens a project screen through the real router in a real window, with its state holders on fakes
 * and its timers on virtual time. The constructor installs the fixture's scheduler and toast
 * controller in process-wide services, and the destructor removes them once the window and router
 * are gone. open() and openList() fill the fake repository, start the router on first use and push
 * the graph route. The route's page builder then calls dependencies(), which assembles what that
 * opening needs and keeps some of it for the test to read. Timers on the scheduler fire only when
 * settle() or the test itself advances it.
 */
#pragma once

#include "core/data/feature_flags/feature_flag_service_impl.h"
#include "core/infrastructure/routing/graph_route_data.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/bottom_sheet/input_bottom_sheet.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/widgets/project_sync_status_card_factory.h"
#include "core/shared/app_context/app_context_cubit.h"
#include "features/graph/presentation/state/clipboard_service.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/graph_list_navigator_cubit.h"
#include "features/graph/presentation/state/graph_view_controller.h"
#include "features/graph/presentation/widgets/graph_actions_interactor.h"
#include "features/graph/presentation/widgets/graph_list_content_widget.h"
#include "features/graph/presentation/widgets/graph_list_navigator.h"
#include "features/graph/presentation/widgets/list_node_tile_widget.h"
#include "features/graph/presentation/widgets/list_screen.h"
#include "features/graph/presentation/widgets/navigator_body.h"
#include "features/graph/presentation/widgets/node_list_widget.h"
#include "features/graph/presentation/widgets/text_measurer.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"
#include "features/template/domain/usecases/create_template.h"
#include "features/template/domain/usecases/delete_template_cascade.h"
#include "features/template/domain/usecases/duplicate_template.h"
#include "features/template/domain/usecases/get_templates_for_user.h"
#include "features/template/domain/usecases/rename_template.h"
#include "features/template/domain/usecases/update_template.h"
#include "features/template/presentation/state/create_template_cubit.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/template/presentation/widgets/fake_template_repository.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/menus.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tovrin::test {

// A plain page for the routes a project screen leads to.
class GraphTestPage final : public QLabel {
public:
    // All these pages share one object name, so a test can find such a page in the window whatever
    // its text.
    explicit GraphTestPage(const QString& text) : QLabel(text) { setObjectName(QStringLiteral("graphTestPage")); }
};

// main "Boiler house" → system "Feed water" → subsystem "Pumps" → item "Pump A" → part "Seal";
// main → system "Heating"; the system "Heating" has no children.
inline QList<Node> boilerHouse() {
    // The tree is a flat list in which each node names its children by id. An id in a child list
    // must match an entry here: "sub1" under "sys1" is the entry "Pumps".
    return {
        graphNode(QStringLiteral("main"), NodeType::main, {QStringLiteral("sys1"), QStringLiteral("sys2")},
                  QStringLiteral("Boiler house")),
        graphNode(QStringLiteral("sys1"), NodeType::system, {QStringLiteral("sub1")}, QStringLiteral("Feed water")),
        graphNode(QStringLiteral("sys2"), NodeType::system, {}, QStringLiteral("Heating")),
        graphNode(QStringLiteral("sub1"), NodeType::subsystem, {QStringLiteral("item1")}, QStringLiteral("Pumps")),
        graphNode(QStringLiteral("item1"), NodeType::item, {QStringLiteral("part1")}, QStringLiteral("Pump A")),
        graphNode(QStringLiteral("part1"), NodeType::part, {}, QStringLiteral("Seal")),
    };
}

// A project screen as the router shows it, over a plain home page, with the state holders of one
// opening over the fake graph repository. Toasts, sheets and the rows' long press run in virtual time.
class GraphScreenFixture {
public:
    GraphScreenFixture() {
        // This switch and the two services set below are process-wide, so they stay in force until
        // the destructor puts them back. Without page animations a pushed page is in place without
        // waiting for a transition.
        AppPageTransitions::setAnimationsEnabled(false);
        // The controller gets the scheduler and that scheduler's own clock, so its timers and the
        // time it reads cannot drift apart.
        controller = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
        AppToast::setController(controller);
        BottomSheetService::setScheduler(scheduler);
        // The use cases of both template cubits work on the same fake repository, so a template
        // made through one is there for the other to load.
        templateCubit = std::make_shared<TemplateCubit>(std::make_shared<GetTemplatesForUser>(templates));
        createTemplateCubit = std::make_shared<CreateTemplateCubit>(
            std::make_shared<CreateTemplate>(templates, stack.ids, stack.clock),
            std::make_shared<UpdateTemplate>(templates, stack.clock),
            std::make_shared<DeleteTemplateCascade>(templates), std::make_shared<DuplicateTemplate>(templates),
            std::make_shared<RenameTemplate>(templates, stack.clock));
    }

    ~GraphScreenFixture() {
        // The widgets go before the services they use. Deleting the window also deletes the
        // router's navigator, which the layout made a child of the window, and with it the pages;
        // the router itself follows.
        window.reset();
        router.reset();
        // Deferred deletes run while the scheduler and the toast controller are still installed,
        // so objects destroyed late can still reach them.
        drainEventLoop();
        flushDeletes();
        BottomSheetService::setScheduler(nullptr);
        AppToast::setController(nullptr);
        controller.reset();
        AppPageTransitions::setAnimationsEnabled(true);
        drainEventLoop();
    }

    // Puts together what one opening of the screen needs. The graph, navigator, node creation and
    // search cubits and the view controller are made for each call. The id generator, template
    // cubits, clipboard, application context and feature flags belong to the fixture and carry
    // over from one opening to the next.
    GraphListNavigator::Dependencies dependencies(const GraphRouteData& route) {
        GraphListNavigator::Dependencies d;
        d.route = route;
        d.appContextCubit = appContext;
        d.graphListNavigatorCubit = std::make_shared<GraphListNavigatorCubit>();
        d.graphCubit = stack.makeGraphCubit();
        d.createNodeCubit = stack.makeCreateNodeCubit();
        d.searchCubit = stack.makeSearchCubit();
        d.userCubit = user;
        d.idGenerator = stack.ids;
        d.templateCubit = templateCubit;
        d.createTemplateCubit = createTemplateCubit;
        d.clipboard = clipboard;
        d.featureFlags = featureFlags;
        d.scheduler = scheduler;
        // With the scheduler's clock the view's animations follow virtual time, so a test that
        // advances by their duration sees the end position.
        d.graphViewController = std::make_shared<GraphViewController>(scheduler->wallClock());
        d.textMeasurer = textMeasurer;
        d.nodeDetailsHolders = nodeDetailsHolders;
        d.syncStatusCards = syncStatusCards;
        // Kept to look at after the screen is gone.
        lastGraphCubit = d.graphCubit;
        lastNavigatorCubit = d.graphListNavigatorCubit;
        lastCreateNodeCubit = d.createNodeCubit;
        lastViewController = d.graphViewController;
        return d;
    }

    // The router with the home page and the project screen, in a window of the given size.
    void startRouter(QSize size = QSize(1000, 720)) {
        AppRouter::Dependencies routes;
        routes.featureFlags = featureFlags;
        routes.pageBuilders.insert(QLatin1String(RouteNames::templates), [](const RouteMatch&) -> QWidget* {
            return new GraphTestPage(QStringLiteral("home"));
        });
        // The builder calls dependencies() each time a graph page is built, so reopening the
        // screen gives it new cubits. It captures this, so the router must not outlive the
        // fixture; the destructor resets it explicitly.
        routes.pageBuilders.insert(QLatin1String(RouteNames::graph), [this](const RouteMatch& match) -> QWidget* {
            // The extra data is dereferenced without a check, so a graph route must be pushed with
            // a GraphRouteData as its extra, as open() does.
            return new GraphListNavigator(dependencies(*match.extraAs<GraphRouteData>()));
        });
        router = std::make_unique<AppRouter>(routes);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // Without margins the navigator fills the window, so positions measured in a page follow
        // directly from the window's size.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->navigator());
        router->start();
        window->resize(size);
        window->show();
        settle();
    }

    // Opens the project screen of the tree (the route's name given) and lets its load finish unless the
    // repository holds it.
    GraphListNavigator* open(const QList<Node>& tree, const QString& routeName = QStringLiteral("Route name"),
                             QSize size = QSize(1000, 720)) {
        // The tree must be in the repository before the push, because the screen loads its nodes
        // when it opens.
        stack.repository->nodes = tree;
        // Only the first opening creates the router and the window, so a size given to a later
        // call has no effect.
        if (!router) {
            startRouter(size);
        }
        // The route data travels in two forms: as a path, which becomes the location, and as a
        // typed extra, from which the page builder reads it.
        router->push(GraphRouteData{kGraphProject, routeName}.path(),
                     std::any(GraphRouteData{kGraphProject, routeName}));
        settle();
        return screen();
    }

    // Null before the router is started, and also while another kind of page is on top, such as
    // node details pushed over the project screen.
    GraphListNavigator* screen() const {
        return router ? qobject_cast<GraphListNavigator*>(router->navigator()->topPage()) : nullptr;
    }

    // Everything due within one virtual second runs in this call. A test that wants to look inside
    // a shorter pause has to advance the scheduler itself.
    void settle() {
        drainEventLoop();
        scheduler->advance(std::chrono::seconds(1));
        drainEventLoop();
    }

    // Looks through the whole window and needs startRouter() to have run, as there is no window
    // before it.
    template <typename T = QWidget>
    T* find(const QString& objectName) const {
        return window->findChild<T*>(objectName);
    }

    // The input sheet that is open and not on its way out, or null.
    InputBottomSheet* openSheet() const {
        // A sheet that has begun to close can still be among the window's children, so each one's
        // frame is asked and the closing ones are passed over.
        for (InputBottomSheet* sheet : window->findChildren<InputBottomSheet*>()) {
            BottomSheet* frame = BottomSheet::of(sheet);
            if (frame != nullptr && !frame->isClosing()) {
                return sheet;
            }
        }
        return nullptr;
    }

    static QMenu* openMenu() { return test::openMenu(); }

    static QStringList menuTexts(QMenu* menu) { return test::menuTexts(menu); }

    void choose(QMenu* menu, const QString& text) {
        // A missing entry is recorded as a failure and the test goes on, so the message names the
        // text that was looked for.
        if (!test::triggerMenuEntry(menu, text)) {
            ADD_FAILURE() << "no menu entry " << text.toStdString();
            return;
        }
        settle();
    }

    // The project screen in the list view, at the given node (none: the top of the tree).
    void openList(const QList<Node>& tree, const QString& activeNodeId = QString(), QSize size = QSize(1000, 720)) {
        open(tree, QStringLiteral("Route name"), size);
        // The screen opens in the graph view, so one switch leads to the list. It settles before a
        // node is activated, so that the list is there to follow the change.
        screen()->navigationService()->switchView();
        settle();
        if (!activeNodeId.isEmpty()) {
            activate(activeNodeId);
        }
    }

    void activate(const QString& nodeId) {
        screen()->navigationService()->activateNode(nodeId);
        settle();
    }

    NodeListWidget* list() const {
        // The content has a list screen only in the list view; otherwise the result is null, so
        // callers need openList() or a switch first.
        ListScreen* listScreen = screen()->body()->content()->listScreen();
        return listScreen != nullptr ? listScreen->nodeList() : nullptr;
    }

    // The lookup is dereferenced at once, so the id must be among the loaded nodes. The node is
    // returned as a copy and does not change with later states.
    Node node(const QString& id) const { return *lastGraphCubit->state().nodes().value(id); }

    // The node menu of a row, opened with its more button.
    QMenu* openNodeMenu(const QString& nodeId) {
        ListNodeTileWidget* tile = list()->tileFor(nodeId);
        if (tile == nullptr) {
            ADD_FAILURE() << "no row " << nodeId.toStdString();
            return nullptr;
        }
        // The press alone opens the menu, and no release is sent. settle() gives the menu time to
        // appear before openMenu() looks for it.
        QTest::mousePress(tile->rightSection()->moreButton(), Qt::LeftButton);
        settle();
        return openMenu();
    }

    void closeMenus() {
        // Closing one menu may leave another open, so the loop asks again until none is found.
        while (QMenu* menu = openMenu()) {
            menu->close();
            settle();
        }
        test::flushDeletes();
    }

    AnimatedToast* toast() const { return controller->current(); }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<AppToastController> controller;
    GraphStack stack;
    std::shared_ptr<UserCubit> user = makeUserCubit();
    std::shared_ptr<FakeTemplateRepository> templates = std::make_shared<FakeTemplateRepository>();
    std::shared_ptr<TemplateCubit> templateCubit;
    std::shared_ptr<CreateTemplateCubit> createTemplateCubit;
    // The application's one clipboard, shared by every opening of the screen.
    std::shared_ptr<ClipboardService> clipboard = std::make_shared<ClipboardService>();
    std::shared_ptr<AppContextCubit> appContext = std::make_shared<AppContextCubit>();
    // Has to stay above featureFlags, whose initialiser reads it: members are initialised in the
    // order of their declaration.
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<FeatureFlagServiceImpl> featureFlags = std::make_shared<FeatureFlagServiceImpl>(preferences);
    // Makes the sync status card of each opening; none by default.
    std::shared_ptr<ProjectSyncStatusCardFactory> syncStatusCards;
    // The node-details holders each opening of the screen is given; none by default.
    NodeDetailsHolders nodeDetailsHolders;
    // Filled by dependencies(), so these four are null until a graph page has been built, and each
    // further opening replaces them.
    std::shared_ptr<GraphCubit> lastGraphCubit;
    std::shared_ptr<GraphListNavigatorCubit> lastNavigatorCubit;
    std::shared_ptr<CreateNodeCubit> lastCreateNodeCubit;
    std::shared_ptr<GraphViewController> lastViewController;
    // Measures the graph's node texts; null: the fonts' own metrics.
    std::shared_ptr<const TextMeasurer> textMeasurer;
    // Null until startRouter() has run, which is how open() knows whether it still has to start
    // it.
    std::unique_ptr<AppRouter> router;
    std::unique_ptr<QWidget> window;
};

} // namespace tovrin::test
