#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// The application's text style: attributes that are not set are taken from the surrounding text. The
// chainable modifiers each return a changed copy, e.g. Font().w700().s18().white().
class CTextStyle {
public:
    bool inherit = true;
    std::optional<QColor> color;
    std::optional<QString> fontFamily;
    QStringList fontFamilyFallback;
    std::optional<qreal> fontSize; // logical pixels
    std::optional<int> fontWeight; // 100 … 900
    std::optional<bool> italic;
    std::optional<qreal> letterSpacing; // logical pixels
    std::optional<qreal> wordSpacing;
    std::optional<qreal> height; // line-height factor
    std::optional<bool> underline;
    std::optional<bool> strikeOut;

    CTextStyle s8() const { return withSize(8); }
    CTextStyle s10() const { return withSize(10); }
    CTextStyle s12() const { return withSize(12); }
    CTextStyle s13() const { return withSize(13); }
    CTextStyle s14() const { return withSize(14); }
    CTextStyle s16() const { return withSize(16); }
    CTextStyle s18() const { return withSize(18); }
    CTextStyle s20() const { return withSize(20); }
    CTextStyle s24() const { return withSize(24); }
    CTextStyle w400() const { return withWeight(400); }
    CTextStyle w500() const { return withWeight(500); }
    CTextStyle w600() const { return withWeight(600); }
    CTextStyle w700() const { return withWeight(700); }
    CTextStyle w800() const { return withWeight(800); }
    CTextStyle black() const { return withColor(QColor::fromRgba(0xFF0B1031)); }
    CTextStyle white() const { return withColor(QColor::fromRgba(0xFFFFFFFF)); }
    CTextStyle gray() const { return withColor(QColor::fromRgba(0xFF4B5565)); }
    CTextStyle h15() const {
        CTextStyle s = *this;
        s.height = 1.5;
        return s;
    }
    CTextStyle withColor(const QColor& value) const {
        CTextStyle s = *this;
        s.color = value;
        return s;
    }
    CTextStyle withSize(qreal value) const {
        CTextStyle s = *this;
        s.fontSize = value;
        return s;
    }
    CTextStyle withWeight(int value) const {
        CTextStyle s = *this;
        s.fontWeight = value;
        return s;
    }

    // The style's font over a base font (the set attributes win). Sizes are pixel sizes.
    QFont toFont(const QFont& base = QFont()) const;
    // The font families tried in order: the style's family, its fallbacks, then the system sans-serif.
    QStringList families() const;

    bool operator==(const CTextStyle&) const = default;
};

// The base of all text in the kit: family "Mulish", size 14, letter spacing 0.3, no colour.
CTextStyle Font();

} // namespace tovrin
