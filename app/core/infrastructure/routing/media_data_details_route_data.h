#pragma once

namespace tovrin {

// A media item's details. No screen navigates there yet, so the route only ever shows its fallback; the type
// marks the extra the route takes.
struct MediaDataDetailsRouteData {
    bool operator==(const MediaDataDetailsRouteData&) const = default;
};

} // namespace tovrin
