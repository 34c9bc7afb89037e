#pragma once

#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace tovrin::host {

// Watches the event loop from a thread of its own: a probe is posted to the loop every probe interval; when
// one stays unanswered for the hang threshold or longer, the reporter is called once for the run with how
// long the loop has not answered (on the watchdog's thread). Stopped and joined before the loop's objects
// go.
class HangWatchdog {
public:
    struct Thresholds {
        std::chrono::milliseconds probeInterval{2000};
        std::chrono::milliseconds hangAfter{6000};
    };
    using Reporter = std::function<void(std::int64_t unresponsiveMs)>;

    // `loopObject` lives on the watched loop's thread; probes are answered there.
    HangWatchdog(QObject* loopObject, Thresholds thresholds, Reporter reporter);
    ~HangWatchdog();
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

    void start();
    void stop();

private:
    struct Shared;
    void run(QObject* loopObject);

    QPointer<QObject> m_loopObject;
    Thresholds m_thresholds;
    Reporter m_reporter;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace tovrin::host
