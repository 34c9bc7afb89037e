/*
 * Chooses between the list and the graph once, at construction, and puts the chosen view into its
 * layout when the tree is ready. The graph view can also be made later by setGraphState, which
 * creates it at the first ready state and afterwards passes states on to the same view.
 */
#include "features/graph/presentation/widgets/graph_list_content_widget.h"

#include "features/graph/presentation/widgets/graph_screen.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/list_screen.h"

#include <QVBoxLayout>

namespace tovrin {

GraphListContentWidget::GraphListContentWidget(const GraphViewState& state, bool isListMode,
                                               std::shared_ptr<GraphActionsInteractor> interactor,
                                               std::shared_ptr<Scheduler> scheduler,
                                               std::shared_ptr<const TextMeasurer> textMeasurer, QWidget* parent)
    : QWidget(parent), m_listMode(isListMode), m_interactor(std::move(interactor)), m_scheduler(std::move(scheduler)),
      m_textMeasurer(std::move(textMeasurer)) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kContent));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // In the list mode this leaves the widget empty for good, since setGraphState returns early
    // there; a list for a later state needs a new widget.
    if (!state.isGraphReadyForDisplay()) {
        return;
    }
    if (isListMode) {
        m_listScreen = new ListScreen(state, m_interactor, m_scheduler, this);
        layout->addWidget(m_listScreen);
        return;
    }
    setGraphState(state);
}

void GraphListContentWidget::setGraphState(const GraphViewState& state) {
    if (m_listMode) {
        return;
    }
    // Tested before readiness, so an existing view also gets states that are not ready for display
    // and is not made twice.
    if (m_graphScreen != nullptr) {
        m_graphScreen->setGraphState(state);
        return;
    }
    if (!state.isGraphReadyForDisplay()) {
        return;
    }
    m_graphScreen = new GraphScreen(state, m_interactor, m_scheduler, m_textMeasurer, this);
    layout()->addWidget(m_graphScreen);
}

} // namespace tovrin
