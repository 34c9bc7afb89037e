#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/util/wall_clock.h"

#include <memory>

namespace tovrin {

// A clock without logical adjustments: the current local wall-clock time.
class SystemClock final : public Clock {
public:
    explicit SystemClock(std::shared_ptr<const WallClock> wallClock) : m_wallClock(std::move(wallClock)) {}

    DateTime now() override { return m_wallClock->now().toLocal(); }

private:
    std::shared_ptr<const WallClock> m_wallClock;
};

} // namespace tovrin
