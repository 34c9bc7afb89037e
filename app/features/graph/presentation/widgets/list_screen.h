#pragma once

#include "core/util/scheduler.h"
#include "core/util/subscription.h"
#include "features/graph/presentation/state/graph_state.h"

#include <QWidget>

#include <memory>

namespace tovrin {

class GraphActionsInteractor;
class NodeListWidget;

// The body of the list view: the node list filling the content area. Its rows are made again at every
// change of the node clipboard, so the rows of a new cut dim at once and those of a pasted or dropped
// cut come back.
class ListViewBodyWidget final : public QWidget {
    Q_OBJECT
public:
    ListViewBodyWidget(const GraphState& state, std::shared_ptr<GraphActionsInteractor> interactor,
                       std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr);

    NodeListWidget* nodeList() const { return m_nodeList; }

private:
    NodeListWidget* m_nodeList = nullptr;
    Subscription m_clipboardChanges;
};

// The list view of the project screen: the children of the active node grouped by type, each group
// led by its add button; the main node alone at the top of the tree. Built anew for every tree state.
class ListScreen final : public QWidget {
    Q_OBJECT
public:
    ListScreen(const GraphState& state, std::shared_ptr<GraphActionsInteractor> interactor,
               std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr);

    ListViewBodyWidget* body() const { return m_body; }
    NodeListWidget* nodeList() const;

private:
    ListViewBodyWidget* m_body = nullptr;
};

} // namespace tovrin
