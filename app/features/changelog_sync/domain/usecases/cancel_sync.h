#pragma once

#include "features/changelog_sync/domain/repositories/sync_repository.h"

#include <memory>

namespace tovrin {

// Cancels every outbound sync run; the peers get a "sync_abort" only when asked.
class CancelSync final {
public:
    explicit CancelSync(std::shared_ptr<SyncRepository> repository) : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<Unit>> call(bool sendAbortMessage = false) const {
        return m_repository->cancelSync(std::nullopt, sendAbortMessage);
    }
    // Cancels the one peer's outbound run (every run without a peer); no abort message.
    QCoro::Task<FailureOr<Unit>> callForPeer(std::optional<QString> peerId) const {
        return m_repository->cancelSync(std::move(peerId), false);
    }

private:
    std::shared_ptr<SyncRepository> m_repository;
};

} // namespace tovrin
