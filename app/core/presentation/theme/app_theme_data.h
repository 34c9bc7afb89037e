#pragma once

#include "core/presentation/theme/app_color_tokens.h"

#include <QColor>
#include <QPalette>
#include <QString>

#include <optional>

class QWidget;

namespace tovrin {

// The application's one theme (light; there is no dark theme and no switch).
struct AppThemeData {
    struct ColorScheme {
        QColor primary;
        QColor onPrimary;
        QColor secondary;
        QColor onSecondary;
        QColor error;
        QColor onError;
        QColor surface;
        QColor onSurface;
        QColor outline;
        QColor outlineVariant;
        QColor background;
        QColor onBackground;

        bool operator==(const ColorScheme&) const = default;
    };

    QString fontFamily;
    QColor scaffoldBackground;
    QColor dividerColor;
    ColorScheme colorScheme;
    QColor iconColor;
    QColor appBarBackground;
    QColor appBarIconColor;
    QColor dialogBackground;
    qreal dialogCornerRadius = 0;
    QColor bottomSheetBackground;
    qreal bottomSheetTopCornerRadius = 0;
    qreal dividerSpace = 1;
    qreal dividerThickness = 1;
    QColor tooltipBackground;
    qreal tooltipCornerRadius = 0;
    std::optional<AppColorTokens> colorTokens;

    static const AppThemeData& light();

    // The theme in force for a widget: the one set on it or its nearest ancestor, else the application's.
    static const AppThemeData& of(const QWidget* widget);
    // Sets the theme of a widget and its descendants (the theme must outlive them).
    static void setFor(QWidget* widget, const AppThemeData* theme);
    // Sets the application's theme, its palette and its default font.
    static void installApplicationTheme(const AppThemeData* theme);

    // The font families in the order they are tried: the theme's family, then the system sans-serif
    // (the theme's family is not packaged here).
    QStringList fontFamilies() const;
    QPalette palette() const;

    bool operator==(const AppThemeData&) const = default;
};

} // namespace tovrin
