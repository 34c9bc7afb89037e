#pragma once

#include "core/util/either.h"
#include "core/util/stream.h"

namespace tovrin {

// Reacts to the application moving between foreground and background: pauses what need not run while
// away and repairs what may have broken meanwhile on return.
class AppLifecycleManager {
public:
    virtual ~AppLifecycleManager() = default;

    // Begins observing the application's lifecycle; later calls do nothing.
    virtual void start() = 0;
    // An event each time the application is back in the foreground after being away and has finished
    // repairing what it needs.
    virtual Stream<Unit> resumedAfterSuspension() const = 0;
    virtual bool isInForeground() const = 0;
};

} // namespace tovrin
