/*
 * Turns the user's gestures on nodes into calls on the navigation, clipboard, node operation and
 * view services, looking nodes up in the graph cubit's current state instead of keeping a tree of
 * its own. Cutting and copying only fill the clipboard; onNodePaste reads the entry and chooses
 * between creating, duplicating and moving, and the move's callbacks clear a cut and show the
 * toast. Services and the pending search are held by shared pointers, so menu and dialog callbacks
 * can carry a copy of the interactor and outlive the original. Once close() has disposed of the
 * controller, the zoom and glide calls do nothing.
 */
#include "features/graph/presentation/widgets/graph_actions_interactor.h"

#include "core/presentation/routing/navigation_extensions.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dropdown_opener.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/graph/presentation/state/clipboard_service.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/graph_list_navigator_cubit.h"
#include "features/graph/presentation/state/graph_navigation_service.h"
#include "features/graph/presentation/state/graph_node_operations_service.h"
#include "features/graph/presentation/state/graph_state_service.h"
#include "features/graph/presentation/state/graph_view_controller.h"
#include "features/graph/presentation/state/node_key_manager.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/graph/presentation/widgets/cut_subtree.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

#include <QDialog>
#include <QMenu>
#include <QPointer>

namespace tovrin {

// m_dialogActions is built from the members, not from the parameters, which have been moved from
// by then. This works because m_nodeOperations and m_clipboard are declared before it in the
// class; changing that order would hand it members not yet constructed.
GraphActionsInteractor::GraphActionsInteractor(std::shared_ptr<GraphNavigationService> navigationService,
                                               std::shared_ptr<GraphStateService> stateService,
                                               std::shared_ptr<GraphNodeOperationsService> nodeOperations,
                                               std::shared_ptr<GraphViewController> viewController,
                                               std::shared_ptr<ClipboardService> clipboard,
                                               std::shared_ptr<Scheduler> scheduler)
    : m_navigationService(std::move(navigationService)), m_stateService(std::move(stateService)),
      m_nodeOperations(std::move(nodeOperations)), m_viewController(std::move(viewController)),
      m_clipboard(std::move(clipboard)), m_dialogActions(m_nodeOperations, m_clipboard),
      m_scheduler(scheduler ? std::move(scheduler) : std::make_shared<QtScheduler>()) {}

namespace {

std::shared_ptr<TaggedLogger> interactorLog() {
    return AppLogger::tag(QStringLiteral("GraphActionsInteractor"));
}

// The window the action was asked from: a row may be rebuilt (and its widget gone) before a paste's
// outcome arrives, the screen's window stays.
QPointer<QWidget> toastContext(QWidget* context) {
    return QPointer<QWidget>(context != nullptr ? context->window() : nullptr);
}

// The message is shown as given, since it is either translated already or an error text, while the
// title is a key translated here. The context passed on is null once the window is gone.
void showOutcome(const QPointer<QWidget>& context, const QString& message, const QString& titleKey, ToastType type) {
    AppToast::show(context.data(), message, tovrin::tr(titleKey), type);
}

bool inCutSubtreeOf(const GraphNavigationService& navigation, const std::shared_ptr<ClipboardService>& clipboard,
                    const QString& nodeId) {
    if (!clipboard) {
        return false;
    }
    return isNodeInCutSubtree(navigation.graphCubit()->state().nodes(), clipboard->cutNodeId(), nodeId);
}

// After a paste the graph shows no active node; the list view stays at the level it shows, where the
// user goes on working.
void leaveActiveNodeAfterPaste(GraphNavigationService& navigation) {
    const std::shared_ptr<GraphListNavigatorCubit>& mode = navigation.graphListNavigatorCubit();
    if (mode && mode->state().isList()) {
        return;
    }
    // The empty id stands for no active node. This line is also reached when there is no list
    // navigator at all.
    navigation.activateNode(QString());
}

// Node details of a node of the loaded tree; an id that is not in it opens nothing.
void pushLoadedNodeInfo(const GraphNavigationService& navigation, const std::shared_ptr<ClipboardService>& clipboard,
                        QWidget* context, const QString& nodeId, std::optional<QString> focusEntityId,
                        std::optional<QString> highlightQuery, std::optional<NodeInfoTab> initialTab) {
    const std::optional<Node> node = navigation.graphCubit()->state().nodes().value(nodeId);
    if (!node) {
        AppLogger::tag(QStringLiteral("GraphActionsInteractor"))
            ->d(QStringLiteral("openNodeInfo: node not loaded"), Json{{"nodeId", nodeId}});
        return;
    }
    NavigationExtensions::pushNodeInfo(context, *node, inCutSubtreeOf(navigation, clipboard, nodeId), initialTab,
                                       std::move(focusEntityId), std::move(highlightQuery));
}

} // namespace

QMenu* GraphActionsInteractor::showNodeOptions(QWidget* context, const TapDownDetails& details,
                                               const Node& node) const {
    // Each choice checks this guard, because the row the menu was opened from may be destroyed
    // before the choice runs; the choice is then dropped.
    QPointer<QWidget> guard(context);
    // The menu runs its choice after it has closed; it keeps what it needs of this interactor.
    const GraphActionsInteractor self = *this;
    const QString nodeId = node.id().value();
    // Captures only the id, so the details show the node as the loaded tree holds it when the
    // choice runs. The other three capture the node itself and work with it as it was when the
    // menu opened.
    auto onInformation = [guard, self, nodeId] {
        if (guard) {
            self.openNodeInfo(guard, nodeId);
        }
    };
    auto onCopy = [guard, self, node] {
        if (guard) {
            self.onNodeCopy(guard, node);
        }
    };
    auto onCut = [guard, self, node] {
        if (guard) {
            self.onNodeCut(guard, node);
        }
    };
    auto onPaste = [guard, self, node] {
        if (guard) {
            self.onNodePaste(guard, node);
        }
    };
    // Whether the node lies in the cut subtree is read once here, as the menu is built, and not
    // again when a choice is made.
    const QList<DropdownMenuEntry> entries =
        m_dialogActions.getDropdownActions(context, node, isInCutSubtree(nodeId), std::move(onCopy), std::move(onCut),
                                           std::move(onInformation), std::move(onPaste));
    QMenu* menu = showDropdownMenu(context, details.globalPosition, entries);
    if (menu != nullptr) {
        menu->setObjectName(QString::fromLatin1(GraphSemanticsIds::kNodeMenu));
        menu->setAccessibleName(
            tovrin::tr(QStringLiteral("graphList.nodeOptions"), {{QStringLiteral("name"), node.name().value()}}));
    }
    return menu;
}

bool GraphActionsInteractor::isInCutSubtree(const QString& nodeId) const {
    return inCutSubtreeOf(*m_navigationService, m_clipboard, nodeId);
}

void GraphActionsInteractor::onNodeCut(QWidget* context, const Node& node) const {
    if (!m_clipboard) {
        return;
    }
    // The parent recorded here is what onNodePaste later compares with the target to recognise a
    // paste back to the same place. The tree itself is not changed by a cut; the node moves only
    // when it is pasted.
    const QString parentId = parentIdInTree(m_navigationService->graphCubit()->state().nodes(), node.id().value());
    interactorLog()->i(
        QStringLiteral("Cut node"),
        Json{{"nodeId", node.id().value()}, {"name", node.name().value()}, {"type", nodeTypeValue(node.type())}});
    m_clipboard->cutNode(node.id().value(), node.name().value(), node.type(), parentId, node.projectId());
    showOutcome(toastContext(context), tovrin::tr(QStringLiteral("nodeCut")), QStringLiteral("success"),
                ToastType::success);
}

void GraphActionsInteractor::onNodeCopy(QWidget* context, const Node& node) const {
    if (!m_clipboard) {
        return;
    }
    // With no relations there is nothing to ask about, so the copy is made straight away with
    // includeChildren set to true.
    if (node.relations().isEmpty()) {
        performCopy(context, node, true);
        return;
    }
    const GraphActionsInteractor self = *this;
    // The answer arrives later, so the callback holds the window and not the row. Should the
    // window be gone too, performCopy gets a null context and still fills the clipboard, since
    // toastContext accepts null.
    const QPointer<QWidget> window = toastContext(context);
    m_dialogActions.onNodeCopyDialog(
        context, [self, window, node](bool includeChildren) { self.performCopy(window, node, includeChildren); });
}

// Uses m_clipboard without a check: callers must have made sure there is one, as onNodeCopy does
// before either path leads here.
void GraphActionsInteractor::performCopy(QWidget* context, const Node& node, bool includeChildren) const {
    const QString parentId = parentIdInTree(m_navigationService->graphCubit()->state().nodes(), node.id().value());
    interactorLog()->i(QStringLiteral("Copy node"), Json{{"nodeId", node.id().value()},
                                                         {"name", node.name().value()},
                                                         {"type", nodeTypeValue(node.type())},
                                                         {"includeChildren", includeChildren}});
    m_clipboard->copyNode(includeChildren, node.id().value(), node.name().value(), node.type(), parentId,
                          node.projectId());
    showOutcome(toastContext(context), tovrin::tr(QStringLiteral("nodeCopied")), QStringLiteral("success"),
                ToastType::success);
}

namespace {

// The move or copy of a paste, then: a cut that is still held once the move is over (it ended
// without an outcome, e.g. with no owner user loaded) leaves the clipboard too.
QCoro::Task<void> runPasteMove(std::shared_ptr<GraphNodeOperationsService> operations,
                               std::shared_ptr<ClipboardService> clipboard, ClipboardEntry entry, QString targetId,
                               std::function<void(const QString&)> onError, std::function<void()> onSuccess) {
    // The parameters are taken by value because a coroutine keeps its own copies of them in its
    // frame; references could dangle while the move is suspended.
    const bool isCut = entry.operation == ClipboardOperation::cut;
    // A cut takes its whole subtree whatever the entry says, a copy follows the user's choice: a
    // cut with includeChildren false passes true and true, a copy with false passes false and
    // false.
    auto move = operations->moveNodeTree(isCut, isCut || entry.includeChildren, std::move(onError),
                                         std::move(onSuccess), entry.nodeName, entry.nodeId, std::move(targetId));
    co_await std::move(move);
    // The whole entry is compared, not just its presence. If a callback has already cleared the
    // clipboard, or the user has cut or copied something else during the move, this step leaves
    // the clipboard alone.
    if (isCut && clipboard->currentEntry() == std::optional<ClipboardEntry>(entry)) {
        clipboard->clear();
    }
}

} // namespace

void GraphActionsInteractor::onNodePaste(QWidget* context, const Node& target) const {
    if (!m_clipboard) {
        return;
    }
    const std::optional<ClipboardEntry> held = m_clipboard->currentEntry();
    if (!held) {
        return;
    }
    // A copy of the entry, so its fields stay usable after clear() has emptied the clipboard.
    const ClipboardEntry entry = *held;
    const bool isCut = entry.operation == ClipboardOperation::cut;
    const QString targetId = target.id().value();
    interactorLog()->i(QStringLiteral("Paste node"),
                       Json{{"sourceNodeId", entry.nodeId}, {"targetParentId", targetId}, {"isCut", isCut}});
    const QPointer<QWidget> window = toastContext(context);
    const NodeMap& nodes = m_navigationService->graphCubit()->state().nodes();

    // Only a copy can fall back on the clipboard's snapshot; a cut whose node is not in the loaded
    // tree goes on to the checks below. createNode receives just the name and type, so a copy made
    // with children comes back as a single node.
    if (!isCut && !nodes.contains(entry.nodeId)) {
        interactorLog()->d(QStringLiteral("Source node deleted — creating from clipboard snapshot"),
                           Json{{"nodeName", entry.nodeName}, {"nodeType", nodeTypeValue(entry.nodeType)}});
        m_nodeOperations->createNode(target, entry.nodeName, entry.nodeType);
        leaveActiveNodeAfterPaste(*m_navigationService);
        showOutcome(window, tovrin::tr(QStringLiteral("pasteSuccess")), QStringLiteral("success"), ToastType::success);
        return;
    }

    // Compares with the parent noted at the time of the cut or copy, not with the node's present
    // one. It must come before the move is started, because a cut pasted here would move nothing
    // and a copy needs the duplicate dialog instead.
    if (entry.parentId == targetId) {
        if (isCut) {
            interactorLog()->w(QStringLiteral("Paste cancelled — same parent for cut operation"),
                               Json{{"nodeId", entry.nodeId}});
            m_clipboard->clear();
            leaveActiveNodeAfterPaste(*m_navigationService);
            showOutcome(window, tovrin::tr(QStringLiteral("cutPasteSameParentError")), QStringLiteral("warning"),
                        ToastType::warning);
            return;
        }
        interactorLog()->d(QStringLiteral("Paste to same parent — falling back to duplicate"),
                           Json{{"nodeId", entry.nodeId}});
        // For a copy, the check above has already returned if the node is missing from the tree,
        // so the source is expected here. The clipboard is not cleared, and the same copy can be
        // pasted again elsewhere.
        if (const std::optional<Node> source = nodes.value(entry.nodeId)) {
            m_dialogActions.onNodeDuplicate(context, *source);
        }
        return;
    }

    const std::shared_ptr<ClipboardService> clipboard = m_clipboard;
    const std::shared_ptr<GraphNavigationService> navigation = m_navigationService;
    // The callbacks hold the services and the window guard, not this interactor, because the move
    // may end after the interactor has been destroyed.
    auto onSuccess = [clipboard, navigation, window, isCut] {
        if (isCut) {
            clipboard->clear();
        }
        leaveActiveNodeAfterPaste(*navigation);
        showOutcome(window, tovrin::tr(isCut ? QStringLiteral("moveSuccess") : QStringLiteral("pasteSuccess")),
                    QStringLiteral("success"), ToastType::success);
    };
    // Unlike a success, a failure leaves the active node as it is. A cut is cleared here as well,
    // so the user has to cut the node again before another try.
    auto onError = [clipboard, window, isCut](const QString& message) {
        interactorLog()->e(QStringLiteral("Paste failed"), Json{{"error", message}});
        if (isCut) {
            clipboard->clear();
        }
        showOutcome(window, message, QStringLiteral("error"), ToastType::error);
    };
    detach(runPasteMove(m_nodeOperations, m_clipboard, entry, targetId, std::move(onError), std::move(onSuccess)),
           QStringLiteral("pasteNode"));
}

void GraphActionsInteractor::createNode(QWidget* context, const Node& parentNode) const {
    // The main node offers one child type and goes straight to the create sheet; the types with
    // two possible children go through the options sheet first. Without a default branch,
    // compilers that check enum switches can point out a NodeType added later and not handled
    // here.
    switch (parentNode.type()) {
    case NodeType::main:
        m_dialogActions.openCreateBottomSheet(context, NodeType::system, parentNode);
        return;
    case NodeType::system:
    case NodeType::subsystem:
        m_dialogActions.openOptionsBottomSheet(context, {NodeType::subsystem, NodeType::item}, parentNode);
        return;
    case NodeType::item:
        m_dialogActions.openOptionsBottomSheet(context, {NodeType::item, NodeType::part}, parentNode);
        return;
    case NodeType::part:
    case NodeType::none:
        return;
    }
}

BottomSheet* GraphActionsInteractor::openCreateBottomSheet(QWidget* context, NodeType nodeType,
                                                           const Node& parentNode) const {
    return m_dialogActions.openCreateBottomSheet(context, nodeType, parentNode);
}

void GraphActionsInteractor::openNodeInfo(QWidget* context, const QString& nodeId, std::optional<QString> focusEntityId,
                                          std::optional<QString> highlightQuery,
                                          std::optional<NodeInfoTab> initialTab) const {
    pushLoadedNodeInfo(*m_navigationService, m_clipboard, context, nodeId, std::move(focusEntityId),
                       std::move(highlightQuery), initialTab);
}

void GraphActionsInteractor::activateAndOpenNodeInfo(QWidget* context, const QString& nodeId) const {
    // Activating a node can rebuild the view and destroy the widget the call came from, so the
    // guard is tested again before the details are opened from it.
    QPointer<QWidget> guard(context);
    m_navigationService->activateNode(QString());
    if (guard) {
        openNodeInfo(guard, nodeId);
    }
}

QDialog* GraphActionsInteractor::showBreadcrumbOptions(QWidget* context, const TapDownDetails& details,
                                                       const QList<QWidget*>& tiles) const {
    QDialog* menu = showCustomDropdownMenu(context, details.globalPosition, tiles);
    if (menu != nullptr) {
        menu->setObjectName(QString::fromLatin1(GraphSemanticsIds::kBreadcrumbMenu));
        menu->setAccessibleName(tovrin::tr(QStringLiteral("graphList.hiddenCrumbs")));
    }
    return menu;
}

void GraphActionsInteractor::initZoomAnimation(std::shared_ptr<Scheduler> tickSource) const {
    if (m_viewController && !m_viewController->isDisposed()) {
        m_viewController->init(std::move(tickSource));
    }
}

void GraphActionsInteractor::zoomAt(QWidget* context, const TapDownDetails& details,
                                    std::shared_ptr<GraphContentKey> viewKey) const {
    if (!m_viewController || m_viewController->isDisposed()) {
        return;
    }
    // The key and the viewport size have to be set before the step, since incrementalZoomAt is
    // given only the position. With a null context the controller keeps the size it had.
    m_viewController->setContentKey(std::move(viewKey));
    // The viewer's own size: the window's would put the tapped point off the middle by the height of
    // the bars around the graph.
    if (context != nullptr) {
        m_viewController->setViewportSize(QSizeF(context->size()));
    }
    m_viewController->incrementalZoomAt(QPointF(details.globalPosition));
}

void GraphActionsInteractor::animateToNode(const NodeViewKey& key) const {
    if (!m_viewController || m_viewController->isDisposed()) {
        return;
    }
    if (const std::optional<QPointF> centre = m_viewController->getNodeCenterInGraph(key)) {
        m_viewController->animateToNode(*centre);
    }
}

void GraphActionsInteractor::debounceSearch(const QString& query) const {
    // The callback owns what it touches: the state service outlives the timer, whichever goes first.
    std::shared_ptr<GraphStateService> stateService = m_stateService;
    // The new timer takes the place of the one in the shared struct, which restarts the pause.
    // With calls at 0 ms and 300 ms, one search runs at about 800 ms, for the second query.
    // Writing through the shared pointer is also what lets a const method change the timer.
    m_pendingSearch->timer = m_scheduler->singleShot(kSearchDelay, [stateService, query] {
        if (stateService) {
            stateService->searchByQuery(query);
        }
    });
}

// Works on the struct shared by the copies, so a search started through one copy of the interactor
// can be cancelled through another.
void GraphActionsInteractor::cancelPendingSearch() const {
    m_pendingSearch->timer.cancel();
}

bool GraphActionsInteractor::hasPendingSearch() const {
    return m_pendingSearch->timer.isActive();
}

void GraphActionsInteractor::onSearchItemTap(QWidget* context, const SearchItem& item) const {
    // The glide is optional: when no key is found for the node, the hit is still activated and its
    // details still open.
    if (const std::shared_ptr<NodeViewKey> key = NodeKeyManager::instance().keyFor(item.nodeId)) {
        animateToNode(*key);
    }
    // The widget holding the tapped hit may not survive the activation. The node then stays
    // active, but no details are opened.
    QPointer<QWidget> guard(context);
    m_navigationService->activateNode(item.nodeId);
    if (!guard) {
        return;
    }
    switch (item.type) {
    case SearchItemType::node:
        return;
    case SearchItemType::event: {
        // The query the hits were found for; none while a new search runs.
        QString highlight;
        if (const std::shared_ptr<SearchCubit>& search = m_stateService->searchCubit()) {
            if (const auto* loaded = search->state().as<SearchLoaded>()) {
                highlight = loaded->query;
            }
        }
        openNodeInfo(guard, item.nodeId, item.entityId, highlight, NodeInfoTab::events);
        return;
    }
    // These four kinds share the nameplate page and the two after them the performance page; the
    // entity id tells which entry there to focus. They pass no query, so nothing is highlighted.
    case SearchItemType::generalData:
    case SearchItemType::maintenanceData:
    case SearchItemType::remark:
    case SearchItemType::mediaData:
        openNodeInfo(guard, item.nodeId, item.entityId, std::nullopt, NodeInfoTab::nameplate);
        return;
    case SearchItemType::performanceData:
    case SearchItemType::performanceValue:
        openNodeInfo(guard, item.nodeId, item.entityId, std::nullopt, NodeInfoTab::performance);
        return;
    }
}

// The controller is disposed of but its pointer is kept, which is why the view methods test
// isDisposed() as well as null. A search still waiting is not cancelled here; cancelPendingSearch
// does that.
void GraphActionsInteractor::close() const {
    if (m_viewController) {
        m_viewController->dispose();
    }
}

} // namespace tovrin
