#pragma once

#include "features/project_sharing/data/joiner/joiner_sync_session.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"

#include <QString>

#include <memory>

namespace tovrin {

class DatabaseImportService;
class JoinerChunkProcessor;
class SharingMessageDispatcher;
class SyncSessionKeyStore;
class TaggedLogger;
class WallClock;

// Takes every text the owner sends on the joiner's connection and hands it to the handler of its type:
// the chunk processor's, or the router's own for acceptance, rejection, pause, resume, stop and ping.
class JoinerMessageRouter : public std::enable_shared_from_this<JoinerMessageRouter> {
public:
    // The pairing key's length in bytes.
    static constexpr int kPairKeyBytes = 32;
    static constexpr qint64 kInviteValiditySeconds = 3600;

    JoinerMessageRouter(std::shared_ptr<JoinerSyncSession> session, std::shared_ptr<DatabaseImportService> import,
                        std::shared_ptr<JoinerChunkProcessor> processor, std::shared_ptr<SyncSessionKeyStore> keys,
                        std::shared_ptr<const WallClock> wallClock, std::shared_ptr<TaggedLogger> log);
    ~JoinerMessageRouter();

    // One received frame: decoded and dispatched. Never throws.
    void handleMessage(const QString& text);

    void handleJoinAccepted(const WsSyncMessage& message);
    void handleJoinRejected(const WsSyncMessage& message);
    void handleTransferPause(const WsSyncMessage& message);
    void handleTransferResume(const WsSyncMessage& message);
    void handleTransferStopped(const WsSyncMessage& message);
    void handleResumeAccepted(const WsSyncMessage& message);
    void handlePing(const WsSyncMessage& message);

private:
    const SharingMessageDispatcher& dispatcher();
    QCoro::Task<void> prepareImport(QString projectId, quint64 generation);
    QCoro::Task<void> storePairKey(QString projectId, QString ownerDeviceId, QByteArray key);
    void refuseJoin(const QString& message, const QString& error);
    Json transferStateData() const;

    std::shared_ptr<JoinerSyncSession> m_session;
    std::shared_ptr<DatabaseImportService> m_import;
    std::shared_ptr<JoinerChunkProcessor> m_processor;
    std::shared_ptr<SyncSessionKeyStore> m_keys;
    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<TaggedLogger> m_log;
    std::unique_ptr<SharingMessageDispatcher> m_dispatcher;
};

} // namespace tovrin
