#pragma once

#include "core/infrastructure/routing/graph_route_data.h"
#include "core/presentation/state/node_details_holders.h"
#include "core/util/scheduler.h"

#include <QMetaObject>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

namespace tovrin {

class AppContextCubit;
class CreateNodeCubit;
class CreateTemplateCubit;
class FeatureFlagService;
class GraphActionsInteractor;
class GraphCubit;
class GraphListBodyComponent;
class GraphListNavigatorCubit;
class ClipboardService;
class GraphNavigationService;
class GraphNodeOperationsService;
class GraphSearchFocusNode;
class GraphSearchFocusedFlag;
class GraphSearchTextHolder;
class GraphStateService;
class GraphViewController;
class IdGenerator;
class NavigatorBody;
class ProjectSyncStatusCardFactory;
class SearchCubit;
struct SearchItem;
class ServiceLocator;
class TemplateCubit;
class TextMeasurer;
class UserCubit;

// The project screen ("/graph/:projectId"): one project's equipment tree in the graph or the list
// view. It marks its project as the current project while it is open, starts loading the tree, owns
// the state holders and services its views share, and closes them when it goes. "Back" steps from
// the list view to the graph view before it leaves the screen. It keeps the search field's focus and
// text and the flag the panel of hits shows with, which follows the field's focus a moment later.
class GraphListNavigator final : public QWidget {
    Q_OBJECT
public:
    // How long after a focus change of the search field the panel's flag takes it over.
    static constexpr std::chrono::milliseconds kSearchFocusDelay{150};

    struct Dependencies {
        GraphRouteData route;
        std::shared_ptr<AppContextCubit> appContextCubit;
        // Made for this screen; the screen closes them.
        std::shared_ptr<GraphListNavigatorCubit> graphListNavigatorCubit;
        std::shared_ptr<GraphCubit> graphCubit;
        std::shared_ptr<CreateNodeCubit> createNodeCubit;
        std::shared_ptr<SearchCubit> searchCubit;
        // Shared with the rest of the application.
        std::shared_ptr<UserCubit> userCubit;
        std::shared_ptr<IdGenerator> idGenerator;
        std::shared_ptr<TemplateCubit> templateCubit;
        std::shared_ptr<CreateTemplateCubit> createTemplateCubit;
        // The application's node clipboard; without one nothing can be cut, copied or pasted.
        std::shared_ptr<ClipboardService> clipboard;
        std::shared_ptr<FeatureFlagService> featureFlags;
        // The node-details holders a single-node duplicate copies through; made for this screen, closed
        // with it. Without them a duplicate copies the node alone.
        NodeDetailsHolders nodeDetailsHolders;
        // Times the rows' and the nodes' long press, the search's pauses and the panel's fade, and drives
        // the graph's animations; the registry's (or Qt's) when not given.
        std::shared_ptr<Scheduler> scheduler;
        // Drives the graph view's transform; made for this screen, disposed of when it closes. A new one
        // on the system clock when not given.
        std::shared_ptr<GraphViewController> graphViewController;
        // Measures the nodes' texts for the graph's sizes; the fonts' own metrics when not given.
        std::shared_ptr<const TextMeasurer> textMeasurer;
        // Makes the sync status card shown above the content while sync is on; none: no card.
        std::shared_ptr<ProjectSyncStatusCardFactory> syncStatusCards;

        // The registry's shared services and new state holders from its factories.
        static Dependencies fromRegistry(ServiceLocator& locator, const GraphRouteData& route);
    };

    explicit GraphListNavigator(Dependencies dependencies, QWidget* parent = nullptr);
    ~GraphListNavigator() override;

    const QString& projectId() const { return m_dependencies.route.projectId; }
    NavigatorBody* body() const { return m_body; }
    GraphListBodyComponent* bodyComponent() const { return m_bodyComponent; }
    const std::shared_ptr<GraphActionsInteractor>& interactor() const { return m_interactor; }
    const std::shared_ptr<GraphNavigationService>& navigationService() const { return m_navigationService; }
    const std::shared_ptr<GraphSearchFocusNode>& searchFocusNode() const { return m_searchFocusNode; }
    const std::shared_ptr<GraphSearchTextHolder>& searchTextHolder() const { return m_searchTextHolder; }
    const std::shared_ptr<GraphSearchFocusedFlag>& searchFocusedFlag() const { return m_searchFocusedFlag; }

    // A hit picked in the panel: the way to it, then the field empties, the search clears and the
    // field lets the focus go.
    void onSearchItemTap(const SearchItem& item);

    // The user's "back": in the list view it switches to the graph view and answers true; in the graph
    // view it answers false and the screen is left.
    Q_INVOKABLE bool handleBack();

Q_SIGNALS:
    // The close button: the router takes the screen off.
    void backRequested();

private:
    void onSearchFocusChanged();
    void unfocusSearch();

    Dependencies m_dependencies;
    std::shared_ptr<GraphSearchFocusNode> m_searchFocusNode;
    std::shared_ptr<GraphSearchFocusedFlag> m_searchFocusedFlag;
    std::shared_ptr<GraphSearchTextHolder> m_searchTextHolder;
    QMetaObject::Connection m_searchFocusListener;
    // The focus copies still to come, one per focus change.
    std::vector<Timer> m_searchFocusCopies;
    std::shared_ptr<GraphNavigationService> m_navigationService;
    std::shared_ptr<GraphNodeOperationsService> m_nodeOperationsService;
    std::shared_ptr<GraphStateService> m_stateService;
    std::shared_ptr<GraphActionsInteractor> m_interactor;
    GraphListBodyComponent* m_bodyComponent = nullptr;
    NavigatorBody* m_body = nullptr;
};

} // namespace tovrin
