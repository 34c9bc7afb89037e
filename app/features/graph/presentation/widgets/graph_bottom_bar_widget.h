#pragma once

#include "core/domain/entities/node_type.h"

#include <QWidget>

#include <functional>

namespace tovrin {

class FilterButtonWidget;
class FilterMenuAnchorButtonComponent;

// The bottom bar of the project screen: in the graph mode the filter button with its menu, then the
// view toggle, which shows the list icon in the graph mode and the graph icon, highlighted, in the
// list mode.
class GraphBottomBarWidget final : public QWidget {
    Q_OBJECT
public:
    GraphBottomBarWidget(bool isListMode, NodeType filterType, std::function<void(NodeType, bool)> onFilterTypeChanged,
                         std::function<void()> onSwitchView, QWidget* parent = nullptr);

    void setFilterType(NodeType filterType);
    // Null in the list mode.
    FilterMenuAnchorButtonComponent* filterMenu() const { return m_filterMenu; }
    FilterButtonWidget* viewToggle() const { return m_viewToggle; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FilterMenuAnchorButtonComponent* m_filterMenu = nullptr;
    FilterButtonWidget* m_viewToggle = nullptr;
};

} // namespace tovrin
