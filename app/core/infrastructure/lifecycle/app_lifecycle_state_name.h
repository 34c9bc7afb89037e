#pragma once

#include "core/infrastructure/lifecycle/app_lifecycle_events.h"

#include <QString>

namespace tovrin {

// The state's name in log lines: "resumed", "inactive", "hidden", "paused" or "detached".
QString appLifecycleStateName(AppLifecycleState state);

} // namespace tovrin
