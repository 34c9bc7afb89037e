#include "core/presentation/widgets/controls/app_switch.h"

#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/uncaught_error.h"

#include <QFocusEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace tovrin {

namespace {

constexpr int kWidth = 44;
constexpr int kHeight = 24;
constexpr qreal kKnob = 18;
constexpr qreal kKnobMargin = (kHeight - kKnob) / 2;

QColor mix(const QColor& a, const QColor& b, qreal t) {
    const auto lerp = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}

} // namespace

AppSwitch::AppSwitch(bool value, std::function<void(bool)> onChanged, QColor activeColor, QWidget* parent)
    : QAbstractButton(parent), m_value(value), m_onChanged(std::move(onChanged)), m_activeColor(std::move(activeColor)),
      m_progress(value ? 1 : 0), m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("appSwitch"));
    setCheckable(true);
    setChecked(value);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kWidth, kHeight);
    m_animation->setDuration(200);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& progress) {
        m_progress = progress.toReal();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onChanged) {
            const bool requested = !m_value;
            runGuarded(QStringLiteral("AppSwitch change"), [&] { m_onChanged(requested); });
        }
    });
}

void AppSwitch::setValue(bool value) {
    if (m_value == value) {
        return;
    }
    m_value = value;
    setChecked(value);
    m_animation->stop();
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(value ? 1.0 : 0.0);
    m_animation->start();
}

void AppSwitch::setOnChanged(std::function<void(bool)> onChanged) {
    m_onChanged = std::move(onChanged);
}

void AppSwitch::nextCheckState() {
    // The owner decides: the value changes only through setValue.
}

QRectF AppSwitch::knobRect() const {
    const qreal left = kKnobMargin + (kWidth - kKnob - 2 * kKnobMargin) * m_progress;
    return QRectF(left, kKnobMargin, kKnob, kKnob);
}

QColor AppSwitch::trackColor() const {
    return mix(widgetColorTokens(this).controlInactive, m_activeColor, m_progress);
}

QSize AppSwitch::sizeHint() const {
    return QSize(kWidth, kHeight);
}

void AppSwitch::focusInEvent(QFocusEvent* event) {
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void AppSwitch::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void AppSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const QRectF track(0, 0, kWidth, kHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor());
    painter.drawRoundedRect(track, kHeight / 2.0, kHeight / 2.0);
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(widgetColorTokens(this).textPrimary, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), kHeight / 2.0 - 0.75, kHeight / 2.0 - 0.75);
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(knobRect());
}

} // namespace tovrin
