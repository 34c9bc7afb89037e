#pragma once

#include "core/domain/entities/node.h"
#include "core/domain/entities/node_info_tab.h"
#include "core/presentation/widgets/gestures/tap_down_details.h"
#include "core/util/scheduler.h"
#include "features/graph/presentation/widgets/graph_node_dialog_actions.h"

#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QDialog;
class QMenu;
class QPoint;
class QWidget;

namespace tovrin {

class BottomSheet;
class ClipboardService;
class GraphNavigationService;
class GraphNodeOperationsService;
class GraphContentKey;
class GraphStateService;
class GraphViewController;
class NodeViewKey;
struct SearchItem;

// Every action the user takes on the nodes of one project screen: the node menu with cut, copy and
// paste through the node clipboard, adding children, opening node details and the breadcrumbs'
// overflow menu, the pause of the search-as-you-type and the way to a search hit. It starts the
// operations without waiting; their results reach the screen through the state holders, a paste's
// outcome through its toasts. The screen builds one and keeps it for its life, together with the graph
// view's controller, which it disposes of when the screen closes. Copies share the search pause.
class GraphActionsInteractor {
public:
    // How long the typing must rest before the search runs.
    static constexpr std::chrono::milliseconds kSearchDelay{500};

    // Without a clipboard nothing can be cut, copied or pasted; without a view controller the graph
    // view neither zooms nor glides; without a scheduler Qt's timers time the search pause.
    GraphActionsInteractor(std::shared_ptr<GraphNavigationService> navigationService,
                           std::shared_ptr<GraphStateService> stateService,
                           std::shared_ptr<GraphNodeOperationsService> nodeOperations,
                           std::shared_ptr<GraphViewController> viewController,
                           std::shared_ptr<ClipboardService> clipboard, std::shared_ptr<Scheduler> scheduler = nullptr);

    // The node menu at the press.
    QMenu* showNodeOptions(QWidget* context, const TapDownDetails& details, const Node& node) const;
    // The node goes into the clipboard as a cut (with its subtree) under its parent in the loaded tree.
    void onNodeCut(QWidget* context, const Node& node) const;
    // A node with children asks first whether its subtree goes with it; one without is copied at once.
    void onNodeCopy(QWidget* context, const Node& node) const;
    // Pastes the clipboard's node under the target: a copy whose source is gone becomes a new node of
    // its name and type; a cut onto its own parent is refused and dropped; a copy onto its own parent
    // asks for a duplicate; anything else is moved or copied there. A cut leaves the clipboard whatever
    // the outcome; a copy stays for further pastes.
    void onNodePaste(QWidget* context, const Node& target) const;
    // Whether the node is the cut node or lies below it in the loaded tree.
    bool isInCutSubtree(const QString& nodeId) const;
    // Adding a child: a system under the main node; a choice of subsystem and item under a system or a
    // subsystem, of item and part under an item; nothing under a part.
    void createNode(QWidget* context, const Node& parentNode) const;
    BottomSheet* openCreateBottomSheet(QWidget* context, NodeType nodeType, const Node& parentNode) const;
    // Node details of a loaded node; nothing for an id that is not in the tree.
    void openNodeInfo(QWidget* context, const QString& nodeId, std::optional<QString> focusEntityId = std::nullopt,
                      std::optional<QString> highlightQuery = std::nullopt,
                      std::optional<NodeInfoTab> initialTab = std::nullopt) const;
    // Shows the top of the tree, then the node's details.
    void activateAndOpenNodeInfo(QWidget* context, const QString& nodeId) const;
    // The collapsed crumbs at the press.
    QDialog* showBreadcrumbOptions(QWidget* context, const TapDownDetails& details, const QList<QWidget*>& tiles) const;

    // The graph screen's tick source drives the controller's zoom animation.
    void initZoomAnimation(std::shared_ptr<Scheduler> tickSource) const;
    // One zoom step at the press: the controller takes the content key and the size of the viewer it
    // zooms (the graph's own area, so the tapped point lands in its middle), then steps at the press's
    // global position.
    void zoomAt(QWidget* context, const TapDownDetails& details, std::shared_ptr<GraphContentKey> viewKey) const;
    // Glides the graph view to the centre of the node bearing the key; nothing when the view cannot
    // locate it.
    void animateToNode(const NodeViewKey& key) const;
    // Each call drops the search still waiting and starts the pause again; when it ends, the project is
    // searched for the query of the last call. A pause that ends after the screen closed searches
    // nothing (the state service is closed by then).
    void debounceSearch(const QString& query) const;
    // Drops the search still waiting, if any.
    void cancelPendingSearch() const;
    bool hasPendingSearch() const;
    // Goes to a search hit: glides the graph view to its node when the view shows it, makes the node
    // the active one, then opens the node's details at the hit's page, focused on the hit (node hits
    // open none; an event hit also highlights the loaded query).
    void onSearchItemTap(QWidget* context, const SearchItem& item) const;
    // The screen closes: the graph view's controller is disposed of.
    void close() const;

    const GraphNodeDialogActions& dialogActions() const { return m_dialogActions; }
    const std::shared_ptr<GraphNavigationService>& navigationService() const { return m_navigationService; }
    const std::shared_ptr<GraphStateService>& stateService() const { return m_stateService; }
    const std::shared_ptr<GraphNodeOperationsService>& nodeOperations() const { return m_nodeOperations; }
    const std::shared_ptr<ClipboardService>& clipboard() const { return m_clipboard; }
    const std::shared_ptr<GraphViewController>& viewController() const { return m_viewController; }

private:
    void performCopy(QWidget* context, const Node& node, bool includeChildren) const;

    std::shared_ptr<GraphNavigationService> m_navigationService;
    std::shared_ptr<GraphStateService> m_stateService;
    std::shared_ptr<GraphNodeOperationsService> m_nodeOperations;
    std::shared_ptr<GraphViewController> m_viewController;
    std::shared_ptr<ClipboardService> m_clipboard;
    GraphNodeDialogActions m_dialogActions;
    std::shared_ptr<Scheduler> m_scheduler;
    // The search waiting for the typing to rest; shared by the copies, ended with the last of them.
    struct PendingSearch {
        Timer timer;
    };
    std::shared_ptr<PendingSearch> m_pendingSearch = std::make_shared<PendingSearch>();
};

} // namespace tovrin
