/*
 * Puts the node list for one graph state on the screen and connects its rows to the interactor.
 * ListScreen only wraps ListViewBodyWidget, which turns the interactor into the list's
 * NodeListActions and hands over the active node and its grouped children. The state is read once
 * at construction; afterwards only clipboard changes reach the list, and they make it rebuild its
 * rows.
 */
#include "features/graph/presentation/widgets/list_screen.h"

#include "core/util/translations.h"
#include "features/graph/presentation/state/clipboard_service.h"
#include "features/graph/presentation/state/graph_navigation_service.h"
#include "features/graph/presentation/widgets/graph_actions_interactor.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/node_list_widget.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {

ListViewBodyWidget::ListViewBodyWidget(const GraphState& state, std::shared_ptr<GraphActionsInteractor> interactor,
                                       std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("listViewBody"));
    NodeListActions actions;
    // Without an interactor all five actions stay empty functions and the list is still built.
    if (interactor) {
        // The rows hold the interactor: a row's action may run after the screen has begun to rebuild.
        actions.openCreateBottomSheet = [interactor](QWidget* context, NodeType type, const Node& parentNode) {
            interactor->openCreateBottomSheet(context, type, parentNode);
        };
        actions.openNodeInfo = [interactor](QWidget* context, const QString& nodeId) {
            interactor->openNodeInfo(context, nodeId);
        };
        actions.activateNode = [interactor](const QString& nodeId) {
            interactor->navigationService()->activateNode(nodeId);
        };
        actions.showNodeOptions = [interactor](QWidget* context, const TapDownDetails& details, const Node& node) {
            interactor->showNodeOptions(context, details, node);
        };
        // Asked through the interactor and not stored as a result, so rows rebuilt after a
        // clipboard change get the current answer.
        actions.isInCutSubtree = [interactor](const QString& nodeId) { return interactor->isInCutSubtree(nodeId); };
    }
    m_nodeList = new NodeListWidget(categorizedChildrenOfActiveNode(state), state.activeNode(), std::move(actions),
                                    std::move(scheduler), this);
    m_nodeList->setAccessibleName(tovrin::tr(QStringLiteral("graphList.list")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_nodeList);
    if (interactor && interactor->clipboard()) {
        // The listener holds the list weakly, so a change that comes after the list is gone does
        // nothing. The subscription is kept in a member, tying it to this body.
        QPointer<NodeListWidget> list(m_nodeList);
        m_clipboardChanges = interactor->clipboard()->stream().listen([list](const ClipboardService::EntryChange&) {
            if (list) {
                list->rebuildRows();
            }
        });
    }
}

ListScreen::ListScreen(const GraphState& state, std::shared_ptr<GraphActionsInteractor> interactor,
                       std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kListScreen));
    m_body = new ListViewBodyWidget(state, std::move(interactor), std::move(scheduler), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_body);
}

// The body and its list are both created in the constructors, so the list can be asked for as soon
// as the screen exists.
NodeListWidget* ListScreen::nodeList() const {
    return m_body->nodeList();
}

} // namespace tovrin
