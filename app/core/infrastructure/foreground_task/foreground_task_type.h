#pragma once

#include <QString>

namespace tovrin {

// What keeps the process busy in the background.
enum class ForegroundTaskType { sync, transfer, backgroundKeepAlive };

QString foregroundTaskTypeName(ForegroundTaskType type); // "backgroundKeepAlive"

} // namespace tovrin
