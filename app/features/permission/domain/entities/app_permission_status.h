#pragma once

#include <QString>

namespace tovrin {

// The answer of the platform about one permission. The order matters to callers: every status after
// denied is a refusal the user can only lift in the system settings.
enum class AppPermissionStatus { granted, denied, permanentlyDenied, restricted };

// "granted", "denied", "permanentlyDenied", "restricted".
QString appPermissionStatusName(AppPermissionStatus status);
// "AppPermissionStatus." followed by the name.
QString appPermissionStatusToString(AppPermissionStatus status);

// True for the statuses after denied: asking again shows nothing, only the settings can change it.
inline bool isPermanentRefusal(AppPermissionStatus status) {
    return static_cast<int>(status) > static_cast<int>(AppPermissionStatus::denied);
}

} // namespace tovrin
