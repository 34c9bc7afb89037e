/*
 * Maps an ObserverConfig to a set of observers: the lifecycle observer is made for every
 * configuration and takes its verbosity from it, the performance monitor only on request.
 */
#pragma once

#include "core/presentation/state/observers/app_lifecycle_observer.h"
#include "core/presentation/state/observers/app_performance_monitor.h"
#include "core/presentation/state/observers/observer_config.h"

#include <memory>

namespace tovrin {

// Builds the observers a configuration asks for.
class DefaultObserverFactory {
public:
    // Shared pointers let BlocConfigImpl keep this set while its adapter uses the same observers.
    struct Observers {
        std::shared_ptr<AppLifecycleObserver> lifecycleObserver;
        std::shared_ptr<AppPerformanceMonitor> performanceMonitor; // null unless performanceMonitoring
    };

    Observers createObservers(const ObserverConfig& config) const;
    std::shared_ptr<AppLifecycleObserver> createLifecycleObserver(const ObserverConfig& config) const;
    std::shared_ptr<AppPerformanceMonitor> createPerformanceMonitor() const;
};

} // namespace tovrin
