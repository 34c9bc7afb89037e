#pragma once

#include "core/infrastructure/app/service_locator.h"
#include "core/shared/logger/session/log_session_context.h"
#include "core/shared/logger/session/session_lifecycle_marker.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

// Runs once the logger exists: says in the log how the previous run ended, then marks this run active.
// It never fails its caller; when the marker cannot be used, one line goes to standard error and the
// run goes on without a marker.
class SessionStartupReport {
public:
    using MarkerFactory = std::function<std::shared_ptr<SessionLifecycleMarker>()>;
    using FailureSink = std::function<void(const QString& line)>;

    // The factory builds the process's marker when the registry has none yet.
    explicit SessionStartupReport(MarkerFactory markerFactory, ServiceLocator& locator = sl(),
                                  FailureSink failureSink = writeToStandardError);

    QCoro::Task<void> run(std::shared_ptr<const LogSessionContext> context);

    static void writeToStandardError(const QString& line);

private:
    QCoro::Task<void> report(std::shared_ptr<const LogSessionContext> context);

    MarkerFactory m_markerFactory;
    ServiceLocator& m_locator;
    FailureSink m_failureSink;
};

} // namespace tovrin
