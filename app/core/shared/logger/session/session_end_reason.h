#pragma once

#include <QString>

namespace tovrin {

// How the previous run of the application ended, as decided at the next start.
// displayLost: the display went away under the running program (the platform ended it from inside the
// event loop) and the run was ended in order.
enum class SessionEndReason { userQuit, crash, osKill, hang, crashOnExit, displayLost };

// "user-quit", "crash", "os-kill", "hang", "crash-on-exit", "display-lost".
QString sessionEndReasonText(SessionEndReason reason);

} // namespace tovrin
