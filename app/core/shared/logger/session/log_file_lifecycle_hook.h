#pragma once

#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/shared/logger/files/log_file_writer.h"
#include "core/shared/logger/session/session_lifecycle_marker.h"
#include "core/util/subscription.h"

#include <memory>

namespace tovrin {

// Keeps the session log on disk as the application goes to the background, and on quit records the
// user quit in the session marker and closes the log.
class LogFileLifecycleHook {
public:
    LogFileLifecycleHook(std::shared_ptr<LogFileWriter> writer, std::shared_ptr<SessionLifecycleMarker> marker,
                         std::shared_ptr<AppLifecycleEvents> events);
    LogFileLifecycleHook(const LogFileLifecycleHook&) = delete;
    LogFileLifecycleHook& operator=(const LogFileLifecycleHook&) = delete;

    // Starts listening; a second call does nothing.
    void install();
    bool isInstalled() const { return m_installed; }
    // Records once how the run ended (a user quit unless said otherwise), whether or not the quit event
    // came.
    void endSession(SessionEndReason reason = SessionEndReason::userQuit) { endSessionCleanly(reason); }

private:
    void onStateChanged(AppLifecycleState state);
    void endSessionCleanly(SessionEndReason reason = SessionEndReason::userQuit);

    std::shared_ptr<LogFileWriter> m_writer;
    std::shared_ptr<SessionLifecycleMarker> m_marker;
    std::shared_ptr<AppLifecycleEvents> m_events;
    bool m_ended = false;
    bool m_installed = false;
    Subscription m_subscription;
};

} // namespace tovrin
