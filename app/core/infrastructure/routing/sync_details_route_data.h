#pragma once

#include "core/infrastructure/routing/route_paths.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tovrin {

// Opens the sync details of a project.
struct SyncDetailsRouteData {
    QString projectName;
    // The sync state holder; typed once SyncCubit exists. Compared by identity.
    std::shared_ptr<QObject> syncCubit;
    QString projectId;

    QString path() const { return QLatin1String(RoutePaths::syncDetails); }

    bool operator==(const SyncDetailsRouteData&) const = default;
};

} // namespace tovrin
