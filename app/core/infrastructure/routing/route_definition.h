#pragma once

#include "core/infrastructure/routing/route_match.h"

#include <QString>

#include <functional>
#include <optional>
#include <typeindex>

namespace tovrin {

// Whether a route's page needs the navigation's extra.
enum class RouteExtra { none, required, optional };

// What a route shows when its page cannot be built from the navigation (its extra is missing).
enum class RouteFallback {
    // The translation of the route's error key ("error" when it has none).
    keyed,
    // The translation of "error" (the sharing routes).
    sharing,
    // The untranslated text "Error".
    fixed,
};

// One row of the route table. The page itself is built by the widget layer, which looks the route up
// by its name.
struct RouteDefinition {
    using Redirect = std::function<std::optional<QString>(const RouteMatch&)>;

    // Segments starting with ':' capture a parameter, e.g. "/node/:nodeId".
    QString path;
    QString name;
    RouteExtra extra = RouteExtra::none;
    // The type the extra must have when one is given; none accepts anything.
    std::optional<std::type_index> extraType;
    RouteFallback fallback = RouteFallback::keyed;
    // For RouteFallback::keyed; "error" when empty.
    QString errorKey;
    // The route's own redirect, run after the top-level one; none or an empty answer stays.
    Redirect redirect;

    // The text of the route's fallback page.
    QString fallbackText() const;
};

} // namespace tovrin
