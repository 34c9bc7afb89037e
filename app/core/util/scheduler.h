#pragma once

#include "core/util/cancel_handle.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <unordered_map>

namespace tovrin {

// Handle of a scheduled callback. Destroying the handle cancels the timer, so a timer never outlives
// the object that owns its handle. Cancelling from inside the callback is allowed.
class Timer final : public CancelHandle {
public:
    using CancelHandle::CancelHandle;
};

// Timers and delays of the program. Logic never uses QTimer directly: it takes a Scheduler, so
// tests can run timer-driven behaviour in virtual time. Callbacks run on the main event loop; what
// they throw is reported as an uncaught error.
class Scheduler {
public:
    using Callback = std::function<void()>;

    virtual ~Scheduler() = default;

    // Runs callback once after delay (a zero or negative delay runs it on a later turn of the loop).
    [[nodiscard]] virtual Timer singleShot(std::chrono::milliseconds delay, Callback callback) = 0;
    // Runs callback every interval, first after one interval.
    [[nodiscard]] virtual Timer periodic(std::chrono::milliseconds interval, Callback callback) = 0;

    // Completes after delay. The scheduler must outlive the wait (schedulers live for the process).
    QCoro::Task<void> delay(std::chrono::milliseconds delay);
};

// The real scheduler, on Qt's timers of the thread it lives in.
class QtScheduler final : public QObject, public Scheduler {
    Q_OBJECT
public:
    explicit QtScheduler(QObject* parent = nullptr);
    ~QtScheduler() override;

    Timer singleShot(std::chrono::milliseconds delay, Callback callback) override;
    Timer periodic(std::chrono::milliseconds interval, Callback callback) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Entry;
    Timer start(std::chrono::milliseconds interval, bool repeating, Callback callback);
    void stop(int timerId);

    std::unordered_map<int, std::shared_ptr<Entry>> m_entries;
};

} // namespace tovrin
