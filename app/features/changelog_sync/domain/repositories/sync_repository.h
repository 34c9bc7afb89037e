#pragma once

#include "core/domain/entities/peer.h"
#include "core/error/handling/failures.h"
#include "core/util/either.h"
#include "core/util/json.h"
#include "core/util/stream.h"
#include "features/changelog_sync/data/server/sync_request_parser.h"
#include "features/changelog_sync/data/server/sync_server_handler_impl.h"
#include "features/changelog_sync/domain/entities/sync_progress.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The one entry through which runs with peers are started, watched and stopped, and through which the
// server side of a session hands its clients' answers and change records to the session machinery.
class SyncRepository {
public:
    virtual ~SyncRepository() = default;

    // A stream of the new run's progress; one failed value ("Sync already in progress") when the peer
    // already has a run in flight.
    virtual Stream<SyncProgress> startSync(Peer peer, QString projectId) = 0;
    // Without a peer id every outbound run is cancelled.
    virtual QCoro::Task<FailureOr<Unit>> cancelSync(std::optional<QString> peerId = std::nullopt,
                                                    bool sendAbortMessage = false) = 0;
    // True while any outbound run is in flight.
    virtual bool isSyncing() const = 0;

    // Serves an authenticated request that passed the pairing gate; signing binds the accept to it.
    virtual QCoro::Task<FailureOr<SyncAcceptOutcome>> acceptSyncRequest(QString clientId, ParsedSyncRequest request,
                                                                        std::optional<SyncAcceptSigning> signing) = 0;
    // Applies one batch a client sent, as a session of that project and schema version: the number of
    // change records stored.
    virtual QCoro::Task<FailureOr<qint64>> applyIncomingChangelogs(QList<Json> changelogs, QString projectId,
                                                                   int schemaVersion) = 0;

    // The client's answers to the server's own batches and files.
    virtual void deliverBatchAck(const QString& clientId, qint64 batchIndex, qint64 applied) = 0;
    virtual void deliverFileAck(const QString& clientId, const QString& fileId) = 0;
    virtual void deliverFileResume(const QString& clientId, const QString& fileId, qint64 fromChunkIndex) = 0;
};

} // namespace tovrin
