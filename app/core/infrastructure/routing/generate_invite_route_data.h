#pragma once

namespace tovrin {

// The invite-code screen. No screen navigates there yet, so the route only ever shows its fallback; the type
// marks the extra the route takes.
struct GenerateInviteRouteData {
    bool operator==(const GenerateInviteRouteData&) const = default;
};

} // namespace tovrin
