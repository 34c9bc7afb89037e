/*
 * Passes each holder event on to the lifecycle observer, turning state descriptions into log text
 * on the way. A change is also counted by the performance monitor, after the lifecycle observer
 * has handled it.
 */
#include "core/presentation/state/observers/bloc_observer_adapter.h"

#include "core/presentation/state/observers/state_formatter.h"

namespace tovrin {

// The lifecycle observer must not be null, since the methods below call it unchecked; the monitor
// may be.
BlocObserverAdapter::BlocObserverAdapter(std::shared_ptr<AppLifecycleObserver> lifecycleObserver,
                                         std::shared_ptr<AppPerformanceMonitor> performanceMonitor)
    : m_lifecycleObserver(std::move(lifecycleObserver)), m_performanceMonitor(std::move(performanceMonitor)) {}

void BlocObserverAdapter::onCreate(const QString& typeName, const StateDescription& initialState) {
    // The state is formatted before the lifecycle observer checks its verbose flag, so this work
    // is done in quiet set-ups too.
    m_lifecycleObserver->onCreate(typeName, StateFormatter::format(initialState));
}

void BlocObserverAdapter::onChange(const QString& typeName, const StateDescription& currentState,
                                   const StateDescription& nextState) {
    m_lifecycleObserver->onChange(typeName, StateFormatter::format(currentState), StateFormatter::format(nextState));
    if (m_performanceMonitor) {
        m_performanceMonitor->recordTransition(typeName);
    }
}

void BlocObserverAdapter::onError(const QString& typeName, std::exception_ptr error,
                                  const std::optional<QString>& stackTrace) {
    m_lifecycleObserver->onError(typeName, error, stackTrace);
}

void BlocObserverAdapter::onClose(const QString& typeName) {
    m_lifecycleObserver->onClose(typeName);
}

} // namespace tovrin
