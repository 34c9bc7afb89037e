/*
 * Turns a route's fallback kind into the text of its error page, translated or fixed.
 */
#include "core/infrastructure/routing/route_definition.h"

#include "core/util/translations.h"

namespace tovrin {

QString RouteDefinition::fallbackText() const {
    switch (fallback) {
    case RouteFallback::keyed:
        return tr(errorKey.isEmpty() ? QStringLiteral("error") : errorKey);
    case RouteFallback::sharing:
        return tr(QStringLiteral("error"));
    case RouteFallback::fixed:
        return QStringLiteral("Error");
    }
    // Reached only when fallback holds a value outside the enum.
    return QStringLiteral("Error");
}

} // namespace tovrin
