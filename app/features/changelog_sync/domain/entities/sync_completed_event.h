#pragma once

#include <QtGlobal>

#include <chrono>

namespace tovrin {

// A sync completed (also one the peer started): what the screens hear.
struct SyncCompletedEvent {
    qint64 itemsApplied = 0;
    std::chrono::milliseconds duration{0};

    bool operator==(const SyncCompletedEvent&) const = default;
};

} // namespace tovrin
