#pragma once

#include "features/project_sharing/data/services/sync_completion_steps.h"
#include "features/project_sharing/domain/services/sync_completion_services.h"

#include <chrono>
#include <memory>

namespace tovrin {

// The owner's finishing work once a joiner holds the whole project. Log tag "ShareProjectCubit".
class ShareSyncCompletionServiceImpl final : public ShareSyncCompletionService {
public:
    // How long after a hand-over a sync that finds the counts apart is taken as the transfer's echo.
    static constexpr std::chrono::seconds kTransferGrace{30};

    explicit ShareSyncCompletionServiceImpl(SyncCompletionCollaborators collaborators);

    QCoro::Task<void> autoPinJoinerDevice(std::optional<QString> joinerDeviceId, QString projectId) override;
    void refreshDiscoveryAfterSharing(QString projectId) override;
    QCoro::Task<void> setSyncBaseline(std::optional<QString> joinerDeviceId, QString projectId) override;

private:
    std::shared_ptr<SyncCompletionSteps> m_steps;
};

// The joiner's finishing work once the whole project arrived. Log tag "JoinProjectCubit". No operation
// fails to its caller: a failing baseline write is logged and the completion goes on to the pin.
class JoinSyncCompletionServiceImpl final : public JoinSyncCompletionService {
public:
    JoinSyncCompletionServiceImpl(SyncCompletionCollaborators collaborators,
                                  std::shared_ptr<SyncedDevicesOperationHandler> pairedDevices);

    QCoro::Task<void> clearStaleBaselinesForPeer(QString peerId) override;
    QCoro::Task<void> setSyncBaselines(QString ownerDeviceId, QString projectId) override;
    QCoro::Task<void> autoPinOwnerDevice(QString ownerDeviceId, QString projectId) override;
    QCoro::Task<void> seedPairingBaselines(QString peerId) override;
    void refreshDiscoveryAfterImport(QString projectId) override;

private:
    std::shared_ptr<SyncCompletionSteps> m_steps;
    std::shared_ptr<SyncedDevicesOperationHandler> m_pairedDevices;
};

} // namespace tovrin
