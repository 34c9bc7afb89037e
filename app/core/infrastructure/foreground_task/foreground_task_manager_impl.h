#pragma once

#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/util/serial_queue.h"
#include "core/util/subscription.h"

#include <QString>

#include <functional>
#include <memory>

namespace tovrin {

class CategorizedLogger;
struct ForegroundTaskManagerState;

// The desktop manager. This platform has neither a background-service nor a keep-awake facility, so
// once initialized every operation completes without effect; the queue and the lifecycle log lines
// stay so that callers behave the same everywhere.
class ForegroundTaskManagerImpl final : public ForegroundTaskManager {
public:
    // lifecycleEvents may be null: then initialize has no lifecycle to log.
    explicit ForegroundTaskManagerImpl(std::shared_ptr<AppLifecycleEvents> lifecycleEvents);
    ~ForegroundTaskManagerImpl() override;
    ForegroundTaskManagerImpl(const ForegroundTaskManagerImpl&) = delete;
    ForegroundTaskManagerImpl& operator=(const ForegroundTaskManagerImpl&) = delete;

    void initialize() override;
    bool activeTask() const override;

    QCoro::Task<void> startTask(ForegroundTaskType type) override;
    QCoro::Task<void> stopTask() override;
    QCoro::Task<void> startBackgroundMode() override;
    QCoro::Task<void> stopBackgroundMode() override;
    QCoro::Task<void> startPairedKeepAlive() override;
    QCoro::Task<void> stopPairedKeepAlive() override;

    // Runs body after every operation queued before it. The returned task ends with the body and
    // carries its failure; a failing body never holds up the ones queued after it.
    QCoro::Task<void> runTransition(const QString& name, std::function<QCoro::Task<void>()> body);

    // Writes the lifecycle line for one change of the application's state.
    void didChangeAppLifecycleState(AppLifecycleState state);

    bool backgroundMode() const;
    bool pairedKeepAlive() const;
    bool transitionRunning() const;
    bool backgroundModeUnsupported() const;
    bool taskServiceUnsupported() const;

private:
    QCoro::Task<void> queue(const QString& name, std::function<QCoro::Task<void>()> body);

    std::shared_ptr<ForegroundTaskManagerState> m_state;
    std::shared_ptr<CategorizedLogger> m_logger;
    std::shared_ptr<AppLifecycleEvents> m_lifecycleEvents;
    Subscription m_lifecycleSubscription;
    SerialQueue m_queue;
};

} // namespace tovrin
