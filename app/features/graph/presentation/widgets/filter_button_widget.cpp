/*
 * Paints a fixed-size square icon button with a plain and a highlighted look. The highlight is a
 * flag set from outside: a click only runs the callback, and the owner calls setHighlighted() to
 * change the look. The setters store their value and schedule a repaint, which reads the flag, the
 * icon path and the colours afresh.
 */
#include "features/graph/presentation/widgets/filter_button_widget.h"

#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/uncaught_error.h"

#include <QPainter>
#include <QPainterPath>

namespace tovrin {

namespace {
constexpr int kFilterIconSize = 24;
constexpr qreal kFilterButtonRadius = 10;
} // namespace

FilterButtonWidget::FilterButtonWidget(QString iconAssetPath, bool highlighted, const QString& accessibleLabel,
                                       std::function<void()> onTap, QWidget* parent)
    : GraphPressable(parent), m_iconAssetPath(std::move(iconAssetPath)), m_highlighted(highlighted) {
    setAccessibleName(accessibleLabel);
    setToolTip(accessibleLabel);
    // Keeps Qt from holding a checked state beside m_highlighted.
    setCheckable(false);
    setFixedSize(kSize, kSize);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        // Without a callback the click has no effect.
        if (onTap) {
            runGuarded(QStringLiteral("FilterButtonWidget"), onTap);
        }
    });
}

void FilterButtonWidget::setHighlighted(bool highlighted) {
    // An unchanged flag causes no repaint.
    if (m_highlighted != highlighted) {
        m_highlighted = highlighted;
        update();
    }
}

void FilterButtonWidget::setIconAssetPath(QString iconAssetPath) {
    m_iconAssetPath = std::move(iconAssetPath);
    update();
}

QSize FilterButtonWidget::sizeHint() const {
    return {kSize, kSize};
}

void FilterButtonWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset of half a pixel puts the 1 wide border wholly inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kFilterButtonRadius, kFilterButtonRadius);
    painter.fillPath(shape, m_highlighted ? tokens.accent : tokens.surface);
    // The accent fill stands without a border.
    if (!m_highlighted) {
        painter.setPen(QPen(tokens.border, 1));
        painter.drawPath(shape);
    }
    paintInteraction(painter, shape);
    const QRectF icon((width() - kFilterIconSize) / 2.0, (height() - kFilterIconSize) / 2.0, kFilterIconSize,
                      kFilterIconSize);
    SvgIconRenderer::paint(painter, m_iconAssetPath, icon, m_highlighted ? tokens.onPrimary : tokens.textPrimary);
}

} // namespace tovrin
