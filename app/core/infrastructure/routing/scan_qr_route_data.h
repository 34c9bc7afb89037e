#pragma once

#include "core/infrastructure/routing/route_paths.h"

#include <QString>

namespace tovrin {

// Opens the scanner that joins a project from an invite code.
struct ScanQrRouteData {
    QString deviceId;
    QString deviceName;
    QString userId;

    QString path() const { return QLatin1String(RoutePaths::scanQr); }

    bool operator==(const ScanQrRouteData&) const = default;
};

} // namespace tovrin
