#pragma once

#include "core/infrastructure/routing/route_paths.h"
#include "core/presentation/state/log_history_view_theme.h"
#include "core/shared/logger/outputs/history_log_record.h"

#include <QString>

namespace tovrin {

// Opens one record of the in-app log history.
struct LogDetailRouteData {
    HistoryLogRecord record;
    LogHistoryViewTheme theme;

    QString path() const { return QLatin1String(RoutePaths::logDetail); }
};

} // namespace tovrin
