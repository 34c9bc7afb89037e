#pragma once

#include <QFont>
#include <QProxyStyle>
#include <QString>

namespace tovrin {

// The look of the anchored dropdown menu: a white panel with rounded corners and a soft shadow, items
// 44 high with a 20 px icon and the label, thin dividers between them, as wide as its longest label
// needs (a label is never cut). The shadow needs room, so the menu window is larger than its panel by
// kShadowMargin on each side.
class DropdownMenuStyle final : public QProxyStyle {
    Q_OBJECT
public:
    DropdownMenuStyle();

    static constexpr int kItemHeight = 44;
    static constexpr int kIconSize = 20;
    static constexpr int kShadowMargin = 8;
    static constexpr int kVerticalPadding = 8;
    static constexpr int kHorizontalPadding = 12;
    static constexpr int kIconGap = 10;
    static constexpr qreal kCornerRadius = 8;

    // The width of an item showing the label (with its icon and paddings), in the menu's label font.
    static int itemWidth(const QString& label, const QFont& menuFont);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace tovrin
