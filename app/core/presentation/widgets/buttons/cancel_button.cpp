/*
 * Sets up an outlined button whose tap closes the surrounding dialog or sheet, or emits a signal
 * if there is none.
 */
#include "core/presentation/widgets/buttons/cancel_button.h"

#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

namespace tovrin {

CancelButton::CancelButton(QWidget* parent) : InkButton(tovrin::tr(QStringLiteral("cancel")), {}, parent) {
    setObjectName(QStringLiteral("cancelButton"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    setFillColor(tokens.surface);
    setContentColor(tokens.textSecondary);
    setBorder(InkButtonBorder{tokens.textSecondary, 1});
    // Replaces the empty callback given to the base class; the signal is the fallback when nothing
    // was closed.
    setOnTap([this] {
        if (!RouteCloser::closeCurrentRoute(this)) {
            Q_EMIT closeRequested();
        }
    });
}

} // namespace tovrin
