#pragma once

#include "features/node_info/domain/entities/performance_value.h"

#include <QFrame>
#include <QList>
#include <QString>

#include <functional>

class QLabel;

namespace tovrin {

class PerformanceHorizontalValuesRowWidget;
class SvgIconButton;

// The selected parameter at the top of the performance tab: its name with a history button, and its
// newest values ("—" while it has none). A click on the card or the button opens its timeline.
class PerformanceDataCardWidget final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kCornerRadius = 12;

    PerformanceDataCardWidget(const QString& parameterName, const QList<PerformanceValue>& latestValues,
                              std::function<void()> onOpen, QWidget* parent = nullptr);

    QLabel* nameLabel() const { return m_name; }
    SvgIconButton* historyButton() const { return m_history; }
    // Null while the parameter has no value; then emptyLabel() shows "—".
    PerformanceHorizontalValuesRowWidget* valuesRow() const { return m_values; }
    QLabel* emptyLabel() const { return m_empty; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onOpen;
    QLabel* m_name = nullptr;
    SvgIconButton* m_history = nullptr;
    PerformanceHorizontalValuesRowWidget* m_values = nullptr;
    QLabel* m_empty = nullptr;
};

} // namespace tovrin
