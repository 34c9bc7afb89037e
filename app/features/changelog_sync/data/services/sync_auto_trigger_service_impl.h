#pragma once

#include "features/changelog_sync/data/services/sync_auto_trigger_runtime_operations.h"
#include "features/changelog_sync/domain/services/sync_auto_trigger_service.h"

#include <memory>

namespace tovrin {

// The automatic trigger's public face: forwards to the runtime it builds once and reuses across stop and
// start.
class SyncAutoTriggerServiceImpl final : public SyncAutoTriggerService {
public:
    using Dependencies = SyncAutoTriggerRuntimeOperations::Dependencies;

    explicit SyncAutoTriggerServiceImpl(Dependencies dependencies);
    ~SyncAutoTriggerServiceImpl() override;

    void start() override;
    void stop() override;
    void restart() override;
    void setWatchedProjectIdProvider(WatchedProjectIdProvider provider) override;
    Stream<SyncProgress> onAutoSyncProgress() const override;
    // Sets the tick's period and starts over, so that it applies at once.
    void setTickInterval(std::chrono::milliseconds interval);

    SyncAutoTriggerRuntimeOperations& runtime() { return *m_runtime; }

private:
    std::unique_ptr<SyncAutoTriggerRuntimeOperations> m_runtime;
};

std::shared_ptr<SyncAutoTriggerService>
createSyncAutoTriggerService(SyncAutoTriggerServiceImpl::Dependencies dependencies);

} // namespace tovrin
