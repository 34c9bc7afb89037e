/*
 * Maps a task type to fixed text through a switch without a default; a value outside the
 * enumerators falls through to "unknown".
 */
#include "core/infrastructure/foreground_task/foreground_task_type.h"

namespace tovrin {

QString foregroundTaskTypeName(ForegroundTaskType type) {
    switch (type) {
    case ForegroundTaskType::sync:
        return QStringLiteral("sync");
    case ForegroundTaskType::transfer:
        return QStringLiteral("transfer");
    case ForegroundTaskType::backgroundKeepAlive:
        return QStringLiteral("backgroundKeepAlive");
    }
    return QStringLiteral("unknown");
}

} // namespace tovrin
