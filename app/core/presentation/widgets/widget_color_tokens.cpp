/*
 * Looks up a widget's colour tokens and falls back to the light ones when the lookup throws
 * StateError; other exceptions pass through.
 */
#include "core/presentation/widgets/widget_color_tokens.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"

namespace tovrin {

const AppColorTokens& widgetColorTokens(const QWidget* widget) {
    try {
        return AppColorTokens::of(widget);
    } catch (const StateError& error) {
        // One flag serves all widgets, so repeated painting does not flood the log.
        static bool logged = false;
        if (!logged) {
            logged = true;
            AppLogger::tag(QStringLiteral("Widgets"))->w(error.message());
        }
        return AppColorTokens::light();
    }
}

} // namespace tovrin
