/*
 * Ties observer creation to the global hook in CubitBase and keeps the created observers available
 * through the accessors.
 */
#include "core/presentation/state/observers/bloc_config_impl.h"

#include "core/error/exceptions.h"
#include "core/presentation/state/cubit.h"
#include "core/presentation/state/observers/bloc_observer_adapter.h"

namespace tovrin {

BlocConfigImpl& BlocConfigImpl::instance() {
    static BlocConfigImpl config;
    return config;
}

void BlocConfigImpl::initialize(const ObserverConfig& config) {
    if (m_initialized) {
        throw StateError(QStringLiteral("BlocConfig already initialized. Call reset() first."));
    }
    m_observers = m_factory.createObservers(config);
    // The adapter shares ownership of the observers with m_observers.
    CubitBase::setObserver(
        std::make_shared<BlocObserverAdapter>(m_observers.lifecycleObserver, m_observers.performanceMonitor));
    // Set last, so an exception from the steps above leaves initialize callable again.
    m_initialized = true;
}

void BlocConfigImpl::resetForTests() {
    CubitBase::setObserver(nullptr);
    m_observers = {};
    m_initialized = false;
}

} // namespace tovrin
