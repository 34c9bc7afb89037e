#pragma once

#include "core/domain/entities/node_type.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QDialog;

namespace tovrin {

class FilterButtonWidget;
class GraphFilterTogglesWidget;

// The filter button of the graph view with its menu: highlighted while some type is hidden; a tap
// opens the menu above it, or closes it when it is open.
class FilterMenuAnchorButtonComponent final : public QWidget {
    Q_OBJECT
public:
    FilterMenuAnchorButtonComponent(NodeType filterType, std::function<void(NodeType, bool)> onFilterTypeChanged,
                                    QWidget* parent = nullptr);
    ~FilterMenuAnchorButtonComponent() override;

    // True while the filter hides a type (its index is below part's).
    static bool isFiltering(NodeType filterType);

    NodeType filterType() const { return m_filterType; }
    void setFilterType(NodeType filterType);
    FilterButtonWidget* button() const { return m_button; }
    // The open menu, or null.
    GraphFilterTogglesWidget* menu() const;
    bool isMenuOpen() const { return menu() != nullptr; }

    void openMenu();
    void closeMenu();
    void toggleMenu();

private:
    NodeType m_filterType;
    std::function<void(NodeType, bool)> m_onFilterTypeChanged;
    FilterButtonWidget* m_button = nullptr;
    QPointer<QDialog> m_route;
    QPointer<GraphFilterTogglesWidget> m_menu;
};

} // namespace tovrin
