#pragma once

#include "core/presentation/routing/app_router.h"

namespace tovrin {

class ServiceLocator;

// The page table: which screen each route shows. The only place that knows every screen.
class AppPages {
public:
    // The builders of the screens that exist, the home route (the user's templates) among them.
    static QHash<QString, AppRouter::PageBuilder> screens(ServiceLocator& locator);

    // The router's registered services with the page table.
    static AppRouter::Dependencies routerDependencies(ServiceLocator& locator);
};

} // namespace tovrin
