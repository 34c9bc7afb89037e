/*
 * Builds the bar in one pass for the mode given at construction and paints its background itself.
 * Callbacks and search holders move straight into the child widgets, so presses and edits do not
 * pass through the bar, which keeps only pointers to its children. The mode cannot change
 * afterwards; the filter type can.
 */
#include "features/graph/presentation/widgets/graph_bottom_bar_widget.h"

#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/graph/presentation/widgets/filter_button_widget.h"
#include "features/graph/presentation/widgets/filter_menu_anchor_button_component.h"
#include "features/graph/presentation/widgets/graph_search_field_widget.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

#include <QHBoxLayout>
#include <QPainter>

namespace tovrin {

GraphBottomBarWidget::GraphBottomBarWidget(bool isListMode, NodeType filterType,
                                           std::function<void(NodeType, bool)> onFilterTypeChanged,
                                           std::function<void()> onSwitchView, GraphBottomBarSearch search,
                                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kBottomBar));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, kBottomMargin);
    layout->setSpacing(kSpacing);
    m_searchField = new GraphSearchFieldWidget(std::move(search.onChanged), std::move(search.focusNode),
                                               std::move(search.textHolder), this);
    // Stretch 1 against the 0 of the buttons gives the field the width they leave.
    layout->addWidget(m_searchField, 1);
    // In the list mode m_filterMenu stays null and onFilterTypeChanged is dropped unused.
    if (!isListMode) {
        m_filterMenu = new FilterMenuAnchorButtonComponent(filterType, std::move(onFilterTypeChanged), this);
        layout->addWidget(m_filterMenu);
    }
    // Named for what a press shows, so a reader also learns which view is shown now.
    m_viewToggle = new FilterButtonWidget(
        isListMode ? QStringLiteral("assets/icons/graph_view.svg") : QStringLiteral("assets/icons/list_view.svg"),
        isListMode,
        tovrin::tr(isListMode ? QStringLiteral("graphList.showGraph") : QStringLiteral("graphList.showList")),
        std::move(onSwitchView), this);
    m_viewToggle->setObjectName(QString::fromLatin1(GraphSemanticsIds::kViewToggle));
    layout->addWidget(m_viewToggle);
}

// Does nothing in the list mode, so a caller may pass on a new filter without asking which mode is
// shown.
void GraphBottomBarWidget::setFilterType(NodeType filterType) {
    if (m_filterMenu != nullptr) {
        m_filterMenu->setFilterType(filterType);
    }
}

void GraphBottomBarWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.fillRect(rect(), tokens.surface);
    // Drawn after the fill, which would otherwise cover this one-pixel line along the top edge.
    painter.fillRect(QRect(0, 0, width(), 1), tokens.borderLight);
}

} // namespace tovrin
