#pragma once

#include "core/shared/sync_protocol/chunked_file_receiver.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class CategorizedLogger;
class Clock;
class SyncFileTransferService;
class WallClock;

// The receiving side of the file frames, the same for the client's receive loop and the server's file
// processor: "file_begin" is answered with "file_resume" (and "file_ack" when the file is already here),
// the last "file_chunk" of a file with "file_ack", a whole "file_transfer" with "file_ack" once saved.
// A file refused or failed gets no acknowledgement, so its sender times out and retries at a later sync;
// nothing of it is written. File errors never end the session.
class SyncFileFrameReceiver {
public:
    SyncFileFrameReceiver(std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<Clock> clock,
                          std::shared_ptr<const WallClock> wallClock, std::shared_ptr<CategorizedLogger> log = nullptr);

    static bool handles(const QString& type);

    // The frames to send back, in order. `connection` names the connection the frame came on.
    QCoro::Task<QList<WsChangelogMessage>> handle(WsChangelogMessage frame, QString connection = {});

    // The connection is gone: its transfers are forgotten, their partial files kept for a resume.
    void connectionClosed(const QString& connection) { m_receiver.connectionClosed(connection); }

private:
    QCoro::Task<QList<WsChangelogMessage>> fileBegin(WsChangelogMessage frame, QString connection);
    QCoro::Task<QList<WsChangelogMessage>> fileChunk(WsChangelogMessage frame, QString connection);
    QCoro::Task<QList<WsChangelogMessage>> fileTransfer(WsChangelogMessage frame, QString connection);

    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
    ChunkedFileReceiver m_receiver;
};

} // namespace tovrin
