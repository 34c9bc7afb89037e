#pragma once

namespace tovrin {

// The project-sharing screen. No screen navigates there yet, so the route only ever shows its fallback; the type
// marks the extra the route takes.
struct ShareProjectRouteData {
    bool operator==(const ShareProjectRouteData&) const = default;
};

} // namespace tovrin
