/*
 * Builds the log screens' colours from a set of app colour tokens. The page, text and card colours
 * come straight from the tokens, while the table of key colours mixes tokens with fixed values.
 * Entries taken from tokens follow the palette passed in; the fixed ones stay the same under every
 * palette. The result is a plain value that colorFor and hasColor then look up by key, so a change
 * of tokens needs a new call to from.
 */
#include "core/presentation/state/log_history_view_theme.h"

#include "core/presentation/theme/app_color_tokens.h"

namespace tovrin {

LogHistoryViewTheme LogHistoryViewTheme::from(const AppColorTokens& tokens) {
    LogHistoryViewTheme theme;
    theme.backgroundColor = tokens.background;
    theme.textColor = tokens.textPrimary;
    theme.cardColor = tokens.surface;
    // fromRgba takes the alpha from the top byte, which QColor's constructor from a QRgb ignores.
    // 0xFFEF6C00 is therefore opaque, with red EF, green 6C and blue 00.
    const auto argb = [](quint32 value) { return QColor::fromRgba(value); };
    // Lookups match the whole key, case included: "error" and "General" must be spelled exactly
    // so, and "Database" and "Database State" are separate entries. Repeating a key further down
    // would replace its earlier colour.
    theme.colors = {
        {QStringLiteral("error"), tokens.error},
        {QStringLiteral("warning"), argb(0xFFEF6C00)},
        {QStringLiteral("info"), tokens.accent},
        {QStringLiteral("debug"), tokens.textSecondary},
        {QStringLiteral("verbose"), tokens.textTertiary},
        {QStringLiteral("General"), tokens.textSecondary},
        {QStringLiteral("Database"), argb(0xFF42A5F5)},
        {QStringLiteral("Network"), argb(0xFF29B6F6)},
        {QStringLiteral("Navigation"), argb(0xFFAB47BC)},
        {QStringLiteral("User Action"), argb(0xFFFF7043)},
        {QStringLiteral("State"), argb(0xFF66BB6A)},
        {QStringLiteral("Use Case"), argb(0xFFEC407A)},
        {QStringLiteral("Repository"), argb(0xFF8D6E63)},
        {QStringLiteral("Changelog"), argb(0xFF26C6DA)},
        {QStringLiteral("Validation"), argb(0xFFD4E157)},
        {QStringLiteral("Performance"), argb(0xFFFFCA28)},
        {QStringLiteral("Lifecycle"), argb(0xFF90A4AE)},
        {QStringLiteral("Discovery"), argb(0xFF26A69A)},
        {QStringLiteral("Sync"), argb(0xFF5C6BC0)},
        {QStringLiteral("CRUD"), argb(0xFF7E57C2)},
        {QStringLiteral("AppLifecycle"), argb(0xFFEF5350)},
        {QStringLiteral("LifecycleObserver"), argb(0xFFFFA726)},
        {QStringLiteral("MDNS Service"), argb(0xFF4DD0E1)},
        {QStringLiteral("Network Transmission"), argb(0xFF00ACC1)},
        {QStringLiteral("User Journey"), argb(0xFFE65100)},
        {QStringLiteral("Database State"), argb(0xFF283593)},
        {QStringLiteral("Connection Quality"), argb(0xFF00897B)},
        {QStringLiteral("Platform Network"), argb(0xFF0277BD)},
        // Record kinds of the history view itself; no record of this system carries them.
        {QStringLiteral("critical"), tokens.error},
        {QStringLiteral("exception"), tokens.error},
        {QStringLiteral("web error"), tokens.error},
        {QStringLiteral("web request"), tokens.accent},
        {QStringLiteral("bloc event"), tokens.accent},
        {QStringLiteral("web response"), argb(0xFF2E7D32)},
        {QStringLiteral("bloc create"), argb(0xFF2E7D32)},
        {QStringLiteral("bloc transition"), argb(0xFF2E7D32)},
        {QStringLiteral("bloc close"), tokens.error},
        {QStringLiteral("route"), tokens.primary},
    };
    return theme;
}

} // namespace tovrin
