#pragma once

#include <qcoro/qcorotask.h>

namespace tovrin {

// A screen that may hold work the user has not saved answers, before the main window closes, whether it
// may close; it may ask the user first (as leaving it by Back does). A page of the navigator, or any
// widget in one, takes part by deriving from this as well as from its widget class.
class WindowCloseGuard {
public:
    virtual ~WindowCloseGuard() = default;

    // True when the window may close as far as this screen is concerned.
    virtual QCoro::Task<bool> mayCloseWindow() = 0;

protected:
    WindowCloseGuard() = default;
    WindowCloseGuard(const WindowCloseGuard&) = default;
    WindowCloseGuard& operator=(const WindowCloseGuard&) = default;
};

} // namespace tovrin
