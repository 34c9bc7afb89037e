/*
 * Measures and paints a QMenu as a rounded panel with a shadow, leaving to Fusion whatever is not
 * handled here. pixelMetric reserves the shadow margin and padding around the items,
 * sizeFromContents sizes each row through itemWidth, and drawPrimitive and drawControl then paint
 * inside that same room. Both halves use the same constants, shownText and labelFont, so a label
 * gets the width it was measured at. A change to how a row is laid out has to be made in itemWidth
 * and drawControl together.
 */
#include "core/presentation/util/dropdown_menu_style.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/elevation_shadow.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include <cmath>

namespace tovrin {

namespace {

QColor dividerColor() {
    return QColor::fromRgba(0xFFD0DCE8);
}

QColor labelColor() {
    return QColor::fromRgba(0xFF0B1031);
}

// Shared by itemWidth and drawControl: measuring in one font and drawing in another would cut
// labels or leave a gap.
QFont labelFont(const QFont& base) {
    return Font().w400().s16().toFont(base);
}

// A menu text as shown: "&&" stands for one ampersand, a single one marks the mnemonic.
QString shownText(const QString& menuText) {
    QString text = menuText;
    // The double ampersand is parked as U+0001 while the single ones are removed: "A && B" ends as
    // "A & B" and "&Open" as "Open". Removing first would lose both kinds.
    return text.replace(QStringLiteral("&&"), QStringLiteral("\u0001"))
        .remove(QLatin1Char('&'))
        .replace(QChar(1), QLatin1Char('&'));
}

} // namespace

// QProxyStyle takes ownership of the Fusion style created here.
DropdownMenuStyle::DropdownMenuStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int DropdownMenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_SmallIconSize:
        return kIconSize;
    // With these at zero, the two margins below alone decide the space between the menu window's
    // edge and its items.
    case PM_MenuPanelWidth:
    case PM_MenuDesktopFrameWidth:
    case PM_MenuTearoffHeight:
    case PM_MenuScrollerHeight:
        return 0;
    case PM_MenuHMargin:
        return kShadowMargin;
    case PM_MenuVMargin:
        // 8 for the shadow and 8 inside the panel: the first item starts 16 below the window's top
        // edge.
        return kShadowMargin + kVerticalPadding;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int DropdownMenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const {
    // With scrolling off, QMenu breaks a menu too tall for the screen into columns instead of
    // adding scrollers.
    if (hint == SH_Menu_Scrollable) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QSize DropdownMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                          const QWidget* widget) const {
    if (type != CT_MenuItem) {
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
    // The cast gives null for a missing option or one of another type; the row is then measured as
    // an empty label in the widget's font.
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (item != nullptr && item->menuItemType == QStyleOptionMenuItem::Separator) {
        // One pixel high, as drawControl paints it. The width of 1 does not matter, since QMenu
        // stretches the rows to the widest one.
        return QSize(1, 1);
    }
    const QString text = item != nullptr ? shownText(item->text) : QString();
    const QFont base = item != nullptr ? item->font : (widget != nullptr ? widget->font() : QFont());
    return QSize(itemWidth(text, base), kItemHeight);
}

int DropdownMenuStyle::itemWidth(const QString& label, const QFont& menuFont) {
    // Rounded up, and one pixel to spare: the label is drawn at fractional advances.
    const qreal textWidth = QFontMetricsF(labelFont(menuFont)).horizontalAdvance(label);
    // A label 57.3 wide gives 12 + 20 + 10 + 58 + 1 + 12 = 113. The icon's room is counted even
    // when an item has no icon, so the labels line up.
    return kHorizontalPadding + kIconSize + kIconGap + static_cast<int>(std::ceil(textWidth)) + 1 + kHorizontalPadding;
}

void DropdownMenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const {
    if (element != PE_PanelMenu && element != PE_FrameMenu) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    if (element == PE_FrameMenu) {
        return;
    }
    const AppColorTokens& tokens = widgetColorTokens(widget);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A menu window of 200 by 104 gets a panel of 184 by 88, starting at (8, 8).
    const QRectF panel = QRectF(option->rect).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    // Painted before the fill, so that the panel lies over the shadow. The elevation of 6 stays
    // below the margin of 8.
    paintElevationShadow(*painter, panel, kCornerRadius, kShadowMargin - 2, tokens.shadow);
    QPainterPath box;
    box.addRoundedRect(panel, kCornerRadius, kCornerRadius);
    painter->fillPath(box, tokens.surface);
    painter->restore();
}

void DropdownMenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    if (element == CE_MenuEmptyArea) {
        return; // the panel is painted once, with its corners
    }
    if (element != CE_MenuItem) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (item == nullptr) {
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect area = option->rect;
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        painter->fillRect(QRect(area.left(), area.top(), area.width(), 1), dividerColor());
        painter->restore();
        return;
    }
    // A disabled item shows no highlight even while it is selected.
    const bool highlighted = (option->state & State_Selected) != 0 && (option->state & State_Enabled) != 0;
    if (highlighted) {
        QColor hover = labelColor();
        hover.setAlphaF(0.06);
        painter->fillRect(area, hover);
    }
    // In a row 44 high the icon starts (44 - 20) / 2 = 12 from the top.
    const QRect iconRect(area.left() + kHorizontalPadding, area.top() + (area.height() - kIconSize) / 2, kIconSize,
                         kIconSize);
    if (!item->icon.isNull()) {
        item->icon.paint(painter, iconRect);
    }
    // QRect::right() is the last pixel inside, hence the + 1. In a row 113 wide starting at 0, the
    // icon ends at 31, the text starts at 42 and is 112 - 12 - 31 - 10 = 59 wide: the 58 + 1 that
    // itemWidth counted.
    const QRect textRect(iconRect.right() + 1 + kIconGap, area.top(),
                         area.right() - kHorizontalPadding - iconRect.right() - kIconGap, area.height());
    const QFont font = labelFont(item->font);
    painter->setFont(font);
    painter->setPen(labelColor());
    const QString text = shownText(item->text);
    // Shortens the label only when the row is narrower than itemWidth asked for.
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(0, textRect.width()));
    // Without Qt::TextShowMnemonic, an ampersand left by shownText is drawn as it is.
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter->restore();
}

} // namespace tovrin
