#pragma once

#include "core/util/scheduler.h"
#include "features/graph/domain/entities/search_item.h"
#include "features/graph/presentation/state/graph_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace tovrin {

class FeatureFlagService;
class GraphActionsInteractor;
class GraphBottomBarWidget;
class GraphListAppBar;
class GraphListContentWidget;
class GraphListNavigatorCubit;
class GraphSearchFocusNode;
class GraphSearchFocusedFlag;
class GraphSearchOverlayComponent;
class GraphSearchTextHolder;
class ListHeaderWidget;
class ProjectSyncStatusCardFactory;
class SearchCubit;
class TextMeasurer;

// The project screen's scaffold: the app bar, the sync status card (while sync is on; made once per
// screen), then in the list mode the header with the breadcrumbs, the content and the bottom bar with
// the search field; over them the panel of search hits. The scaffold is built again when the view mode
// changes kind (the panel and the card stay, and the field's text and focus live in the screen's
// holders; a focus inside the old scaffold goes to the new view toggle); a new tree state renews the
// title, the header and the list on the next turn of the event loop, so that a tap that changed the
// state has finished before its widget goes. The graph view is kept and shown the new state, so its fit
// memory and the user's pan and zoom stay.
class NavigatorBody final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        QString projectId;
        // The route's name: the title until the tree is loaded.
        QString projectName;
        std::shared_ptr<GraphListNavigatorCubit> graphListNavigatorCubit;
        std::shared_ptr<GraphActionsInteractor> interactor;
        // The devices button shows while the sync flag is on; without a service the flag's default.
        std::shared_ptr<FeatureFlagService> featureFlags;
        std::shared_ptr<Scheduler> scheduler;
        // Measures the graph's node texts; the fonts' own metrics when not given.
        std::shared_ptr<const TextMeasurer> textMeasurer;
        // Makes the sync status card above the content, shown while the sync flag is on; none: no card.
        std::shared_ptr<ProjectSyncStatusCardFactory> syncStatusCards;
        // Loads the tree again; the card calls it after every finished sync.
        std::function<void()> reloadNodes;
        // The close button of the app bar.
        std::function<void()> onClose;
        // The search: the holder whose hits the panel shows, the field's focus and text, the flag the
        // panel shows with, what a tap on a hit does and the room kept free at the bottom.
        std::shared_ptr<SearchCubit> searchCubit;
        std::shared_ptr<GraphSearchFocusNode> searchFocusNode;
        std::shared_ptr<GraphSearchTextHolder> searchTextHolder;
        std::shared_ptr<GraphSearchFocusedFlag> searchFocusedFlag;
        std::function<void(const SearchItem&)> onSearchItemTap;
        int bottomInset = 0;
    };

    NavigatorBody(Dependencies dependencies, const GraphViewState& state, QWidget* parent = nullptr);

    // The title for a tree state: the main node's name once the nodes are loaded ("" without a main
    // node), the route's name before and while loading and after a failure.
    static QString titleFor(const GraphState& state, const QString& routeProjectName);

    void setGraphState(const GraphViewState& state);
    const GraphViewState& graphState() const { return m_state; }
    bool isListMode() const { return m_listMode; }

    GraphListAppBar* appBar() const { return m_appBar; }
    // Null in the graph mode.
    ListHeaderWidget* listHeader() const { return m_header; }
    GraphListContentWidget* content() const { return m_content; }
    GraphBottomBarWidget* bottomBar() const { return m_bottomBar; }
    GraphSearchOverlayComponent* searchOverlay() const { return m_searchOverlay; }
    // The box above the content: the sync status card while sync is on, else empty.
    QWidget* syncStatusSlot() const { return m_syncStatusSlot; }
    // Takes the keyboard to what the screen shows: the graph view (on the node it stood on), or the
    // list's first row; the view toggle while there is nothing to show. Escape and Enter in the search
    // field end here, so the focus never rests where nobody sees it.
    void focusContent();

private:
    bool readListMode() const;
    bool isSyncEnabled() const;
    void buildScaffold();
    void scheduleRefresh();
    void refresh();
    void replaceHeaderAndContent();
    // New widgets join the end of the window's focus chain; the bottom bar's controls stay after them,
    // so Tab runs from the bar at the top through the content to the bar at the bottom.
    void keepBottomBarLastInTabOrder();
    // Made once per screen, so the card's holder lives as long as the screen.
    void buildSyncStatusSlot();

    Dependencies m_dependencies;
    GraphViewState m_state;
    bool m_listMode = false;
    bool m_refreshPending = false;
    QVBoxLayout* m_layout = nullptr;
    GraphListAppBar* m_appBar = nullptr;
    ListHeaderWidget* m_header = nullptr;
    GraphListContentWidget* m_content = nullptr;
    GraphBottomBarWidget* m_bottomBar = nullptr;
    GraphSearchOverlayComponent* m_searchOverlay = nullptr;
    QWidget* m_syncStatusSlot = nullptr;
};

} // namespace tovrin
