#pragma once

#include "core/infrastructure/routing/route_paths.h"

#include <QString>

#include <memory>

namespace tovrin {

class SyncCubit;

// Opens the sync details of a project.
struct SyncDetailsRouteData {
    QString projectName;
    // The sync state holder of the project's screen, shared with the details. Compared by identity.
    std::shared_ptr<SyncCubit> syncCubit;
    QString projectId;

    QString path() const { return QLatin1String(RoutePaths::syncDetails); }

    bool operator==(const SyncDetailsRouteData&) const = default;
};

} // namespace tovrin
