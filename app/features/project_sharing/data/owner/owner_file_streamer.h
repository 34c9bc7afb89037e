#pragma once

#include "core/shared/sync_protocol/file_transfer_loop.h"
#include "core/util/completer.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

class DatabaseExportService;
class OwnerSyncSession;
class SyncFileTransferService;
class TaggedLogger;
class WebSocketServerService;

// The file phase of a share: every image and attachment file of the project, one after another,
// through the file transfer loop, ended by "sharing_files_complete" however far it got.
class OwnerFileStreamer : public std::enable_shared_from_this<OwnerFileStreamer> {
public:
    OwnerFileStreamer(std::shared_ptr<WebSocketServerService> server,
                      std::shared_ptr<DatabaseExportService> exportService,
                      std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<OwnerSyncSession> session,
                      std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> clock,
                      std::shared_ptr<TaggedLogger> log);

    QCoro::Task<void> streamFiles(QString clientId, QString projectId);
    void handleFileAck(const WsSyncMessage& message);
    void handleFileResume(const WsSyncMessage& message);
    // Ends every wait as timed out (a joiner that resumed elsewhere, a stop): a running phase then
    // finds its connection gone and ends.
    void cancelWaits();
    bool isRunning() const { return m_running; }

private:
    template <typename T>
    struct Waiter {
        quint64 id = 0;
        Completer<T> completer;
    };

    QCoro::Task<bool> awaitAck(QString fileId, std::chrono::milliseconds timeout);
    QCoro::Task<std::optional<qint64>> awaitResume(QString fileId, std::chrono::milliseconds timeout);

    std::shared_ptr<WebSocketServerService> m_server;
    std::shared_ptr<DatabaseExportService> m_export;
    std::shared_ptr<SyncFileTransferService> m_files;
    std::shared_ptr<OwnerSyncSession> m_session;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
    FileTransferLoop m_loop;
    QHash<QString, Waiter<bool>> m_pendingAcks;
    QHash<QString, Waiter<std::optional<qint64>>> m_pendingResumes;
    quint64 m_nextWaiter = 0;
    bool m_running = false;
    // The files of the running phase, and their answers that came before anyone waited for them (the
    // loop yields between chunks, so an acknowledgement can overtake its wait).
    QSet<QString> m_phaseFiles;
    QSet<QString> m_earlyAcks;
    QHash<QString, qint64> m_earlyResumes;
};

} // namespace tovrin
