/*
 * Reports at startup how the previous run ended and then marks the present run active, using the
 * one marker object held by the service registry. run wraps report and turns whatever it throws
 * into a single line for the failure sink, so the caller sees no exception from the report.
 */
#include "core/shared/logger/session/session_startup_report.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/uncaught_error.h"

#include <cstdio>

namespace tovrin {

SessionStartupReport::SessionStartupReport(MarkerFactory markerFactory, ServiceLocator& locator,
                                           FailureSink failureSink)
    : m_markerFactory(std::move(markerFactory)), m_locator(locator), m_failureSink(std::move(failureSink)) {}

void SessionStartupReport::writeToStandardError(const QString& line) {
    // The logger may be the thing that is broken, so this bypasses it.
    const QByteArray bytes = line.toUtf8();
    // Flushed at once, so the line is out even if the process ends soon after.
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

QCoro::Task<void> SessionStartupReport::run(std::shared_ptr<const LogSessionContext> context) {
    QString failure;
    bool failed = false;
    try {
        co_await report(std::move(context));
    } catch (...) {
        failed = true;
        failure = describeException(std::current_exception());
    }
    if (failed && m_failureSink) {
        try {
            m_failureSink(QStringLiteral("[logger_factory] session lifecycle marker failed: ") + failure);
        } catch (...) {
            // Nothing else is left to tell.
        }
    }
}

QCoro::Task<void> SessionStartupReport::report(std::shared_ptr<const LogSessionContext> context) {
    // A marker registered earlier is reused, so that the heartbeat and the later end of the run
    // concern the same object.
    if (!m_locator.isRegistered<SessionLifecycleMarker>()) {
        std::shared_ptr<SessionLifecycleMarker> created = m_markerFactory ? m_markerFactory() : nullptr;
        m_locator.registerSingleton<SessionLifecycleMarker>(std::move(created));
    }
    const std::shared_ptr<SessionLifecycleMarker> marker = m_locator.get<SessionLifecycleMarker>();

    // Must finish before markActive, which replaces the previous run's marker with this run's.
    const std::optional<PreviousSessionOutcome> outcome = co_await marker->claimPreviousSession();
    if (outcome) {
        const QString message =
            QStringLiteral("Session ended (reason: ") + sessionEndReasonText(outcome->reason) + QLatin1Char(')');
        const auto logger = AppLogger::tag(QStringLiteral("Session"));
        // Only a user quit is ordinary; the other reasons, a lost display included, are logged as
        // warnings.
        if (outcome->reason == SessionEndReason::userQuit) {
            logger->i(message, outcome->toMap());
        } else {
            logger->w(message, outcome->toMap());
        }
    }
    co_await marker->markActive(std::move(context));
}

} // namespace tovrin
