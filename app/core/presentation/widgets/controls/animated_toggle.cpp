/*
 * Implements the click, focus and knob movement behind the pill switches, leaving the painting to
 * subclasses. A click passes the negated value to the callback and changes nothing here; when the
 * owner answers with setValue, the animation runs towards the new end and requests repaints.
 * Subclasses read progress and knobRect while painting, so colours and knob position follow the
 * same animation. An owner that never calls setValue leaves the switch where it was.
 */
#include "core/presentation/widgets/controls/animated_toggle.h"

#include "core/presentation/util/progress_animation.h"
#include "core/util/uncaught_error.h"

#include <QFocusEvent>

namespace tovrin {

AnimatedToggle::AnimatedToggle(bool value, std::function<void(bool)> onChanged, QSize trackSize, qreal knobSize,
                               QWidget* parent)
    : QAbstractButton(parent), m_value(value), m_onChanged(std::move(onChanged)), m_trackSize(trackSize),
      m_knobSize(knobSize), m_animation(new ProgressAnimation(
                                value ? 1 : 0, [this] { update(); }, this)) {
    setCheckable(true);
    setChecked(value);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(trackSize);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onChanged) {
            const bool requested = !m_value;
            // The meta-object is asked at click time, so the label names the subclass without its
            // namespace, such as "AppSwitch change".
            const QString where = QString::fromLatin1(metaObject()->className()).section(QStringLiteral("::"), -1) +
                                  QStringLiteral(" change");
            runGuarded(where, [&] { m_onChanged(requested); });
        }
    });
}

void AnimatedToggle::setValue(bool value) {
    // m_value is the target, not the drawn position, so repeating a value in mid-move does not
    // restart the animation.
    if (m_value == value) {
        return;
    }
    // Stored before setChecked, which emits toggled on a change, so a listener reading value()
    // gets the new one.
    m_value = value;
    setChecked(value);
    m_animation->animateTo(value ? 1.0 : 0.0, kMoveDuration, QEasingCurve::InOutCubic);
}

void AnimatedToggle::setOnChanged(std::function<void(bool)> onChanged) {
    m_onChanged = std::move(onChanged);
}

void AnimatedToggle::nextCheckState() {
    // The owner decides: the value changes only through setValue.
}

qreal AnimatedToggle::progress() const {
    return m_animation->progress();
}

QRectF AnimatedToggle::knobRect() const {
    // For a 44×24 track and an 18 knob the margin is 3 and the travel 44 - 18 - 6 = 20, so the
    // left edge runs from 3 to 23.
    const qreal margin = (m_trackSize.height() - m_knobSize) / 2;
    const qreal left = margin + (m_trackSize.width() - m_knobSize - 2 * margin) * progress();
    return QRectF(left, margin, m_knobSize, m_knobSize);
}

QSize AnimatedToggle::sizeHint() const {
    return m_trackSize;
}

QColor AnimatedToggle::mix(const QColor& from, const QColor& to, qreal t) {
    // Alpha is blended like the colour channels; t = 0 gives `from` and t = 1 gives `to`.
    const auto lerp = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

void AnimatedToggle::focusInEvent(QFocusEvent* event) {
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void AnimatedToggle::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

} // namespace tovrin
