/*
 * Assembles the project screen: it takes its cubits from a registry or from the caller, builds the
 * navigation, node and state services with the interactor over them, and nests the widgets that
 * show the result. The services share one graph cubit with the widgets, so the load started here
 * reaches both. Search focus travels from the focus node through a delayed timer to the focused
 * flag, while a tapped hit goes to the interactor and then resets the search. The constructor sets
 * the current project; the destructor closes holders and services, then clears it.
 */
#include "features/graph/presentation/widgets/graph_list_navigator.h"

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/widgets/project_sync_status_card_factory.h"
#include "core/shared/app_context/app_context_cubit.h"
#include "core/util/detach.h"
#include "core/util/wall_clock.h"
#include "features/graph/presentation/state/clipboard_service.h"
#include "features/graph/presentation/state/create_node_cubit.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/graph_list_navigator_cubit.h"
#include "features/graph/presentation/state/graph_navigation_service.h"
#include "features/graph/presentation/state/graph_node_operations_service.h"
#include "features/graph/presentation/state/graph_search_focus_node.h"
#include "features/graph/presentation/state/graph_search_focused_flag.h"
#include "features/graph/presentation/state/graph_search_text_holder.h"
#include "features/graph/presentation/state/graph_state_service.h"
#include "features/graph/presentation/state/graph_view_controller.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/graph/presentation/widgets/graph_actions_interactor.h"
#include "features/graph/presentation/widgets/graph_consumer_component.h"
#include "features/graph/presentation/widgets/graph_list_body_component.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/navigator_body.h"
#include "features/template/presentation/state/create_template_cubit.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/user/presentation/state/user_cubit.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin {

// The first nine holders are fetched without asking whether they are registered. The others are
// optional and stay empty if absent; for a missing scheduler or view controller the constructor
// then makes its own.
GraphListNavigator::Dependencies GraphListNavigator::Dependencies::fromRegistry(ServiceLocator& locator,
                                                                                const GraphRouteData& route) {
    Dependencies dependencies;
    dependencies.route = route;
    dependencies.appContextCubit = locator.get<AppContextCubit>();
    dependencies.graphListNavigatorCubit = locator.get<GraphListNavigatorCubit>();
    dependencies.graphCubit = locator.get<GraphCubit>();
    dependencies.createNodeCubit = locator.get<CreateNodeCubit>();
    dependencies.searchCubit = locator.get<SearchCubit>();
    dependencies.userCubit = locator.get<UserCubit>();
    dependencies.idGenerator = locator.get<IdGenerator>();
    dependencies.templateCubit = locator.get<TemplateCubit>();
    dependencies.createTemplateCubit = locator.get<CreateTemplateCubit>();
    if (locator.isRegistered<ClipboardService>()) {
        dependencies.clipboard = locator.get<ClipboardService>();
    }
    // Fresh holders for this screen from the node-details module's factory; the screen closes them.
    if (locator.isRegistered<NodeDetailsHolders>()) {
        dependencies.nodeDetailsHolders = *locator.get<NodeDetailsHolders>();
    }
    if (locator.isRegistered<FeatureFlagService>()) {
        dependencies.featureFlags = locator.get<FeatureFlagService>();
    }
    if (locator.isRegistered<Scheduler>()) {
        dependencies.scheduler = locator.get<Scheduler>();
    }
    if (locator.isRegistered<ProjectSyncStatusCardFactory>()) {
        dependencies.syncStatusCards = locator.get<ProjectSyncStatusCardFactory>();
    }
    // Three steps decide the controller: a registered one wins, then a new one on the registered
    // clock, and with neither the field stays null until the constructor makes one on the system
    // clock.
    if (locator.isRegistered<GraphViewController>()) {
        dependencies.graphViewController = locator.get<GraphViewController>();
    } else if (locator.isRegistered<WallClock>()) {
        dependencies.graphViewController = std::make_shared<GraphViewController>(locator.get<WallClock>());
    }
    return dependencies;
}

GraphListNavigator::GraphListNavigator(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)),
      m_searchFocusNode(std::make_shared<GraphSearchFocusNode>()),
      m_searchFocusedFlag(std::make_shared<GraphSearchFocusedFlag>()),
      m_searchTextHolder(std::make_shared<GraphSearchTextHolder>()) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kScreen));
    // Has to come before the interactor and the body are built, as both are handed this pointer.
    if (!m_dependencies.scheduler) {
        m_dependencies.scheduler = std::make_shared<QtScheduler>();
    }
    setAccessibleName(m_dependencies.route.projectName);
    // Refers into m_dependencies, so the route must not be replaced while this is in use; the
    // reload callback below captures its own copy of the text.
    const QString& projectId = m_dependencies.route.projectId;

    // Opening, in this order: the current project, the tree's first load, the services.
    m_dependencies.appContextCubit->setCurrentProject(projectId);
    // An entry taken in another project does not follow into this one.
    if (m_dependencies.clipboard) {
        m_dependencies.clipboard->onProjectChanged(projectId);
    }
    // Not waited for, so the body may be built from a state without nodes; the consumer component
    // follows the later states.
    detach(m_dependencies.graphCubit->loadNodes(projectId), QStringLiteral("loadNodes"));
    m_navigationService =
        std::make_shared<GraphNavigationService>(m_dependencies.graphCubit, m_dependencies.graphListNavigatorCubit);
    // Without node-details holders a single-node duplicate copies the node alone.
    m_nodeOperationsService = std::make_shared<GraphNodeOperationsService>(
        m_dependencies.graphCubit, m_dependencies.createNodeCubit, m_dependencies.userCubit,
        m_dependencies.nodeDetailsHolders, m_dependencies.idGenerator, m_dependencies.templateCubit,
        m_dependencies.createTemplateCubit);
    m_stateService = std::make_shared<GraphStateService>(m_dependencies.graphCubit, m_dependencies.searchCubit);
    if (!m_dependencies.graphViewController) {
        m_dependencies.graphViewController = std::make_shared<GraphViewController>(std::make_shared<SystemWallClock>());
    }
    // Built after the three services because it takes their pointers as they are now; a service
    // created later would not reach it.
    m_interactor = std::make_shared<GraphActionsInteractor>(m_navigationService, m_stateService,
                                                            m_nodeOperationsService, m_dependencies.graphViewController,
                                                            m_dependencies.clipboard, m_dependencies.scheduler);
    m_searchFocusListener =
        connect(m_searchFocusNode.get(), &GraphSearchFocusNode::focusChanged, this, [this] { onSearchFocusChanged(); });

    NavigatorBody::Dependencies body;
    body.projectId = projectId;
    body.projectName = m_dependencies.route.projectName;
    body.graphListNavigatorCubit = m_dependencies.graphListNavigatorCubit;
    body.interactor = m_interactor;
    body.featureFlags = m_dependencies.featureFlags;
    body.scheduler = m_dependencies.scheduler;
    body.textMeasurer = m_dependencies.textMeasurer;
    body.syncStatusCards = m_dependencies.syncStatusCards;
    // A finished sync may have brought nodes.
    body.reloadNodes = [graphCubit = m_dependencies.graphCubit, projectId] {
        // The callback holds the cubit and the project id but not the screen, so it can still run
        // after the screen has gone; a closed cubit is then left alone.
        if (!graphCubit->isClosed()) {
            detach(graphCubit->loadNodes(projectId), QStringLiteral("loadNodes after sync"));
        }
    };
    body.onClose = [this] { Q_EMIT backRequested(); };
    body.searchCubit = m_dependencies.searchCubit;
    body.searchFocusNode = m_searchFocusNode;
    body.searchTextHolder = m_searchTextHolder;
    body.searchFocusedFlag = m_searchFocusedFlag;
    body.onSearchItemTap = [this](const SearchItem& item) { onSearchItemTap(item); };
    // A desktop window has no system bars over its bottom edge.
    body.bottomInset = 0;
    // Made without a parent: the consumer's layout adopts the body, and the consumer in turn goes
    // as child to the listener inside m_bodyComponent, whose parent is this widget.
    m_body = new NavigatorBody(std::move(body), m_dependencies.graphCubit->state());
    auto* consumer = new GraphConsumerComponent(m_dependencies.graphCubit, m_body);
    m_bodyComponent = new GraphListBodyComponent(projectId, m_dependencies.createNodeCubit, m_dependencies.graphCubit,
                                                 consumer, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_bodyComponent);
}

GraphListNavigator::~GraphListNavigator() {
    // Closing, in this order: the search field's listener and holders (a focus copy still to come is
    // dropped), the services with the holders they own, then the current project.
    QObject::disconnect(m_searchFocusListener);
    // The child widgets still exist here, because QWidget deletes them only after this body has
    // run. Whatever they do while being deleted meets disposed holders and closed services.
    m_searchFocusCopies.clear();
    m_searchFocusNode->dispose();
    m_searchFocusedFlag->dispose();
    m_searchTextHolder->dispose();
    m_navigationService->close();
    m_nodeOperationsService->close();
    m_stateService->close();
    m_interactor->close();
    m_dependencies.appContextCubit->clearCurrentProject();
}

void GraphListNavigator::onSearchFocusChanged() {
    // Drops the timers that have fired, so the list does not grow with each focus change; those
    // still waiting are kept.
    std::erase_if(m_searchFocusCopies, [](const Timer& copy) { return !copy.isActive(); });
    // Copied a moment later, so a tap on a hit lands while the panel is still there; not once the
    // screen has gone.
    QPointer<GraphListNavigator> mounted(this);
    // hasFocus is read when the timer fires, not when it is set: if focus leaves and returns
    // within kSearchFocusDelay, both copies write true and the flag does not drop in between.
    m_searchFocusCopies.push_back(m_dependencies.scheduler->singleShot(kSearchFocusDelay, [mounted] {
        if (mounted) {
            mounted->m_searchFocusedFlag->setValue(mounted->m_searchFocusNode->hasFocus());
        }
    }));
}

void GraphListNavigator::onSearchItemTap(const SearchItem& item) {
    QPointer<GraphListNavigator> guard(this);
    m_interactor->onSearchItemTap(this, item);
    // Acting on the hit may close this screen; the members below must not be touched then.
    if (!guard) {
        return;
    }
    // A search still waiting for the typing to rest would bring back hits for a text no longer there.
    m_interactor->cancelPendingSearch();
    m_searchTextHolder->clear();
    if (m_dependencies.searchCubit) {
        m_dependencies.searchCubit->clear();
    }
    unfocusSearch();
}

void GraphListNavigator::unfocusSearch() {
    if (!m_searchFocusNode->hasFocus()) {
        return;
    }
    // The keyboard goes on to the view that now shows the hit, not to nowhere.
    const QWidget* focus = QApplication::focusWidget();
    // Keyboard focus that already sits outside the search region is left where it is.
    if (focus != nullptr && m_searchFocusNode->isInRegion(focus)) {
        m_body->focusContent();
    }
    // Asked again because moving the keyboard to the content may already have taken focus from the
    // node.
    if (m_searchFocusNode->hasFocus()) {
        m_searchFocusNode->unfocus();
    }
}

// Tells the caller whether the back step was used up here. In the list it switches the view and
// returns true; otherwise, or with a closed cubit, it returns false and leaves the step to the
// caller. The closed test comes first, so state() is not read from a closed cubit.
bool GraphListNavigator::handleBack() {
    if (m_dependencies.graphListNavigatorCubit->isClosed() ||
        !m_dependencies.graphListNavigatorCubit->state().isList()) {
        return false;
    }
    m_navigationService->switchView();
    return true;
}

} // namespace tovrin
