#pragma once

#include "features/changelog_sync/presentation/state/sync_progress_manager.h"
#include "features/changelog_sync/presentation/state/sync_state.h"

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class SyncWatchdogService;

// Drops progress of an older run still winding down, a reset to (0, 0) in the middle of a transfer, and a
// phase behind the one shown (a new run's connecting and files after applying always pass); publishes every
// other progress at once. It keeps only the last accepted progress and the highest run number seen, for as
// long as the holder lives, so every progress is compared with the latest one this holder accepted.
class SyncProgressManagerImpl final : public SyncProgressManager {
public:
    using Publish = std::function<void(SyncState)>;

    SyncProgressManagerImpl(Publish publish, std::shared_ptr<SyncWatchdogService> watchdog,
                            std::shared_ptr<CategorizedLogger> log);

    void emitInProgress(const SyncProgress& progress) override;
    QCoro::Task<void> close() override;

    const std::optional<SyncProgress>& lastAccepted() const { return m_last; }
    std::optional<qint64> activeSessionId() const { return m_activeSessionId; }

private:
    bool passes(const SyncProgress& progress);

    Publish m_publish;
    std::shared_ptr<SyncWatchdogService> m_watchdog;
    std::shared_ptr<CategorizedLogger> m_log;
    std::optional<SyncProgress> m_last;
    std::optional<qint64> m_activeSessionId;
};

} // namespace tovrin
