#include "features/graph/presentation/widgets/graph_list_content_widget.h"

#include "core/util/translations.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/list_screen.h"

#include <QVBoxLayout>

namespace tovrin {

GraphListContentWidget::GraphListContentWidget(const GraphState& state, bool isListMode,
                                               std::shared_ptr<GraphActionsInteractor> interactor,
                                               std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kContent));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!state.isGraphReadyForDisplay()) {
        return;
    }
    if (isListMode) {
        m_listScreen = new ListScreen(state, std::move(interactor), std::move(scheduler), this);
        layout->addWidget(m_listScreen);
        return;
    }
    // The diagram itself is drawn here once the graph view exists; the area stays empty, never faked.
    m_graphArea = new QWidget(this);
    m_graphArea->setObjectName(QString::fromLatin1(GraphSemanticsIds::kGraphArea));
    m_graphArea->setAccessibleName(tovrin::tr(QStringLiteral("graphList.graphArea")));
    layout->addWidget(m_graphArea);
}

} // namespace tovrin
