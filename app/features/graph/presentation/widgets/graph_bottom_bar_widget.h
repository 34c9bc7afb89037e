#pragma once

#include "core/domain/entities/node_type.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace tovrin {

class FilterButtonWidget;
class FilterMenuAnchorButtonComponent;
class GraphSearchFieldWidget;
class GraphSearchFocusNode;
class GraphSearchTextHolder;

// The search field's part of the bar: what an edit calls and the holders of its focus and text.
struct GraphBottomBarSearch {
    std::function<void(const QString&)> onChanged;
    std::shared_ptr<GraphSearchFocusNode> focusNode;
    std::shared_ptr<GraphSearchTextHolder> textHolder;
};

// The bottom bar of the project screen: the search field over the free width, in the graph mode the
// filter button with its menu, then the view toggle, which shows the list icon in the graph mode and
// the graph icon, highlighted, in the list mode, named for the view a press shows ("Show list",
// "Show graph").
class GraphBottomBarWidget final : public QWidget {
    Q_OBJECT
public:
    // The bar's margins. The search field, centred on the row of 44-high buttons, then has its top 50
    // above the bar's bottom: where the panel of hits stands.
    static constexpr int kTopMargin = 10;
    static constexpr int kBottomMargin = 11;
    static constexpr int kSideMargin = 16;
    static constexpr int kSpacing = 12;

    GraphBottomBarWidget(bool isListMode, NodeType filterType, std::function<void(NodeType, bool)> onFilterTypeChanged,
                         std::function<void()> onSwitchView, GraphBottomBarSearch search = {},
                         QWidget* parent = nullptr);

    void setFilterType(NodeType filterType);
    // Null in the list mode.
    FilterMenuAnchorButtonComponent* filterMenu() const { return m_filterMenu; }
    FilterButtonWidget* viewToggle() const { return m_viewToggle; }
    GraphSearchFieldWidget* searchField() const { return m_searchField; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GraphSearchFieldWidget* m_searchField = nullptr;
    FilterMenuAnchorButtonComponent* m_filterMenu = nullptr;
    FilterButtonWidget* m_viewToggle = nullptr;
};

} // namespace tovrin
