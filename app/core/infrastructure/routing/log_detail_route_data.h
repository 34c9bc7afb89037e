#pragma once

#include "core/infrastructure/routing/route_paths.h"
#include "core/shared/logger/outputs/history_log_record.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tovrin {

// Opens one record of the in-app log history.
struct LogDetailRouteData {
    HistoryLogRecord record;
    // The log viewer's theme; typed once the log viewer exists.
    std::shared_ptr<QObject> theme;

    QString path() const { return QLatin1String(RoutePaths::logDetail); }
};

} // namespace tovrin
