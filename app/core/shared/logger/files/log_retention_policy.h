#pragma once

#include <QtGlobal>

#include <chrono>

namespace tovrin {

// How much of earlier sessions the log folder keeps.
struct LogRetentionPolicy {
    int maxFileCount = 70;
    std::chrono::microseconds maxAge = std::chrono::hours(24 * 7);
    qint64 maxTotalBytes = 209'715'200; // 200 MiB

    bool operator==(const LogRetentionPolicy&) const = default;
};

} // namespace tovrin
