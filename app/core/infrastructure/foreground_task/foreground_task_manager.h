#pragma once

#include "core/infrastructure/foreground_task/foreground_task_type.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

// The one place that keeps the process alive and awake while it works in the background: a running
// sync or transfer, background mode while the window is away, and a keep-alive while paired. Callers
// may use it freely on every platform: operations run one after another in call order and never fail
// towards the caller.
class ForegroundTaskManager {
public:
    virtual ~ForegroundTaskManager() = default;

    // Once, before the first operation: finds out what the platform supports and starts logging the
    // application's lifecycle.
    virtual void initialize() = 0;

    // Whether a task started by startTask is running.
    virtual bool activeTask() const = 0;

    virtual QCoro::Task<void> startTask(ForegroundTaskType type) = 0;
    virtual QCoro::Task<void> stopTask() = 0;
    virtual QCoro::Task<void> startBackgroundMode() = 0;
    virtual QCoro::Task<void> stopBackgroundMode() = 0;
    virtual QCoro::Task<void> startPairedKeepAlive() = 0;
    virtual QCoro::Task<void> stopPairedKeepAlive() = 0;
};

} // namespace tovrin
