/*
 * Ties the session log to the application's lifecycle events. A step towards the background starts
 * a flush, while detached first records the end of the session and then starts closing the writer.
 * Both run as detached tasks that the event handler does not await. The quit event and an explicit
 * endSession call meet in endSessionCleanly, where m_ended lets only the first of them count.
 */
#include "core/shared/logger/session/log_file_lifecycle_hook.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"

namespace tovrin {

namespace {

// The task keeps the writer alive until it is done, whatever happens to the hook meanwhile.
QCoro::Task<void> flushWriter(std::shared_ptr<LogFileWriter> writer) {
    co_await writer->flush();
}

QCoro::Task<void> closeWriter(std::shared_ptr<LogFileWriter> writer) {
    co_await writer->close();
}

} // namespace

LogFileLifecycleHook::LogFileLifecycleHook(std::shared_ptr<LogFileWriter> writer,
                                           std::shared_ptr<SessionLifecycleMarker> marker,
                                           std::shared_ptr<AppLifecycleEvents> events)
    : m_writer(std::move(writer)), m_marker(std::move(marker)), m_events(std::move(events)) {}

void LogFileLifecycleHook::install() {
    // Without an event source the hook stays uninstalled, and endSession still works when called
    // directly.
    if (m_installed || !m_events) {
        return;
    }
    m_installed = true;
    // The listener captures this, so it must not be called once the hook is gone; the hook keeps
    // the subscription for as long as it lives.
    m_subscription = m_events->addListener([this](AppLifecycleState state) { onStateChanged(state); });
}

void LogFileLifecycleHook::onStateChanged(AppLifecycleState state) {
    switch (state) {
    // Passing through several of these states in a row starts a flush for each.
    case AppLifecycleState::inactive:
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
        if (m_writer) {
            detach(flushWriter(m_writer), QStringLiteral("log file flush"));
        }
        break;
    case AppLifecycleState::detached:
        // This must come before the close, because it logs a last line that the session file can
        // take only while the writer is open.
        endSessionCleanly();
        if (m_writer) {
            detach(closeWriter(m_writer), QStringLiteral("log file close"));
        }
        break;
    case AppLifecycleState::resumed:
        break;
    }
}

void LogFileLifecycleHook::endSessionCleanly(SessionEndReason reason) {
    // The first reason wins: after endSession with a crash, a later detached event does not turn
    // it into a user quit. Without a marker nothing is logged either.
    if (m_ended || !m_marker) {
        return;
    }
    m_ended = true;
    const QString message = QStringLiteral("Session ended (reason: ") + sessionEndReasonText(reason) + QLatin1Char(')');
    const auto logger = AppLogger::tag(QStringLiteral("Session"));
    // Only a user quit is a normal end; every other reason is logged as a warning so that it
    // stands out.
    if (reason == SessionEndReason::userQuit) {
        logger->i(message);
    } else {
        logger->w(message);
    }
    m_marker->markEnded(reason);
}

} // namespace tovrin
