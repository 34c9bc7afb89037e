#pragma once

#include "core/presentation/state/cubit_observer.h"
#include "core/presentation/state/observers/app_lifecycle_observer.h"
#include "core/presentation/state/observers/app_performance_monitor.h"

#include <memory>

namespace tovrin {

// The global state-holder observer: formats states and hands every event to the lifecycle observer,
// and counts changes when a performance monitor exists.
class BlocObserverAdapter final : public CubitObserver {
public:
    BlocObserverAdapter(std::shared_ptr<AppLifecycleObserver> lifecycleObserver,
                        std::shared_ptr<AppPerformanceMonitor> performanceMonitor);

    void onCreate(const QString& typeName, const StateDescription& initialState) override;
    void onChange(const QString& typeName, const StateDescription& currentState,
                  const StateDescription& nextState) override;
    void onError(const QString& typeName, std::exception_ptr error, const std::optional<QString>& stackTrace) override;
    void onClose(const QString& typeName) override;

private:
    std::shared_ptr<AppLifecycleObserver> m_lifecycleObserver;
    std::shared_ptr<AppPerformanceMonitor> m_performanceMonitor; // null when monitoring is off
};

} // namespace tovrin
