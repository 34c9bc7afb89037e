#pragma once

#include "core/util/scheduler.h"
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
class ListHeaderWidget;
class TextMeasurer;

// The project screen's scaffold: the app bar, then in the list mode the header with the breadcrumbs,
// the content and the bottom bar. The scaffold is built again when the view mode changes kind; a new
// tree state renews the title, the header and the list on the next turn of the event loop, so that a
// tap that changed the state has finished before its widget goes. The graph view is kept and shown
// the new state, so its fit memory and the user's pan and zoom stay.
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
        // The close button of the app bar.
        std::function<void()> onClose;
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

    Dependencies m_dependencies;
    GraphViewState m_state;
    bool m_listMode = false;
    bool m_refreshPending = false;
    QVBoxLayout* m_layout = nullptr;
    GraphListAppBar* m_appBar = nullptr;
    ListHeaderWidget* m_header = nullptr;
    GraphListContentWidget* m_content = nullptr;
    GraphBottomBarWidget* m_bottomBar = nullptr;
};

} // namespace tovrin
