/*
 * Turns a style whose attributes are optional into a QFont. toFont() starts from a copy of the
 * base font and overwrites just what the style sets, while Font() supplies the preset that callers
 * refine. Colour and line height have no place in a QFont, so painting code must apply them
 * itself.
 */
#include "core/presentation/style/base/text_styles/c_text_style.h"

namespace tovrin {

namespace {

QFont::Weight qtWeight(int weight) {
    return static_cast<QFont::Weight>(qBound(100, weight, 900));
}

} // namespace

QStringList CTextStyle::families() const {
    QStringList list;
    if (fontFamily) {
        list << *fontFamily;
    }
    // When a fallback repeats a later entry, removeDuplicates() keeps its first position, so the
    // order of preference holds.
    list << fontFamilyFallback << QStringLiteral("DejaVu Sans") << QStringLiteral("sans-serif");
    list.removeDuplicates();
    return list;
}

QFont CTextStyle::toFont(const QFont& base) const {
    QFont font = base;
    if (fontFamily) {
        font.setFamilies(families());
    }
    if (fontSize) {
        // QFont needs a positive whole pixel size: 13.5 becomes 14, and 0.2 becomes 1 rather than
        // 0.
        font.setPixelSize(qMax(1, qRound(*fontSize)));
    }
    if (fontWeight) {
        font.setWeight(qtWeight(*fontWeight));
    }
    if (italic) {
        font.setItalic(*italic);
    }
    if (letterSpacing) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    }
    if (wordSpacing) {
        font.setWordSpacing(*wordSpacing);
    }
    if (underline) {
        font.setUnderline(*underline);
    }
    if (strikeOut) {
        font.setStrikeOut(*strikeOut);
    }
    return font;
}

CTextStyle Font() {
    CTextStyle style;
    style.inherit = true;
    style.fontFamily = QStringLiteral("Mulish");
    style.fontSize = 14;
    style.letterSpacing = 0.3;
    return style;
}

} // namespace tovrin
