#pragma once

#include <QColor>
#include <QObject>
#include <QPointF>

class QPainter;
class QPainterPath;
class QVariantAnimation;
class QWidget;

namespace tovrin {

// The press feedback of the kit's buttons: a circle that spreads from the press point while the
// button is held and fades out after release. It repaints its host widget as it animates.
class InkRipple final : public QObject {
    Q_OBJECT
public:
    explicit InkRipple(QWidget* host);

    void press(const QPointF& position);
    void release();
    // Paints the ripple inside `clip` in `color` (its alpha is the strongest the ripple gets).
    void paint(QPainter& painter, const QPainterPath& clip, const QColor& color) const;
    bool isActive() const;

private:
    QWidget* m_host;
    QPointF m_center;
    qreal m_radius = 0;
    qreal m_opacity = 0;
    QVariantAnimation* m_spread;
    QVariantAnimation* m_fade;
};

} // namespace tovrin
