/*
 * Supplies the colour values of the light theme, finds the tokens that apply to a widget, and
 * blends two sets of tokens. The lookup goes through AppThemeData, which finds the theme by
 * walking up the widget's parents. Both token lists below are filled by position, so their order
 * must match the field order of the struct.
 */
#include "core/presentation/theme/app_color_tokens.h"

#include "core/error/exceptions.h"
#include "core/presentation/theme/app_theme_data.h"

namespace tovrin {

namespace {

QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
    // Each channel is blended on its own and then clamped, because a t outside 0 to 1
    // extrapolates: from 200 to 255 at t = 1.5 gives 282.5, which is cut to 255. Within the range,
    // 100 to 200 at t = 0.25 gives 125.
    const auto mix = [t](int x, int y) { return qBound(0, qRound(x + (y - x) * t), 255); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), mix(a.alpha(), b.alpha()));
}

} // namespace

const AppColorTokens& AppColorTokens::light() {
    // Values are 0xAARRGGBB. The last one, the shadow, is black with alpha 10 of 255; the others
    // are opaque.
    static const AppColorTokens tokens{
        argb(0xFFFFFFFF), argb(0xFFF4F4F4), argb(0xFFF5F7F9), argb(0xFF0B1031), argb(0xFF4B5565),
        argb(0xFFC0C6D1), argb(0xFFB4B6C2), argb(0xFF3E36D3), argb(0xFFF9F5FF), argb(0xFFFFFFFF),
        argb(0xFFDE4848), argb(0xFFD0DCE8), argb(0xFFE3E8EF), argb(0xFFEEC43F), argb(0xFF5770BF),
        argb(0xFF84AB54), argb(0xFF8D8D8D), argb(0xFFDC3C20), argb(0xFF343CDD), argb(0x0A000000),
    };
    return tokens;
}

const AppColorTokens& AppColorTokens::of(const QWidget* widget) {
    const AppThemeData& theme = AppThemeData::of(widget);
    if (!theme.colorTokens) {
        throw StateError(QStringLiteral("No AppColorTokens found in Theme"));
    }
    // This refers into the theme object itself, so it stays valid only while that theme lives and
    // keeps its tokens.
    return *theme.colorTokens;
}

AppColorTokens AppColorTokens::lerp(const AppColorTokens& o, double t) const {
    return AppColorTokens{
        lerpColor(surface, o.surface, t),
        lerpColor(background, o.background, t),
        lerpColor(surfaceSubtle, o.surfaceSubtle, t),
        lerpColor(textPrimary, o.textPrimary, t),
        lerpColor(textSecondary, o.textSecondary, t),
        lerpColor(controlInactive, o.controlInactive, t),
        lerpColor(textTertiary, o.textTertiary, t),
        lerpColor(primary, o.primary, t),
        lerpColor(primaryLight, o.primaryLight, t),
        lerpColor(onPrimary, o.onPrimary, t),
        lerpColor(error, o.error, t),
        lerpColor(border, o.border, t),
        lerpColor(borderLight, o.borderLight, t),
        lerpColor(nodeSystem, o.nodeSystem, t),
        lerpColor(nodeSubsystem, o.nodeSubsystem, t),
        lerpColor(nodeItem, o.nodeItem, t),
        lerpColor(nodePart, o.nodePart, t),
        lerpColor(nodeMain, o.nodeMain, t),
        lerpColor(accent, o.accent, t),
        lerpColor(shadow, o.shadow, t),
    };
}

} // namespace tovrin
