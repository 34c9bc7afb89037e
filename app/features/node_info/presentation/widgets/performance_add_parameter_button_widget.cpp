/*
 * A flat, left-aligned text button with an icon that runs the caller's callback on each click.
 */
#include "features/node_info/presentation/widgets/performance_add_parameter_button_widget.h"

#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

namespace tovrin {

PerformanceAddParameterButtonWidget::PerformanceAddParameterButtonWidget(std::function<void()> onTap, QWidget* parent)
    : QPushButton(tovrin::tr(QStringLiteral("addParameter")), parent) {
    setObjectName(QStringLiteral("performanceAddParameterButton"));
    setAccessibleName(tovrin::tr(QStringLiteral("addParameter")));
    const AppColorTokens& tokens = widgetColorTokens(this);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kHeight);
    // Rendered for the screen's pixel ratio at construction, so the 18-unit icon is sharp on
    // high-density displays.
    setIcon(QIcon(
        SvgIconRenderer::pixmap(QStringLiteral("assets/icons/plus.svg"), 18, tokens.accent, devicePixelRatioF())));
    setIconSize(QSize(18, 18));
    setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; text-align: left; padding: 0 4px; "
                                 "font-weight: 600; }")
                      .arg(tokens.accent.name()));
    // The connection owns the callback, so whatever it captures lives until the button is
    // destroyed or disconnected. An empty function makes a click do nothing.
    connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) {
            onTap();
        }
    });
}

} // namespace tovrin
