/*
 * Draws an SVG icon in a round, fixed-size button and runs a callback when it is clicked. Mouse
 * events go through the base class, which decides what counts as a press, and drive the ripple
 * alongside it. The paint event stacks hover tint, ripple, focus ring and icon, in that order, so
 * the icon stays on top. Focus events only record whether focus came by the keyboard, which
 * decides if the ring is drawn.
 */
#include "core/presentation/widgets/buttons/svg_icon_button.h"

#include "core/presentation/widgets/buttons/ink_ripple.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/uncaught_error.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tovrin {

SvgIconButton::SvgIconButton(qreal iconSize, QString assetPath, std::function<void()> onTap, std::optional<QColor> tint,
                             int padding, QWidget* parent)
    : QAbstractButton(parent), m_iconSize(std::max<qreal>(0, iconSize)), m_assetPath(std::move(assetPath)),
      m_onTap(std::move(onTap)), m_tint(std::move(tint)), m_padding(std::max(0, padding)),
      m_ripple(new InkRipple(this)) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    // Reads the icon size and padding, so both must be set by now; later changes of either would
    // need the size fixed again.
    setFixedSize(sizeHint());
    // The clicked signal covers mouse and keyboard activation alike. The callback is looked up at
    // click time, so setOnTap needs no new connection and an empty callback does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap) {
            runGuarded(QStringLiteral("SvgIconButton tap"), m_onTap);
        }
    });
}

void SvgIconButton::setOnTap(std::function<void()> onTap) {
    m_onTap = std::move(onTap);
}

void SvgIconButton::setTint(std::optional<QColor> tint) {
    m_tint = std::move(tint);
    update();
}

QSize SvgIconButton::sizeHint() const {
    // A fractional icon size is rounded up so the icon is not cut: 20.5 with padding 6 gives 21 +
    // 12 = 33.
    const int side = static_cast<int>(std::ceil(m_iconSize)) + 2 * m_padding;
    return QSize(side, side);
}

bool SvgIconButton::hitButton(const QPoint& pos) const {
    // Only the circle takes presses. With a side of 36 the radius is 18, so the corner (0, 0),
    // about 25.5 from the centre, misses.
    const QPointF centre = QRectF(rect()).center();
    return QLineF(centre, pos).length() <= std::max(width(), height()) / 2.0;
}

void SvgIconButton::mousePressEvent(QMouseEvent* event) {
    QAbstractButton::mousePressEvent(event);
    // The base class sets the down state only for a left press that hitButton accepts, so it has
    // to run first; a press in a corner starts no ripple.
    if (isDown()) {
        // A round button's ripple spreads from its centre, whatever the press point.
        m_ripple->press(QRectF(rect()).center());
    }
}

void SvgIconButton::mouseReleaseEvent(QMouseEvent* event) {
    // The fade starts first because the base class emits clicked from its handler, and the tap
    // callback runs inside that call.
    m_ripple->release();
    QAbstractButton::mouseReleaseEvent(event);
}

void SvgIconButton::focusInEvent(QFocusEvent* event) {
    // Focus gained for other reasons, a click or the window becoming active among them, shows no
    // ring.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void SvgIconButton::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void SvgIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    if (underMouse() && isEnabled()) {
        QColor hover = tokens.textPrimary;
        hover.setAlphaF(0.06);
        painter.fillPath(circle, hover);
    }
    QColor splash = tokens.textPrimary;
    splash.setAlphaF(0.12);
    m_ripple->paint(painter, circle, splash);
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(tokens.primary, 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the pen width, which keeps the 2-pixel ring inside the widget.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    const QRectF iconArea(m_padding, m_padding, m_iconSize, m_iconSize);
    if (!isEnabled()) {
        // Set after the other layers are drawn, so it dims the icon alone.
        painter.setOpacity(0.38);
    }
    SvgIconRenderer::paint(painter, m_assetPath, iconArea, m_tint);
}

} // namespace tovrin
