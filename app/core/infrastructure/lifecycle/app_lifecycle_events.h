#pragma once

#include "core/util/subscription.h"

#include <functional>

namespace tovrin {

// The states the application passes through: in front and focused (resumed), visible without focus
// (inactive), minimised (hidden), suspended (paused), and quitting (detached, the last one).
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// Reports application-lifecycle changes to listeners, synchronously and in the order they happen, so a
// listener still runs while the application quits.
class AppLifecycleEvents {
public:
    using Listener = std::function<void(AppLifecycleState)>;

    virtual ~AppLifecycleEvents() = default;
    [[nodiscard]] virtual Subscription addListener(Listener listener) = 0;
};

} // namespace tovrin
