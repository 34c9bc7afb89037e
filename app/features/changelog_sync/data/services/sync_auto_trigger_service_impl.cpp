/*
 * Puts the automatic sync trigger behind its service interface. Calls are passed straight to one
 * runtime object, which the constructor builds from the dependencies and which lives as long as
 * the service.
 */
#include "features/changelog_sync/data/services/sync_auto_trigger_service_impl.h"

namespace tovrin {

SyncAutoTriggerServiceImpl::SyncAutoTriggerServiceImpl(Dependencies dependencies)
    : m_runtime(std::make_unique<SyncAutoTriggerRuntimeOperations>(std::move(dependencies))) {}

SyncAutoTriggerServiceImpl::~SyncAutoTriggerServiceImpl() = default;

void SyncAutoTriggerServiceImpl::start() {
    m_runtime->start();
}

void SyncAutoTriggerServiceImpl::stop() {
    m_runtime->stop();
}

void SyncAutoTriggerServiceImpl::restart() {
    m_runtime->stop();
    m_runtime->start();
}

// A trigger that was stopped is running after this call too, because restart ends with start
// whatever the state was before.
void SyncAutoTriggerServiceImpl::setTickInterval(std::chrono::milliseconds interval) {
    m_runtime->setTickInterval(interval);
    restart();
}

void SyncAutoTriggerServiceImpl::setWatchedProjectIdProvider(WatchedProjectIdProvider provider) {
    m_runtime->setWatchedProjectIdProvider(std::move(provider));
}

Stream<SyncProgress> SyncAutoTriggerServiceImpl::onAutoSyncProgress() const {
    return m_runtime->onAutoSyncProgress();
}

std::shared_ptr<SyncAutoTriggerService>
createSyncAutoTriggerService(SyncAutoTriggerServiceImpl::Dependencies dependencies) {
    return std::make_shared<SyncAutoTriggerServiceImpl>(std::move(dependencies));
}

} // namespace tovrin
