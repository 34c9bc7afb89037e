#pragma once

#include "core/shared/sync_protocol/ws_message.h"
#include "features/changelog_sync/data/files/sync_file_frame_receiver.h"
#include "features/changelog_sync/data/server/sync_request_server_channel.h"
#include "features/changelog_sync/data/server/sync_work_chain.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class CategorizedLogger;
class Clock;
class SyncFileTransferService;
class SyncRepository;
class WallClock;

// The server's receipt of its clients' files and of their answers to the server's own files. Chunked
// files ("file_begin", "file_chunk") of every client go through one chain, one frame at a time; a whole
// file ("file_transfer") is saved at once; "file_resume" and "file_ack" reach the waiting file sender at
// once, even while a client's file is being written.
class SyncFileProcessor {
public:
    // A client sends a file's chunks without waiting between them; this bounds what one client can make
    // the server hold while the disk catches up.
    static constexpr int kMaxQueuedFileFramesPerClient = 64;

    SyncFileProcessor(SyncRequestServerChannel server, std::shared_ptr<SyncRepository> repository,
                      std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<Clock> clock,
                      std::shared_ptr<const WallClock> wallClock, std::shared_ptr<CategorizedLogger> log);

    void handleFileBegin(const QString& clientId, const WsMessage& message);
    void handleFileChunk(const QString& clientId, const WsMessage& message);
    void handleFileTransfer(const QString& clientId, const WsMessage& message);
    // Throw for an "imageId" or "fromChunkIndex" of the wrong type.
    void handleFileResume(const QString& clientId, const WsMessage& message);
    void handleFileAck(const QString& clientId, const WsMessage& message);

    // The client is gone: its transfers are forgotten, their partial files kept for a resume.
    void clientDisconnected(const QString& clientId);
    // Frames not yet started are dropped; nothing more is taken (quit).
    void stop() { m_chain.close(); }
    void resume() { m_chain.reopen(); }
    bool idle() const { return m_chain.idle() && m_wholeFilesInFlight == 0; }

private:
    void enqueue(const QString& clientId, const WsMessage& message);
    QCoro::Task<void> receive(QString clientId, WsMessage message);
    QCoro::Task<void> receiveWhole(QString clientId, WsMessage message);
    QCoro::Task<void> sendReplies(QString clientId, QList<WsChangelogMessage> replies);
    QCoro::Task<void> refuse(QString clientId);

    SyncRequestServerChannel m_server;
    std::shared_ptr<SyncRepository> m_repository;
    std::shared_ptr<CategorizedLogger> m_log;
    SyncFileFrameReceiver m_receiver;
    SyncWorkChain m_chain;
    int m_wholeFilesInFlight = 0;
};

} // namespace tovrin
