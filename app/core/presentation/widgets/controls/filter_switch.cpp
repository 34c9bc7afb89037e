#include "core/presentation/widgets/controls/filter_switch.h"

#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/uncaught_error.h"

#include <QFocusEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace tovrin {

namespace {

constexpr int kWidth = 48;
constexpr int kHeight = 28;
constexpr qreal kKnob = 20;
constexpr qreal kKnobMargin = (kHeight - kKnob) / 2;
constexpr qreal kCheck = 16;

QColor mix(const QColor& a, const QColor& b, qreal t) {
    const auto lerp = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}

} // namespace

FilterSwitch::FilterSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : QAbstractButton(parent), m_value(value), m_onChanged(std::move(onChanged)), m_progress(value ? 1 : 0),
      m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("filterSwitch"));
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
            runGuarded(QStringLiteral("FilterSwitch change"), [&] { m_onChanged(requested); });
        }
    });
}

void FilterSwitch::setValue(bool value) {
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

void FilterSwitch::setOnChanged(std::function<void(bool)> onChanged) {
    m_onChanged = std::move(onChanged);
}

void FilterSwitch::nextCheckState() {
    // The owner decides: the value changes only through setValue.
}

QRectF FilterSwitch::knobRect() const {
    const qreal left = kKnobMargin + (kWidth - kKnob - 2 * kKnobMargin) * m_progress;
    return QRectF(left, kKnobMargin, kKnob, kKnob);
}

QSize FilterSwitch::sizeHint() const {
    return QSize(kWidth, kHeight);
}

void FilterSwitch::focusInEvent(QFocusEvent* event) {
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void FilterSwitch::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void FilterSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const AppColorTokens& tokens = widgetColorTokens(this);
    const QRectF track = QRectF(0, 0, kWidth, kHeight).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    painter.setPen(QPen(tokens.textPrimary, (hasFocus() && m_keyboardFocus) ? 2 : 1));
    painter.setBrush(mix(tokens.surfaceSubtle, tokens.primary, m_progress));
    painter.drawRoundedRect(track, radius, radius);

    const QRectF knob = knobRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(mix(tokens.textPrimary, tokens.surface, m_progress));
    painter.drawEllipse(knob);
    if (m_progress > 0) {
        painter.setOpacity(painter.opacity() * m_progress);
        const QRectF check(knob.center() - QPointF(kCheck / 2, kCheck / 2), QSizeF(kCheck, kCheck));
        SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/check.svg"), check, tokens.primary);
    }
}

} // namespace tovrin
