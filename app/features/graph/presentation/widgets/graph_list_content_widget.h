#pragma once

#include "core/util/scheduler.h"
#include "features/graph/presentation/state/graph_state.h"

#include <QWidget>

#include <memory>

namespace tovrin {

class GraphActionsInteractor;
class ListScreen;

// The content area of the project screen: nothing until the tree is ready to show, then the graph
// view's area in the graph mode or the list view in the list mode.
class GraphListContentWidget final : public QWidget {
    Q_OBJECT
public:
    GraphListContentWidget(const GraphState& state, bool isListMode, std::shared_ptr<GraphActionsInteractor> interactor,
                           std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr);

    // Null unless the list is shown.
    ListScreen* listScreen() const { return m_listScreen; }
    // Null unless the graph mode's area is shown.
    QWidget* graphArea() const { return m_graphArea; }

private:
    ListScreen* m_listScreen = nullptr;
    QWidget* m_graphArea = nullptr;
};

} // namespace tovrin
