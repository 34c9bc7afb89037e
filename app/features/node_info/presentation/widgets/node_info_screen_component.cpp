/*
 * Joins a node's data holders with the widgets that show them. The constructor makes the
 * info-actions service and its interactors, starts the loads, builds the bars and pages from one
 * initial tab, and listens for syncs last. The performance and events tabs reach back to the
 * screen through guarded callbacks, for the user id and, in the performance tab, for opening a
 * timeline. Later reloads started here come from a sync or from a timeline that returned true. The
 * destructor closes the holders in a fixed order, so a new holder needs its place there too.
 */
#include "features/node_info/presentation/widgets/node_info_screen_component.h"

#include "core/domain/services/sync/sync_applied_changes_source.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/performance_timeline_route_data.h"
#include "core/presentation/routing/app_router.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"
#include "features/node_info/presentation/state/events_cubit.h"
#include "features/node_info/presentation/state/general_data_cubit.h"
#include "features/node_info/presentation/state/image_selection_cubit.h"
#include "features/node_info/presentation/state/info_actions_service.h"
#include "features/node_info/presentation/state/maintenance_data_cubit.h"
#include "features/node_info/presentation/state/media_data_cubit.h"
#include "features/node_info/presentation/state/node_info_sync_reactivity_coordinator.h"
#include "features/node_info/presentation/state/node_info_tab_cubit.h"
#include "features/node_info/presentation/state/node_info_tabs.h"
#include "features/node_info/presentation/state/performance_data_cubit.h"
#include "features/node_info/presentation/state/performance_edit_cubit.h"
#include "features/node_info/presentation/state/remarks_cubit.h"
#include "features/node_info/presentation/widgets/events_tab_widget.h"
#include "features/node_info/presentation/widgets/info_actions_interactor.h"
#include "features/node_info/presentation/widgets/media_data_interactor.h"
#include "features/node_info/presentation/widgets/media_image_picker_interactor.h"
#include "features/node_info/presentation/widgets/nameplate_tab_widget.h"
#include "features/node_info/presentation/widgets/node_info_app_bar_widget.h"
#include "features/node_info/presentation/widgets/node_info_page_view.h"
#include "features/node_info/presentation/widgets/node_info_semantics_ids.h"
#include "features/node_info/presentation/widgets/node_info_tab_bar_widget.h"
#include "features/node_info/presentation/widgets/node_info_tab_page_sync.h"
#include "features/node_info/presentation/widgets/performance_tab_widget.h"
#include "features/user/presentation/state/user_cubit.h"

#include <QVBoxLayout>

#include <any>

namespace tovrin {

namespace {

// A page whose holder was not given stays empty.
QWidget* emptyNodeInfoPage(NodeInfoTab tab) {
    // Made without a parent; addPage makes the page view its parent.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("nodeInfoPage_") + toString(tab));
    return page;
}

} // namespace

NodeInfoScreenComponent::Dependencies
NodeInfoScreenComponent::Dependencies::fromRegistry(ServiceLocator& locator, const NodeInfoRouteData& route) {
    Dependencies dependencies{.route = route};
    // In this order: the nameplate side (with the shared user), then the performance and events holders.
    dependencies.generalDataCubit = locator.get<GeneralDataCubit>();
    dependencies.maintenanceDataCubit = locator.get<MaintenanceDataCubit>();
    dependencies.remarksCubit = locator.get<RemarksCubit>();
    dependencies.userCubit = locator.get<UserCubit>();
    dependencies.mediaDataCubit = locator.get<MediaDataCubit>();
    dependencies.imagePickerCubit = locator.get<ImagePickerCubit>();
    dependencies.imageSelectionCubit = locator.get<ImageSelectionCubit>();
    dependencies.searchCubit = locator.get<SearchCubit>();
    dependencies.performanceDataCubit = locator.get<PerformanceDataCubit>();
    dependencies.eventsCubit = locator.get<EventsCubit>();
    // The sync source and the scheduler are optional, so the registry is asked first whether it
    // has them. An unregistered one stays null: without a source startSyncReactivity() returns at
    // once, and a null scheduler is passed on as it is.
    if (locator.isRegistered<SyncAppliedChangesSource>()) {
        dependencies.syncAppliedChanges = locator.get<SyncAppliedChangesSource>();
    }
    if (locator.isRegistered<Scheduler>()) {
        dependencies.scheduler = locator.get<Scheduler>();
    }
    return dependencies;
}

NodeInfoScreenComponent::NodeInfoScreenComponent(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)) {
    // Refers to the member, because the parameter has been moved from by now.
    const NodeInfoRouteData& route = m_dependencies.route;

    // The nameplate side loads its holders one after another; the screen does not wait for it.
    m_infoActionsService = std::make_shared<InfoActionsService>(
        m_dependencies.generalDataCubit, m_dependencies.maintenanceDataCubit, m_dependencies.remarksCubit,
        m_dependencies.mediaDataCubit, m_dependencies.imagePickerCubit, m_dependencies.imageSelectionCubit,
        m_dependencies.searchCubit, m_dependencies.userCubit, route.node);
    detach(m_infoActionsService->init(), QStringLiteral("NodeInfoScreen.infoActions.init"));
    // The three interactors share one service. The media data interactor also takes the image
    // picker one, so that one is made first.
    m_infoActionsInteractor = std::make_shared<InfoActionsInteractor>(m_infoActionsService, route.isCut);
    m_mediaImagePickerInteractor = std::make_shared<MediaImagePickerInteractor>(m_infoActionsService);
    m_mediaDataInteractor = std::make_shared<MediaDataInteractor>(m_infoActionsService, m_mediaImagePickerInteractor);

    const NodeInfoTab initialTab = NodeInfoTabs::resolveInitial(route.initialTab);
    // The tab holder, the tab bar and the page view all start from initialTab, so they agree
    // before NodeInfoTabPageSync connects them.
    m_tabCubit = std::make_shared<NodeInfoTabCubit>(initialTab);
    // The performance tab's own input state lives as long as the screen.
    m_performanceEditCubit = std::make_shared<PerformanceEditCubit>();
    // Neither this load nor the events load is awaited, so the tabs built below may be created on
    // holders that are still loading. Both holders are optional.
    if (m_dependencies.performanceDataCubit) {
        detach(m_dependencies.performanceDataCubit->loadData(route.node.id().value()),
               QStringLiteral("NodeInfoScreen.performance.loadData"));
    }
    if (m_dependencies.eventsCubit) {
        detach(m_dependencies.eventsCubit->loadData(route.node.id().value()),
               QStringLiteral("NodeInfoScreen.events.loadData"));
    }

    m_appBar = new NodeInfoAppBarWidget(route.node, this);
    m_tabBar = new NodeInfoTabBarWidget(initialTab, this);
    m_tabBar->setObjectName(QLatin1String(NodeInfoSemanticsIds::kTabBar));
    m_pageView = new NodeInfoPageView(NodeInfoTabs::indexOf(initialTab), m_dependencies.scheduler, this);
    m_pageView->setObjectName(QLatin1String(NodeInfoSemanticsIds::kPageView));
    // The pages get their indexes in the order of kAll, while page() and the initial page use
    // NodeInfoTabs::indexOf. The two orders have to agree, or a tab would open another tab's page.
    for (const NodeInfoTab tab : NodeInfoTabs::kAll) {
        switch (tab) {
        case NodeInfoTab::nameplate:
            m_pageView->addPage(buildNameplatePage());
            break;
        case NodeInfoTab::performance:
            // A missing holder still yields a page, so the pages after it keep their indexes.
            m_pageView->addPage(m_dependencies.performanceDataCubit ? buildPerformancePage() : emptyNodeInfoPage(tab));
            break;
        case NodeInfoTab::events:
            m_pageView->addPage(m_dependencies.eventsCubit ? buildEventsPage() : emptyNodeInfoPage(tab));
            break;
        }
    }
    new NodeInfoTabPageSync(m_tabCubit.get(), m_pageView, m_tabBar);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(m_tabBar);
    // The page view is the only item with a stretch, so it takes the height the two bars leave.
    column->addWidget(m_pageView, 1);

    // Comes last, when the holders and the pages that a sync can reload are in place.
    startSyncReactivity();
}

NodeInfoScreenComponent::~NodeInfoScreenComponent() {
    // Closing, in this order: the sync listener, the pages (with the tabs that read the holders), the
    // performance, events and tab holders, then the nameplate side with all it was given but the user.
    if (m_syncReactivity) {
        // Stopped first, so that no sync asks for a reload while the holders are being closed.
        m_syncReactivity->stop();
    }
    // Left to the QWidget destructor, the pages would go only after the holders were closed and
    // the members destroyed. Deleting them here takes the tabs away while their holders are still
    // open. If the page view is already gone, the QPointer is null and the delete does nothing.
    delete m_pageView.data();
    if (m_dependencies.performanceDataCubit) {
        m_dependencies.performanceDataCubit->close();
    }
    if (m_dependencies.eventsCubit) {
        m_dependencies.eventsCubit->close();
    }
    // No null test is needed from here on: the constructor makes these three itself, also when the
    // performance or events holder was not given.
    m_performanceEditCubit->close();
    m_tabCubit->close();
    m_infoActionsService->close();
}

QWidget* NodeInfoScreenComponent::buildNameplatePage() {
    // addPage makes the page view the parent of the tab, so the tab goes with it. The member is a
    // QPointer and turns null then.
    m_nameplateTab = new NameplateTabWidget(m_infoActionsService, m_infoActionsInteractor, m_mediaDataInteractor,
                                            m_dependencies.route.isCut, focusEntityIdFor(NodeInfoTab::nameplate),
                                            nullptr, m_dependencies.scheduler);
    return m_nameplateTab;
}

QWidget* NodeInfoScreenComponent::buildPerformancePage() {
    // The callbacks are handed to the tab and may be called when this screen is gone. The guard
    // then makes opening a timeline do nothing and the user id come back empty.
    const QPointer<NodeInfoScreenComponent> guard(this);
    auto openTimeline = [guard](const QString& parameterId, const QString& parameterName) {
        if (guard) {
            detach(guard->openPerformanceTimeline(parameterId, parameterName),
                   QStringLiteral("NodeInfoScreen.openPerformanceTimeline"));
        }
    };
    auto userId = [guard]() -> std::optional<QString> { return guard ? guard->currentUserId() : std::nullopt; };
    m_performanceTab = new PerformanceTabWidget(
        m_dependencies.performanceDataCubit, m_performanceEditCubit, std::move(openTimeline), std::move(userId),
        m_dependencies.route.isCut, focusEntityIdFor(NodeInfoTab::performance), nullptr, m_dependencies.scheduler);
    return m_performanceTab;
}

QWidget* NodeInfoScreenComponent::buildEventsPage() {
    const QPointer<NodeInfoScreenComponent> guard(this);
    // Asks at each call instead of storing the id, so a user loaded after the tab was built is
    // still found.
    auto userId = [guard]() -> std::optional<QString> { return guard ? guard->currentUserId() : std::nullopt; };
    EventsTabWidget::Dependencies tab;
    tab.eventsCubit = m_dependencies.eventsCubit;
    // The same picker holder the info-actions service was given, so the events tab and the
    // nameplate side share its state.
    tab.imagePickerCubit = m_dependencies.imagePickerCubit;
    tab.scheduler = m_dependencies.scheduler;
    m_eventsTab = new EventsTabWidget(std::move(tab), std::move(userId), m_dependencies.route.node.id().value(),
                                      m_dependencies.route.isCut, focusEntityIdFor(NodeInfoTab::events),
                                      highlightQueryFor(NodeInfoTab::events));
    return m_eventsTab;
}

// The screen may be destroyed while the timeline is open. The parameters are therefore taken by
// value, and what is needed after the wait is copied into locals first: the performance holder,
// which the shared pointer keeps alive, and the node id. After the co_await no member is read.
QCoro::Task<void> NodeInfoScreenComponent::openPerformanceTimeline(QString parameterId, QString parameterName) {
    const QPointer<NodeInfoScreenComponent> guard(this);
    AppRouter* router = AppRouter::of(this);
    const PerformanceTimelineRouteData timeline{m_dependencies.route.node.id().value(), parameterId, parameterName,
                                                m_dependencies.route.isCut};
    // Without a router the request is logged and dropped; nothing is reloaded.
    if (router == nullptr) {
        AppLogger::tag(QStringLiteral("NodeInfoScreen"))
            ->w(QStringLiteral("No router to push with"), Json{{"path", timeline.path()}});
        co_return;
    }
    const std::shared_ptr<PerformanceDataCubit> performance = m_dependencies.performanceDataCubit;
    const QString nodeId = timeline.nodeId;
    auto pushed = router->pushForResult(timeline.path(), std::any(timeline));
    const std::optional<QVariant> result = co_await std::move(pushed);
    // Only a timeline that changed something comes back with true.
    if (guard.isNull() || !result || result->typeId() != QMetaType::Bool || !result->toBool() ||
        performance->isClosed()) {
        co_return;
    }
    auto reload = performance->loadData(nodeId);
    co_await std::move(reload);
}

// Builds one reload function for each tab that has a holder and gives them to the coordinator
// together with the project id of the node. The functions capture the holders and the node id, not
// this, so they do not depend on the screen being alive.
void NodeInfoScreenComponent::startSyncReactivity() {
    if (!m_dependencies.syncAppliedChanges) {
        return;
    }
    NodeInfoSyncReactivityCoordinator::Reloads reloads;
    const std::shared_ptr<GeneralDataCubit> generalData = m_dependencies.generalDataCubit;
    const QString nodeId = m_dependencies.route.node.id().value();
    // Set without a null test, unlike the two below, so a sync source has to come with a
    // generalDataCubit.
    reloads.nameplateReload = [generalData, nodeId]() -> QCoro::Task<void> {
        if (generalData->isClosed()) {
            // A closed holder must not be loaded, but the caller still expects a task, so it gets
            // one that ends at once.
            return []() -> QCoro::Task<void> { co_return; }();
        }
        return generalData->loadData(nodeId);
    };
    const std::shared_ptr<PerformanceDataCubit> performance = m_dependencies.performanceDataCubit;
    // Without a holder the reload stays unset, matching the empty page of that tab.
    if (performance) {
        reloads.performanceReload = [performance, nodeId]() -> QCoro::Task<void> {
            if (performance->isClosed()) {
                return []() -> QCoro::Task<void> { co_return; }();
            }
            return performance->loadData(nodeId);
        };
    }
    const std::shared_ptr<EventsCubit> events = m_dependencies.eventsCubit;
    if (events) {
        reloads.eventsRefresh = [events]() -> QCoro::Task<void> {
            if (events->isClosed()) {
                return []() -> QCoro::Task<void> { co_return; }();
            }
            return events->refreshData();
        };
    }
    // The coordinator is given a reference to the source. m_dependencies keeps the source alive,
    // and as it is declared before m_syncReactivity it is destroyed after it.
    m_syncReactivity = std::make_unique<NodeInfoSyncReactivityCoordinator>(
        *m_dependencies.syncAppliedChanges, m_dependencies.route.node.projectId(), std::move(reloads));
}

// This getter and the three below are defined here because the header only declares the widget
// classes, and QPointer::data() needs the full type.
NodeInfoPageView* NodeInfoScreenComponent::pageView() const {
    return m_pageView.data();
}

NameplateTabWidget* NodeInfoScreenComponent::nameplateTab() const {
    return m_nameplateTab.data();
}

PerformanceTabWidget* NodeInfoScreenComponent::performanceTab() const {
    return m_performanceTab.data();
}

EventsTabWidget* NodeInfoScreenComponent::eventsTab() const {
    return m_eventsTab.data();
}

QWidget* NodeInfoScreenComponent::page(NodeInfoTab tab) const {
    // Null when the page view is gone, and also for an index outside the list, because
    // QList::value then returns a default pointer.
    return m_pageView ? m_pageView->page(NodeInfoTabs::indexOf(tab)) : nullptr;
}

// Depends on the tab named in the route, not on the tab now shown, so the answer stays the same
// when the user switches tabs.
std::optional<QString> NodeInfoScreenComponent::focusEntityIdFor(NodeInfoTab tab) const {
    return NodeInfoTabs::handOffFor(tab, m_dependencies.route.initialTab, m_dependencies.route.focusEntityId);
}

std::optional<QString> NodeInfoScreenComponent::highlightQueryFor(NodeInfoTab tab) const {
    // Only the events tab highlights the search text.
    if (tab != NodeInfoTab::events) {
        return std::nullopt;
    }
    // The same rule as for the focus id, applied to the search text. The two are passed on
    // separately, so a route can carry one without the other.
    return NodeInfoTabs::handOffFor(tab, m_dependencies.route.initialTab, m_dependencies.route.highlightQuery);
}

// The service is made in the constructor before any tab, so the callbacks given to the tabs can
// rely on it.
std::optional<QString> NodeInfoScreenComponent::currentUserId() const {
    return m_infoActionsService->userId();
}

} // namespace tovrin
