/*
 * Turns a lifecycle state into its text with a switch that has no default, so a compiler's
 * unhandled-enumerator warning can point at a new state; values outside the enum give "unknown".
 */
#include "core/infrastructure/lifecycle/app_lifecycle_state_name.h"

namespace tovrin {

QString appLifecycleStateName(AppLifecycleState state) {
    switch (state) {
    case AppLifecycleState::resumed:
        return QStringLiteral("resumed");
    case AppLifecycleState::inactive:
        return QStringLiteral("inactive");
    case AppLifecycleState::hidden:
        return QStringLiteral("hidden");
    case AppLifecycleState::paused:
        return QStringLiteral("paused");
    case AppLifecycleState::detached:
        return QStringLiteral("detached");
    }
    return QStringLiteral("unknown");
}

} // namespace tovrin
