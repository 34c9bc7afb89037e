/*
 * Keeps a circle's centre, radius and opacity and lets two animations change them, repainting the
 * host on each step. A press resets all three and starts the spread; a release starts the fade
 * without stopping the spread, so a quick tap still shows a growing circle. The host draws the
 * result by calling paint from its own paint event.
 */
#include "core/presentation/widgets/buttons/ink_ripple.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QWidget>

#include <cmath>

namespace tovrin {

InkRipple::InkRipple(QWidget* host)
    : QObject(host), m_host(host), m_spread(new QVariantAnimation(this)), m_fade(new QVariantAnimation(this)) {
    m_spread->setDuration(250);
    m_spread->setEasingCurve(QEasingCurve::OutCubic);
    m_spread->setStartValue(0.0);
    m_spread->setEndValue(1.0);
    connect(m_spread, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const QRectF area = m_host->rect();
        // The farthest corner sets the final radius so the circle ends up covering the host:
        // pressed at (0, 0) in a 100×40 host it grows to about 107.7.
        const qreal farthest =
            std::max({QLineF(m_center, area.topLeft()).length(), QLineF(m_center, area.topRight()).length(),
                      QLineF(m_center, area.bottomLeft()).length(), QLineF(m_center, area.bottomRight()).length()});
        m_radius = farthest * value.toReal();
        m_host->update();
    });
    m_fade->setDuration(200);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toReal();
        m_host->update();
    });
}

void InkRipple::press(const QPointF& position) {
    // A fade still running from the last release would go on lowering the opacity set below.
    m_fade->stop();
    m_center = position;
    m_radius = 0;
    m_opacity = 1;
    m_spread->stop();
    m_spread->start();
}

void InkRipple::release() {
    // With nothing visible, starting the fade would bring the old circle back at full opacity.
    if (m_opacity <= 0) {
        return;
    }
    m_fade->stop();
    m_fade->start();
}

bool InkRipple::isActive() const {
    return m_opacity > 0;
}

void InkRipple::paint(QPainter& painter, const QPainterPath& clip, const QColor& color) const {
    if (m_opacity <= 0 || m_radius <= 0) {
        return;
    }
    painter.save();
    painter.setClipPath(clip, Qt::IntersectClip);
    QColor fill = color;
    // Scales the given alpha instead of replacing it: 0.12 becomes 0.06 halfway through the fade.
    fill.setAlphaF(color.alphaF() * m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(m_center, m_radius, m_radius);
    painter.restore();
}

} // namespace tovrin
