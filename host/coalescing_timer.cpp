#include "coalescing_timer.h"

namespace tovrin::host {

QtCoalescingTimer::QtCoalescingTimer() {
    m_timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early, inside the burst it is meant to wait out.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (m_onTimeout) {
            m_onTimeout();
        }
    });
}

void QtCoalescingTimer::start(std::chrono::milliseconds delay, std::function<void()> onTimeout) {
    m_onTimeout = std::move(onTimeout);
    m_timer.start(delay);
}

void QtCoalescingTimer::stop() {
    m_timer.stop();
}

} // namespace tovrin::host
