#include "features/graph/presentation/widgets/graph_actions_interactor.h"

#include "core/presentation/routing/navigation_extensions.h"
#include "core/presentation/util/dropdown_opener.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/graph_navigation_service.h"
#include "features/graph/presentation/state/graph_node_operations_service.h"
#include "features/graph/presentation/state/graph_state_service.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

#include <QMenu>
#include <QPointer>

namespace tovrin {

GraphActionsInteractor::GraphActionsInteractor(std::shared_ptr<GraphNavigationService> navigationService,
                                               std::shared_ptr<GraphStateService> stateService,
                                               std::shared_ptr<GraphNodeOperationsService> nodeOperations)
    : m_navigationService(std::move(navigationService)), m_stateService(std::move(stateService)),
      m_nodeOperations(std::move(nodeOperations)), m_dialogActions(m_nodeOperations) {}

namespace {

// Node details of a node of the loaded tree; an id that is not in it opens nothing.
void pushLoadedNodeInfo(const GraphNavigationService& navigation, QWidget* context, const QString& nodeId,
                        std::optional<QString> focusEntityId, std::optional<QString> highlightQuery,
                        std::optional<int> initialTab) {
    const std::optional<Node> node = navigation.graphCubit()->state().nodes().value(nodeId);
    if (!node) {
        AppLogger::tag(QStringLiteral("GraphActionsInteractor"))
            ->d(QStringLiteral("openNodeInfo: node not loaded"), Json{{"nodeId", nodeId}});
        return;
    }
    // Nothing is ever cut while the screen has no node clipboard.
    NavigationExtensions::pushNodeInfo(context, *node, false, initialTab, std::move(focusEntityId),
                                       std::move(highlightQuery));
}

} // namespace

QMenu* GraphActionsInteractor::showNodeOptions(QWidget* context, const TapDownDetails& details,
                                               const Node& node) const {
    QPointer<QWidget> guard(context);
    // The menu runs its choice after it has closed; it keeps what it needs of this interactor.
    auto navigation = m_navigationService;
    const QString nodeId = node.id().value();
    auto onInformation = [guard, navigation, nodeId] {
        if (guard) {
            pushLoadedNodeInfo(*navigation, guard, nodeId, std::nullopt, std::nullopt, std::nullopt);
        }
    };
    // Nothing is ever cut while the screen has no node clipboard.
    const QList<DropdownMenuEntry> entries =
        m_dialogActions.getDropdownActions(context, node, false, std::move(onInformation));
    QMenu* menu = showDropdownMenu(context, details.globalPosition, entries);
    if (menu != nullptr) {
        menu->setObjectName(QString::fromLatin1(GraphSemanticsIds::kNodeMenu));
        menu->setAccessibleName(
            tovrin::tr(QStringLiteral("graphList.nodeOptions"), {{QStringLiteral("name"), node.name().value()}}));
    }
    return menu;
}

void GraphActionsInteractor::createNode(QWidget* context, const Node& parentNode) const {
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
                                          std::optional<QString> highlightQuery, std::optional<int> initialTab) const {
    pushLoadedNodeInfo(*m_navigationService, context, nodeId, std::move(focusEntityId), std::move(highlightQuery),
                       initialTab);
}

void GraphActionsInteractor::activateAndOpenNodeInfo(QWidget* context, const QString& nodeId) const {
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

} // namespace tovrin
