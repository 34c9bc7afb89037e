#pragma once

#include "features/graph/presentation/widgets/graph_pressable.h"

#include <functional>

namespace tovrin {

// A square icon button of the project screen's bottom bar, drawn highlighted (filled with the accent
// colour) while what it stands for is in force.
class FilterButtonWidget final : public GraphPressable {
    Q_OBJECT
public:
    static constexpr int kSize = 44;

    FilterButtonWidget(QString iconAssetPath, bool highlighted, const QString& accessibleLabel,
                       std::function<void()> onTap, QWidget* parent = nullptr);

    const QString& iconAssetPath() const { return m_iconAssetPath; }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    void setIconAssetPath(QString iconAssetPath);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_iconAssetPath;
    bool m_highlighted;
};

} // namespace tovrin
