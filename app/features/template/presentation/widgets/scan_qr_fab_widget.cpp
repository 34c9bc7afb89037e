/*
 * Draws and runs a round button inside a square widget. The widget is larger than the disc to
 * leave room for the shadow, so hit testing is done against the circle and not the square. Hover,
 * press and focus only change how the disc is painted; a click runs the callback given at
 * construction.
 */
#include "features/template/presentation/widgets/scan_qr_fab_widget.h"

#include "core/presentation/bottom_sheet/asset_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/template/presentation/widgets/template_semantics_ids.h"

#include <QPainter>
#include <QPainterPath>

namespace tovrin {
namespace {

// Room around the disc on each side; it is also the number of shadow rings.
constexpr int kShadowMargin = 6;
constexpr int kFabIconSize = 26;

} // namespace

ScanQrFabWidget::ScanQrFabWidget(std::function<void()> onScan, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QString::fromLatin1(TemplateSemanticsIds::kScanQrFab));
    setAccessibleName(tovrin::tr(QStringLiteral("scanQrCode")));
    setAccessibleDescription(tovrin::tr(QStringLiteral("joinProject")));
    setToolTip(accessibleName());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [onScan = std::move(onScan)] {
        // Calling an empty std::function throws, so a button without a callback ignores the click.
        if (onScan) {
            onScan();
        }
    });
}

QSize ScanQrFabWidget::sizeHint() const {
    // The disc plus the margin on both sides: 56 + 2 * 6 = 68 in each direction.
    return {kDiameter + 2 * kShadowMargin, kDiameter + 2 * kShadowMargin};
}

bool ScanQrFabWidget::hitButton(const QPoint& pos) const {
    const QPointF centre = QRectF(rect()).center();
    const QPointF d = QPointF(pos) - centre;
    // Compares squared distances, which avoids a square root. With the centre at (34, 34) and a
    // radius of 28, the limit is 784: (34, 6) gives 784 and hits, while (6, 6) gives 1568 and
    // misses, although it lies in the disc's bounding square.
    return d.x() * d.x() + d.y() * d.y() <= (kDiameter / 2.0) * (kDiameter / 2.0);
}

void ScanQrFabWidget::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ScanQrFabWidget::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ScanQrFabWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(kShadowMargin, kShadowMargin, kDiameter, kDiameter);

    // A soft shadow: a few widening rings of the shadow colour.
    QColor shadow = tokens.shadow;
    for (int i = kShadowMargin; i > 0; --i) {
        shadow.setAlphaF(0.05);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shadow);
        // Each ring is a full ellipse, i wider than the disc on every side and moved down by 2.
        // They overlap, so near the disc up to six faint layers add up, while the outer edge has
        // just one.
        painter.drawEllipse(disc.adjusted(-i, -i + 2, i, i + 2));
    }

    QColor fill = tokens.primary;
    // Press wins over hover, since the pointer is normally over the button while it is held down.
    if (isDown()) {
        fill = fill.darker(115);
    } else if (m_hovered) {
        fill = fill.lighter(110);
    }
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    if (hasFocus()) {
        painter.setPen(QPen(tokens.onPrimary, 2));
        painter.setBrush(Qt::NoBrush);
        // The focus ring lies 3 inside the edge, where the on-primary colour stands out against
        // the fill.
        painter.drawEllipse(disc.adjusted(3, 3, -3, -3));
    }

    // The icon is drawn in the on-primary colour over the disc.
    const QRectF iconRect(disc.center().x() - kFabIconSize / 2.0, disc.center().y() - kFabIconSize / 2.0, kFabIconSize,
                          kFabIconSize);
    // The image has device pixels and is then told its ratio, so the icon stays sharp: at a ratio
    // of 2 it is 52 by 52 pixels but still covers 26 by 26 units.
    QImage icon(iconRect.size().toSize() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    icon.setDevicePixelRatio(devicePixelRatioF());
    icon.fill(Qt::transparent);
    {
        QPainter iconPainter(&icon);
        iconPainter.setRenderHint(QPainter::Antialiasing);
        AssetIcon::paint(iconPainter, QRectF(0, 0, kFabIconSize, kFabIconSize),
                         QStringLiteral("assets/icons/qr-code.svg"));
        // SourceIn keeps the transparency of what is already drawn and replaces its colour, so the
        // fill below tints the icon's shape and leaves its surroundings clear. That is why the
        // icon needs an image of its own.
        iconPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        iconPainter.fillRect(QRectF(0, 0, kFabIconSize, kFabIconSize), tokens.onPrimary);
    }
    painter.drawImage(iconRect.topLeft(), icon);
}

} // namespace tovrin
