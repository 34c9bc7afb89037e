#pragma once

#include <QString>

namespace tovrin {

// How the previous run of the application ended, as decided at the next start.
enum class SessionEndReason { userQuit, crash, osKill, hang, crashOnExit };

// "user-quit", "crash", "os-kill", "hang", "crash-on-exit".
QString sessionEndReasonText(SessionEndReason reason);

} // namespace tovrin
