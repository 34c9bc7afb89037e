/*
 * Paints a round icon button and runs its tap action on a click. The stored action is the single
 * source of the button's state: whether it is set decides both the enabled flag and the icon
 * colour, so it has to be changed through the setter.
 */
#include "features/node_info/presentation/widgets/carousel_arrow_button.h"

#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/uncaught_error.h"

#include <QPainter>

namespace tovrin {

CarouselArrowButton::CarouselArrowButton(QString iconAsset, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), m_iconAsset(std::move(iconAsset)) {
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap) {
            // The copy keeps the function alive if the action replaces it or destroys the button.
            const std::function<void()> action = m_onTap;
            runGuarded(QStringLiteral("CarouselArrowButton"), [&] { action(); });
        }
    });
    // Goes through the setter so that the enabled flag matches the action from the start.
    setOnTap(std::move(onTap));
}

void CarouselArrowButton::setOnTap(std::function<void()> onTap) {
    m_onTap = std::move(onTap);
    setEnabled(static_cast<bool>(m_onTap));
    update();
}

QSize CarouselArrowButton::sizeHint() const {
    return {kSize, kSize};
}

void CarouselArrowButton::paintEvent(QPaintEvent*) {
    const AppColorTokens& colors = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = colors.surface;
    fill.setAlphaF(0.9F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(rect()));
    if (hasFocus()) {
        QPen ring(colors.primary);
        ring.setWidthF(2);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the ring inside the
        // button.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    // (32 - 20) / 2 = 6 on each side centres the icon.
    const qreal offset = (kSize - kIconSize) / 2.0;
    SvgIconRenderer::paint(painter, m_iconAsset, QRectF(offset, offset, kIconSize, kIconSize),
                           m_onTap ? colors.textPrimary : colors.textTertiary);
}

} // namespace tovrin
