#pragma once

namespace tovrin {

// The sync-progress screen. No screen navigates there yet, so the route only ever shows its fallback; the type
// marks the extra the route takes.
struct SyncProgressRouteData {
    bool operator==(const SyncProgressRouteData&) const = default;
};

} // namespace tovrin
