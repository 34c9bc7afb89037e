#pragma once

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace tovrin::bench {

// The longest stretch the event loop went without a turn while it was watched: a timer of `interval`
// notes every turn it gets, so a synchronous piece of work shows as the gap between two notes. Beside the
// gap, the CPU the loop's thread used in it (its own work, as against waiting or not being given a
// processor). Watched stretches add up: start and stop around each piece of work to watch.
class LoopHoldMeter {
public:
    explicit LoopHoldMeter(std::chrono::milliseconds interval = std::chrono::milliseconds(0)) {
        m_timer.setInterval(interval);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { note(); });
    }
    void start() {
        m_last = std::chrono::steady_clock::now();
        m_lastCpu = cpuSeconds();
        m_timer.start();
    }
    void stop() {
        note();
        m_timer.stop();
    }
    double longestMs() const { return m_longestMs; }
    double longestCpuMs() const { return m_longestCpuMs; }

private:
    static double cpuSeconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
    void note() {
        const auto now = std::chrono::steady_clock::now();
        const double cpu = cpuSeconds();
        const double gapMs = std::chrono::duration<double, std::milli>(now - m_last).count();
        if (gapMs > m_longestMs) {
            m_longestMs = gapMs;
            m_longestCpuMs = 1000.0 * (cpu - m_lastCpu);
        }
        m_last = now;
        m_lastCpu = cpu;
    }

    QTimer m_timer;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    double m_lastCpu = 0;
    double m_longestMs = 0;
    double m_longestCpuMs = 0;
};

} // namespace tovrin::bench
