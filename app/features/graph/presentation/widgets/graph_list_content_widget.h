#pragma once

#include "core/util/scheduler.h"
#include "features/graph/presentation/state/graph_state.h"

#include <QWidget>

#include <memory>

namespace tovrin {

class GraphActionsInteractor;
class GraphScreen;
class ListScreen;
class TextMeasurer;

// The content area of the project screen: nothing until the tree is ready to show, then the graph view
// in the graph mode or the list view in the list mode. The graph view, with its fit memory and the
// user's pan and zoom, stays for every later tree state; the list is made for one state.
class GraphListContentWidget final : public QWidget {
    Q_OBJECT
public:
    GraphListContentWidget(const GraphViewState& state, bool isListMode,
                           std::shared_ptr<GraphActionsInteractor> interactor, std::shared_ptr<Scheduler> scheduler,
                           std::shared_ptr<const TextMeasurer> textMeasurer = nullptr, QWidget* parent = nullptr);

    bool isListMode() const { return m_listMode; }
    // The graph mode's new tree state: the graph view shows it (and appears once the tree is ready).
    void setGraphState(const GraphViewState& state);

    // Null unless the list is shown.
    ListScreen* listScreen() const { return m_listScreen; }
    // Null unless the graph is shown.
    GraphScreen* graphScreen() const { return m_graphScreen; }

private:
    bool m_listMode = false;
    std::shared_ptr<GraphActionsInteractor> m_interactor;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<const TextMeasurer> m_textMeasurer;
    ListScreen* m_listScreen = nullptr;
    GraphScreen* m_graphScreen = nullptr;
};

} // namespace tovrin
