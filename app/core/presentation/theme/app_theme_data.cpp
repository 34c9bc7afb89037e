/*
 * Holds the light theme and decides which theme applies to a widget. A theme can be attached to a
 * widget as a dynamic property holding its address; of() searches from the widget upwards, then
 * tries the application theme, then light(). Themes are referred to by pointer and never copied
 * here, so an attached or installed theme must stay alive while lookups can reach it.
 */
#include "core/presentation/theme/app_theme_data.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace tovrin {

namespace {

constexpr const char* kThemeProperty = "tovrinTheme";

const AppThemeData* g_applicationTheme = nullptr;

QColor themeArgb(quint32 value) {
    return QColor::fromRgba(value);
}

} // namespace

const AppThemeData& AppThemeData::light() {
    // Built once, on first use, and kept until the program ends, so references from of() to this
    // theme stay valid.
    static const AppThemeData theme = [] {
        AppThemeData t;
        t.fontFamily = QStringLiteral("Mulish");
        t.scaffoldBackground = themeArgb(0xFFFFFFFF);
        t.dividerColor = themeArgb(0xFFD0DCE8);
        // Filled by position: the order must follow the fields of ColorScheme, in which each
        // colour is followed by the one drawn on it, except for the two outlines.
        t.colorScheme =
            ColorScheme{themeArgb(0xFF3E36D3), themeArgb(0xFFFFFFFF), themeArgb(0xFF03DAC6), themeArgb(0xFF000000),
                        themeArgb(0xFFDE4848), themeArgb(0xFFFFFFFF), themeArgb(0xFFFFFFFF), themeArgb(0xFF0B1031),
                        themeArgb(0xFFD0DCE8), themeArgb(0xFFE3E8EF), themeArgb(0xFFFFFFFF), themeArgb(0xFF000000)};
        t.iconColor = themeArgb(0xFF0B1031);
        t.appBarBackground = themeArgb(0xFFFFFFFF);
        t.appBarIconColor = themeArgb(0xFF0B1031);
        t.dialogBackground = themeArgb(0xFFFFFFFF);
        t.dialogCornerRadius = 20;
        t.bottomSheetBackground = themeArgb(0xFFFFFFFF);
        t.bottomSheetTopCornerRadius = 24;
        t.dividerSpace = 1;
        t.dividerThickness = 1;
        t.tooltipBackground = themeArgb(0xFF0B1031);
        t.tooltipCornerRadius = 8;
        t.colorTokens = AppColorTokens::light();
        return t;
    }();
    return theme;
}

const AppThemeData& AppThemeData::of(const QWidget* widget) {
    // The nearest theme wins. parentWidget() also crosses window borders, so a dialog with a
    // parent inherits the theme of that parent.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant value = w->property(kThemeProperty);
        if (value.isValid()) {
            return *reinterpret_cast<const AppThemeData*>(value.value<quintptr>());
        }
    }
    return g_applicationTheme != nullptr ? *g_applicationTheme : light();
}

void AppThemeData::setFor(QWidget* widget, const AppThemeData* theme) {
    // Setting an invalid QVariant removes a dynamic property, so null makes the widget inherit
    // from its ancestors again.
    widget->setProperty(kThemeProperty,
                        theme != nullptr ? QVariant::fromValue(reinterpret_cast<quintptr>(theme)) : QVariant());
}

void AppThemeData::installApplicationTheme(const AppThemeData* theme) {
    g_applicationTheme = theme;
    // Without an application object only the pointer is recorded. Null makes of() fall back to
    // light() and leaves the current palette and font as they are.
    if (theme != nullptr && qApp != nullptr) {
        QApplication::setPalette(theme->palette());
        // Starting from the current font keeps its size and weight; only the families change.
        QFont font = QApplication::font();
        font.setFamilies(theme->fontFamilies());
        QApplication::setFont(font);
    }
}

QStringList AppThemeData::fontFamilies() const {
    return {fontFamily, QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")};
}

QPalette AppThemeData::palette() const {
    QPalette p;
    p.setColor(QPalette::Window, scaffoldBackground);
    p.setColor(QPalette::Base, colorScheme.surface);
    p.setColor(QPalette::AlternateBase, AppColorTokens::light().surfaceSubtle);
    p.setColor(QPalette::WindowText, colorScheme.onSurface);
    p.setColor(QPalette::Text, colorScheme.onSurface);
    p.setColor(QPalette::ButtonText, colorScheme.onSurface);
    p.setColor(QPalette::Button, colorScheme.surface);
    p.setColor(QPalette::Highlight, colorScheme.primary);
    p.setColor(QPalette::HighlightedText, colorScheme.onPrimary);
    p.setColor(QPalette::ToolTipBase, tooltipBackground);
    p.setColor(QPalette::ToolTipText, colorScheme.onPrimary);
    // A theme may carry no colour tokens; the outline colour then stands in.
    p.setColor(QPalette::PlaceholderText, colorTokens ? colorTokens->textTertiary : colorScheme.outline);
    p.setColor(QPalette::Mid, dividerColor);
    return p;
}

} // namespace tovrin
