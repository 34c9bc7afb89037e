#pragma once

#include "core/util/stream.h"
#include "core/util/subscription.h"
#include "features/project_sharing/domain/repositories/initial_sync_repository.h"

#include <memory>

namespace tovrin {

class ForegroundTaskManager;
class JoinerSyncHandler;
class OwnerSyncHandler;
class TaggedLogger;

// The one door to both sides of a project hand-over. Each side's event stream is relayed, and while a
// transfer runs the process holds its foreground task: taken when the owner starts listening or the
// joiner starts joining, given back on completion, on an error, and when the side's stream ends without
// either (a stop or a cancel). Errors raised on a side's stream end the task and are not passed on.
class InitialSyncRepositoryImpl final : public InitialSyncRepository,
                                        public std::enable_shared_from_this<InitialSyncRepositoryImpl> {
public:
    InitialSyncRepositoryImpl(std::shared_ptr<ForegroundTaskManager> foregroundTasks,
                              std::shared_ptr<JoinerSyncHandler> joiner, std::shared_ptr<OwnerSyncHandler> owner);
    ~InitialSyncRepositoryImpl() override;
    InitialSyncRepositoryImpl(const InitialSyncRepositoryImpl&) = delete;
    InitialSyncRepositoryImpl& operator=(const InitialSyncRepositoryImpl&) = delete;

    Stream<InitialSyncEvent> listenForJoiner(const QrPayload& offer) override;
    QCoro::Task<FailureOr<QrPayload>> generateQrPayload(QString ownerDeviceId, QString ownerDeviceName,
                                                        QString projectId, QString projectName) override;
    QCoro::Task<FailureOr<Unit>> stopSharing() override;
    bool isTransferActive() const override;
    Stream<InitialSyncEvent> backgroundSyncNotifications() const override;

    FailureOr<QrPayload> parseQrCode(const QString& text) override;
    Stream<InitialSyncEvent> connectAndJoin(const QrPayload& offer, QString deviceId, QString deviceName,
                                            QString userId) override;
    QCoro::Task<FailureOr<Unit>> confirmReadyToReceive() override;
    QCoro::Task<FailureOr<Unit>> cancelJoin() override;

private:
    // One side's relay: the stream handed out, the subscription to the handler's stream, and whether the
    // side holds the foreground task.
    struct Relay {
        std::shared_ptr<StreamController<InitialSyncEvent>> out;
        Subscription source;
        bool holdsTask = false;
    };

    // Replaces the side's relay with a fresh one and takes the foreground task for it.
    std::shared_ptr<StreamController<InitialSyncEvent>> restart(Relay& slot);
    void startRelay(Relay& slot, const Stream<InitialSyncEvent>& source, const QString& side);
    void releaseTask(Relay& slot);

    std::shared_ptr<ForegroundTaskManager> m_foregroundTasks;
    std::shared_ptr<JoinerSyncHandler> m_joiner;
    std::shared_ptr<OwnerSyncHandler> m_owner;
    std::shared_ptr<TaggedLogger> m_log;
    Relay m_ownerRelay;
    Relay m_joinerRelay;
};

std::shared_ptr<InitialSyncRepository>
createInitialSyncRepository(std::shared_ptr<ForegroundTaskManager> foregroundTasks,
                            std::shared_ptr<JoinerSyncHandler> joiner, std::shared_ptr<OwnerSyncHandler> owner);

} // namespace tovrin
