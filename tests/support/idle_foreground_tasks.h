#pragma once

#include "core/infrastructure/foreground_task/foreground_task_manager.h"

namespace tovrin::test {

// Foreground work that is never running and asks nothing of the desktop.
class IdleForegroundTasks final : public ForegroundTaskManager {
public:
    void initialize() override {}
    bool activeTask() const override { return false; }
    QCoro::Task<void> startTask(ForegroundTaskType) override { co_return; }
    QCoro::Task<void> stopTask() override { co_return; }
    QCoro::Task<void> startBackgroundMode() override { co_return; }
    QCoro::Task<void> stopBackgroundMode() override { co_return; }
    QCoro::Task<void> startPairedKeepAlive() override { co_return; }
    QCoro::Task<void> stopPairedKeepAlive() override { co_return; }
};

} // namespace tovrin::test
