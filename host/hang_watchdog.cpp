#include "hang_watchdog.h"

#include <QMetaObject>
#include <QObject>

namespace tovrin::host {

// What the watchdog's thread and the probes it posts share; a probe answered after the watchdog is gone
// still finds it.
struct HangWatchdog::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::uint64_t answered = 0;
};

HangWatchdog::HangWatchdog(QObject* loopObject, Thresholds thresholds, Reporter reporter)
    : m_loopObject(loopObject), m_thresholds(thresholds), m_reporter(std::move(reporter)),
      m_shared(std::make_shared<Shared>()) {}

HangWatchdog::~HangWatchdog() {
    stop();
}

void HangWatchdog::start() {
    if (m_thread.joinable() || m_loopObject.isNull()) {
        return;
    }
    m_thread = std::thread([this, loopObject = m_loopObject.data()] { run(loopObject); });
}

void HangWatchdog::stop() {
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void HangWatchdog::run(QObject* loopObject) {
    using Clock = std::chrono::steady_clock;
    std::uint64_t posted = 0;
    Clock::time_point postedAt{};
    bool reported = false;
    std::unique_lock lock(m_shared->mutex);
    for (;;) {
        if (m_shared->wake.wait_for(lock, m_thresholds.probeInterval, [&] { return m_shared->stopping; })) {
            return;
        }
        if (m_shared->answered == posted) {
            // The last probe came back: post the next one.
            ++posted;
            postedAt = Clock::now();
            const std::weak_ptr<Shared> shared = m_shared;
            const std::uint64_t probe = posted;
            lock.unlock();
            QMetaObject::invokeMethod(
                loopObject,
                [shared, probe] {
                    if (const auto alive = shared.lock()) {
                        const std::lock_guard answerLock(alive->mutex);
                        alive->answered = probe;
                    }
                },
                Qt::QueuedConnection);
            lock.lock();
            continue;
        }
        const auto unresponsive = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - postedAt);
        if (!reported && unresponsive >= m_thresholds.hangAfter) {
            // After one hang record the watchdog keeps watching but reports nothing more in this run.
            reported = true;
            lock.unlock();
            m_reporter(unresponsive.count());
            lock.lock();
        }
    }
}

} // namespace tovrin::host
