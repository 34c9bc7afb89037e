#pragma once

#include "core/infrastructure/routing/route_definition.h"

#include <QList>

#include <functional>
#include <memory>

namespace tovrin {

class FeatureFlagService;

// The application's route table: the 22 routes in matching order with their names, extras, own
// redirects and fallbacks.
class AppRoutes {
public:
    // Sends a sync route to "/" while the sync feature is off.
    static RouteDefinition::Redirect syncRedirect(std::function<bool()> syncEnabled);
    // Asks the flags on every call; without a flag service the flag's default applies.
    static std::function<bool()> syncFlag(std::shared_ptr<FeatureFlagService> flags);

    static QList<RouteDefinition> table(std::function<bool()> syncEnabled);
};

} // namespace tovrin
