/*
 * Draws a spinning arc from one endlessly repeating animation whose value runs from 0 to 1. Each
 * step requests a repaint, and the paint event turns the current value into a start angle and a
 * span through arcAt. Showing the widget starts the animation and hiding it stops it, so a hidden
 * spinner costs no repaints.
 */
#include "core/presentation/widgets/controls/circular_progress_indicator.h"

#include "core/presentation/widgets/widget_color_tokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace tovrin {

namespace {

constexpr int kCycleMs = 1333;

// Head and tail of the arc over one cycle: the head leads in the first half, the tail catches up in
// the second, while the whole ring keeps turning.
struct ArcShape {
    qreal startDegrees;
    qreal spanDegrees;
};

// Maps a cycle position to Qt angles, where 0 is at three o'clock and negative spans run
// clockwise. At t = 0.25 the head is at 135, the tail at 0 and the rotation at 135, which gives a
// start of -45 and a span of -155.
ArcShape arcAt(qreal t) {
    const auto ease = [](qreal x) { return x < 0.5 ? 4 * x * x * x : 1 - std::pow(-2 * x + 2, 3) / 2; };
    // The clamps split the cycle: the head finishes its 270 degrees at t = 0.5, and the tail stays
    // at 0 until then.
    const qreal head = ease(std::min<qreal>(1, t * 2)) * 270;
    const qreal tail = ease(std::max<qreal>(0, t * 2 - 1)) * 270;
    const qreal rotation = t * 360 * 1.5;
    // The extra 20 degrees keep a short arc visible when head and tail meet at either end of the
    // cycle.
    const qreal span = std::max<qreal>(20, head - tail + 20);
    return ArcShape{90 - rotation - tail, -span};
}

} // namespace

CircularProgressIndicator::CircularProgressIndicator(int side, qreal strokeWidth, std::optional<QColor> color,
                                                     qreal inset, QWidget* parent)
    : QWidget(parent), m_strokeWidth(strokeWidth), m_color(std::move(color)), m_inset(inset),
      m_animation(new QVariantAnimation(this)) {
    setFixedSize(side, side);
    // Lets presses reach the widget underneath, for example a button that holds the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(kCycleMs);
    // A loop count of -1 repeats until stop is called.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void CircularProgressIndicator::setColor(std::optional<QColor> color) {
    m_color = std::move(color);
    update();
}

bool CircularProgressIndicator::isAnimating() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

void CircularProgressIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_animation->start();
}

void CircularProgressIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_animation->stop();
}

void CircularProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_color.value_or(widgetColorTokens(this).primary);
    QPen pen(color, m_strokeWidth);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    const qreal half = m_strokeWidth / 2;
    // The pen is centred on the ring, so half its width is taken off each side as well: side 50,
    // stroke 3 and no inset give a 47×47 ring.
    const QRectF ring = QRectF(rect()).adjusted(m_inset + half, m_inset + half, -m_inset - half, -m_inset - half);
    // A stroke or inset too large for the side leaves no ring to draw.
    if (ring.isEmpty()) {
        return;
    }
    const qreal t = m_animation->currentValue().isValid() ? m_animation->currentValue().toReal() : 0.0;
    // Starting part-way into the cycle shows an arc, not a dot, from the first frame on.
    const ArcShape arc = arcAt(std::fmod(t + 0.35, 1.0));
    // drawArc takes sixteenths of a degree, so a span of -155 is passed as -2480.
    painter.drawArc(ring, qRound(arc.startDegrees * 16), qRound(arc.spanDegrees * 16));
}

} // namespace tovrin
