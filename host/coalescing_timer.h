/*
 * Offers a restartable one-shot countdown behind an interface, with an implementation that runs on
 * a QTimer and therefore needs an event loop.
 */
#pragma once

#include <QTimer>

#include <chrono>
#include <functional>

namespace tovrin::host {

// The one coalescing timer: start() replaces a running countdown.
class CoalescingTimer {
public:
    virtual ~CoalescingTimer() = default;
    virtual void start(std::chrono::milliseconds delay, std::function<void()> onTimeout) = 0;
    virtual void stop() = 0;
};

class QtCoalescingTimer final : public CoalescingTimer {
public:
    QtCoalescingTimer();
    void start(std::chrono::milliseconds delay, std::function<void()> onTimeout) override;
    void stop() override;

private:
    QTimer m_timer;
    // Replaced by each start(); stop() leaves it stored, with its captures.
    std::function<void()> m_onTimeout;
};

} // namespace tovrin::host
