#pragma once

#include "core/shared/sync_protocol/file_transfer_loop.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

class Clock;
class SyncFileTransferService;
class WsChangelogMessage;

// The part of a file phase's callbacks that is the same on both sides of a session: reading a stored
// file's facts, encoding its chunks and announcing it. How frames travel and how answers come back
// stay the caller's.
void useStoredFiles(FileTransferCallbacks& callbacks, std::shared_ptr<SyncFileTransferService> files,
                    std::shared_ptr<Clock> clock, QString fileType,
                    std::function<QCoro::Task<void>(WsChangelogMessage announcement)> sendAnnouncement);

// Sends the set and releases the service's chunk reader on every path, also when the peer went away
// mid-file: the next set, or another sender, opens its own file.
QCoro::Task<FileTransferResult> sendStoredFileSet(FileTransferLoop& loop,
                                                  std::shared_ptr<SyncFileTransferService> files, QStringList ids,
                                                  QString fileType, FileTransferCallbacks callbacks);

} // namespace tovrin
