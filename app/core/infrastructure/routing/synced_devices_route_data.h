#pragma once

#include "core/infrastructure/routing/route_paths.h"

#include <QString>

namespace tovrin {

// Opens the devices a project is synced with.
struct SyncedDevicesRouteData {
    QString projectId;
    QString projectName;

    QString path() const { return QLatin1String(RoutePaths::syncedDevices); }

    bool operator==(const SyncedDevicesRouteData&) const = default;
};

} // namespace tovrin
