/*
 * Creates new observers on each call and keeps none of them, so the caller's shared pointers
 * decide how long they live.
 */
#include "core/presentation/state/observers/default_observer_factory.h"

namespace tovrin {

DefaultObserverFactory::Observers DefaultObserverFactory::createObservers(const ObserverConfig& config) const {
    Observers observers;
    observers.lifecycleObserver = createLifecycleObserver(config);
    // Without the flag the pointer stays null, which is how BlocObserverAdapter knows to skip
    // counting.
    if (config.performanceMonitoring) {
        observers.performanceMonitor = createPerformanceMonitor();
    }
    return observers;
}

std::shared_ptr<AppLifecycleObserver>
DefaultObserverFactory::createLifecycleObserver(const ObserverConfig& config) const {
    return std::make_shared<AppLifecycleObserver>(config.verbose);
}

std::shared_ptr<AppPerformanceMonitor> DefaultObserverFactory::createPerformanceMonitor() const {
    return std::make_shared<AppPerformanceMonitor>();
}

} // namespace tovrin
