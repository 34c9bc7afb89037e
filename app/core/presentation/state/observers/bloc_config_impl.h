#pragma once

#include "core/presentation/state/observers/default_observer_factory.h"
#include "core/presentation/state/observers/observer_config.h"

#include <memory>

namespace tovrin {

// The process-wide set-up of the state-holder observer. Start-up initialises it once; the program
// never resets it.
class BlocConfigImpl {
public:
    static BlocConfigImpl& instance();

    // Creates the observers for config and installs a BlocObserverAdapter over them as the global
    // observer. Throws StateError when already initialised.
    void initialize(const ObserverConfig& config);

    bool isInitialized() const { return m_initialized; }
    const std::shared_ptr<AppLifecycleObserver>& lifecycleObserver() const { return m_observers.lifecycleObserver; }
    const std::shared_ptr<AppPerformanceMonitor>& performanceMonitor() const { return m_observers.performanceMonitor; }

    // Back to the uninitialised state and no global observer (tests only).
    void resetForTests();

private:
    BlocConfigImpl() = default;

    DefaultObserverFactory m_factory;
    bool m_initialized = false;
    DefaultObserverFactory::Observers m_observers;
};

} // namespace tovrin
