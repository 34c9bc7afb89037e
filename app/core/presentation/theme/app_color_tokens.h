#pragma once

#include <QColor>

class QWidget;

namespace tovrin {

// The twenty named colours of the application's one light theme, among them the node-type colours of
// the equipment graph. Screens take their colours from here only.
struct AppColorTokens {
    QColor surface;
    QColor background;
    QColor surfaceSubtle;
    QColor textPrimary;
    QColor textSecondary;
    QColor controlInactive;
    QColor textTertiary;
    QColor primary;
    QColor primaryLight;
    QColor onPrimary;
    QColor error;
    QColor border;
    QColor borderLight;
    QColor nodeSystem;
    QColor nodeSubsystem;
    QColor nodeItem;
    QColor nodePart;
    QColor nodeMain;
    QColor accent;
    QColor shadow;

    // The values of the light theme.
    static const AppColorTokens& light();
    // The tokens of the theme in force for the widget (see AppThemeData::of); throws StateError
    // "No AppColorTokens found in Theme" when that theme carries none.
    static const AppColorTokens& of(const QWidget* widget);
    // Every colour interpolated linearly towards other's at t (0 → this, 1 → other).
    AppColorTokens lerp(const AppColorTokens& other, double t) const;

    bool operator==(const AppColorTokens&) const = default;
};

} // namespace tovrin
