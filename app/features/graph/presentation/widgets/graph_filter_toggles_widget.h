#pragma once

#include "core/domain/entities/node_type.h"

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;

namespace tovrin {

class FilterSwitch;
class SvgIconButton;

// Whether the filter shows a type: every type down to the filter's own is shown.
bool isTypeShownByFilter(NodeType type, NodeType filterType);

// One row of the filter menu: a round marker, a swatch of the type's colour, the type's name and a
// switch. Switching reports the type and the new value.
class FilterToggleWidget final : public QWidget {
    Q_OBJECT
public:
    FilterToggleWidget(NodeType type, bool isOn, std::function<void(NodeType, bool)> onChanged,
                       QWidget* parent = nullptr);

    NodeType type() const { return m_type; }
    bool isOn() const { return m_on; }
    void setOn(bool on);
    FilterSwitch* filterSwitch() const { return m_switch; }
    // The marker's centre in this row's coordinates.
    QPointF markerCentre() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NodeType m_type;
    bool m_on;
    FilterSwitch* m_switch = nullptr;
    QLabel* m_name = nullptr;
};

// The filter menu: a header that closes it, then one row per type from system to part, joined by a
// thin line through their markers.
class GraphFilterTogglesWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 400;
    static constexpr int kMaxHeight = 290;
    // The types that have a row, in order; main and none have none.
    static QList<NodeType> filterableTypes();

    GraphFilterTogglesWidget(NodeType filterType, std::function<void(NodeType, bool)> onFilterTypeChanged,
                             std::function<void()> onClose, QWidget* parent = nullptr);

    NodeType filterType() const { return m_filterType; }
    // Shows a new filter (the tree state changed while the menu is open).
    void setFilterType(NodeType filterType);
    const QList<FilterToggleWidget*>& rows() const { return m_rows; }
    SvgIconButton* closeButton() const { return m_closeButton; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NodeType m_filterType;
    QList<FilterToggleWidget*> m_rows;
    SvgIconButton* m_closeButton = nullptr;
};

} // namespace tovrin
