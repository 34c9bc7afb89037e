/*
 * Gives each session end reason the fixed text used in log messages and in the previous session's
 * map.
 */
#include "core/shared/logger/session/session_end_reason.h"

namespace tovrin {

QString sessionEndReasonText(SessionEndReason reason) {
    // Without a default label, compilers can warn when a new reason has no case here.
    switch (reason) {
    case SessionEndReason::userQuit:
        return QStringLiteral("user-quit");
    case SessionEndReason::crash:
        return QStringLiteral("crash");
    case SessionEndReason::osKill:
        return QStringLiteral("os-kill");
    case SessionEndReason::hang:
        return QStringLiteral("hang");
    case SessionEndReason::crashOnExit:
        return QStringLiteral("crash-on-exit");
    case SessionEndReason::displayLost:
        return QStringLiteral("display-lost");
    }
    // Reached only by a value outside the enum, which then reads as a crash.
    return QStringLiteral("crash");
}

} // namespace tovrin
