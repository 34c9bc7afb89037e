#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/util/wall_clock.h"

#include <memory>

namespace tovrin {

// Hybrid logical clock: UTC times in whole milliseconds that never go backwards. When the wall clock
// stands still or goes back, now() hands out the last time again. merge() folds in a time seen from
// another device, which is believed at most kMaxRemoteLeadMs ahead of this machine's clock.
class HlcClock final : public Clock {
public:
    static constexpr qint64 kMaxRemoteLeadMs = 5000;

    // Starts at the current physical time (never below 0) with the counter at 0.
    explicit HlcClock(std::shared_ptr<const WallClock> wallClock);

    DateTime now() override;
    void merge(qint64 remoteMs) override;

    qint64 last() const { return m_last; }
    qint64 counter() const { return m_counter; }

private:
    qint64 physicalMs() const;

    std::shared_ptr<const WallClock> m_wallClock;
    qint64 m_last = 0;
    qint64 m_counter = 0;
};

} // namespace tovrin
