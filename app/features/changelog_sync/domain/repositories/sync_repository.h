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

// What a sync run is started with.
struct StartSyncParams {
    Peer peer;
    QString projectId;
};

// The one entry through which the rest of the program starts, watches and stops outbound sync runs with
// peers, and through which the server side of a session hands the clients' answers and change records to
// the session machinery. At most one run per peer is in flight at a time.
class SyncRepository {
public:
    virtual ~SyncRepository() = default;

    // The progress of a new run with the peer, returned at once; when the peer already has a run in
    // flight, one failed value "Sync already in progress" and the end of the stream.
    virtual Stream<SyncProgress> startSync(const Peer& peer, const QString& projectId) = 0;
    // Cancels the peer's runs, or every outbound run without a peer id. Always succeeds.
    virtual QCoro::Task<FailureOr<Unit>> cancelSync(std::optional<QString> peerId = std::nullopt,
                                                    bool sendAbortMessage = false) = 0;
    // True while any outbound run is in flight.
    virtual bool isSyncing() const = 0;

    // An authorised inbound request, handed to the server's session; `signing` binds the accept to it.
    virtual QCoro::Task<FailureOr<SyncAcceptOutcome>> acceptSyncRequest(QString clientId, ParsedSyncRequest request,
                                                                        std::optional<SyncAcceptSigning> signing) = 0;
    // A client's batch applied through the one apply pipeline: the number of its records stored.
    virtual QCoro::Task<FailureOr<qint64>> applyIncomingChangelogs(QList<Json> maps, QString projectId,
                                                                   int schemaVersion) = 0;
    // An inbound session is over: what it applied here reaches the screens (also 0).
    virtual void reportIncomingApplied(const QString& projectId, qint64 applied) = 0;

    // A client's answers, as the dispatch receives them; each reaches only the wait it matches.
    virtual void deliverBatchAck(const QString& clientId, qint64 batchIndex, qint64 applied) = 0;
    virtual void deliverFileAck(const QString& clientId, const QString& fileId) = 0;
    virtual void deliverFileResume(const QString& clientId, const QString& fileId, qint64 fromChunkIndex) = 0;
};

} // namespace tovrin
