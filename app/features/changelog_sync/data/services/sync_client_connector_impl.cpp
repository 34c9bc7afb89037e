/*
 * Runs the client side of one sync with a peer, from dialling to the saved counts. performSync
 * checks for the pairing key, then has negotiate connect, send a signed request and check the
 * answer; it then receives the peer's records before sending its own. Retries are nested:
 * addresses race within one dial, connectToPeer may dial again after a discovery refresh, a retry
 * handler repeats that, and a negotiation retry repeats the whole handshake. The connection, its
 * ping timer and its frame queue travel together through these steps. The connector itself keeps
 * the end time of each peer's last run and the gap tracker, which negotiate creates and
 * performSync uses later.
 */
#include "features/changelog_sync/data/services/sync_client_connector_impl.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/error/socket_exception.h"
#include "core/error/timeout_exception.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/metrics/sync_metrics_recorder.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/network/frame_queue.h"
#include "features/changelog_sync/data/network/socket_helper.h"
#include "features/changelog_sync/data/services/retry_handler.h"
#include "features/changelog_sync/data/services/sync_send_operations_impl.h"
#include "features/changelog_sync/data/services/sync_transfer_operations_impl.h"
#include "features/changelog_sync/data/services/vclock_gap_tracker.h"
#include "features/changelog_sync/domain/entities/sync_session_id.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

namespace tovrin {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// What one successful handshake hands to the rest of the run. The optional fields stay unset when
// the peer's answer lacks them, which is not the same as zero: an unset changelog count, for
// example, keeps performSync from saving any counts. backfillRequested is this side's own wish,
// while the other two backfill flags come from the answer.
struct SyncClientConnectorImpl::Negotiated {
    DialWinner connection;
    std::shared_ptr<FrameQueue> frames;
    int schemaVersion = WsChangelogMessage::kSchemaVersion;
    std::optional<qint64> peerChangelogCount;
    std::optional<QString> peerDeviceId;
    qint64 unsyncedCount = 0;
    bool backfillSupported = false;
    bool backfillAccepted = false;
    bool backfillRequested = false;
    std::optional<qint64> peerLogicalActionCount;
    std::optional<SyncVclock> peerVclock;
};

// Shared between tryConnectAddresses and its detached dials. It is held by shared pointer because
// a slow dial can finish after the race is decided and still has to look at the winner. inFlight
// counts the dials still running, and lastFailure keeps the most recent error for the case that
// none wins.
struct SyncClientConnectorImpl::DialRace {
    std::optional<DialWinner> winner;
    std::optional<SyncConnectionException> lastFailure;
    int inFlight = 0;
    qsizetype outstanding = 0;
    Completer<void> wake;
    Timer stagger;

    // Several dials and the stagger timer may all want to wake the waiting loop; the first one
    // completes the wait and the others do nothing.
    void poke() {
        if (!wake.isCompleted()) {
            wake.complete();
        }
    }
};

namespace {

// The last reference may go while one of the socket's own signals is being handled. deleteLater
// puts the destruction off to the event loop, where a plain delete could destroy the object under
// a running handler.
std::shared_ptr<QWebSocket> clientOwnedSocket(std::unique_ptr<QWebSocket> socket) {
    return std::shared_ptr<QWebSocket>(socket.release(), [](QWebSocket* held) {
        if (held != nullptr) {
            held->deleteLater();
        }
    });
}

// A missing payload, a missing key and a JSON null all give a null pointer, so the readers below
// treat them alike. The result points into the frame and is valid only as long as the frame lives
// unchanged.
const Json* clientPayloadValue(const WsChangelogMessage& frame, const char* key) {
    const Json* payload = frame.payload();
    if (payload == nullptr) {
        return nullptr;
    }
    const auto found = payload->find(key);
    return found == payload->end() || found->is_null() ? nullptr : &*found;
}

// Fractions are cut off, so 4.9 reads as 4. A number sent as text counts as absent.
std::optional<qint64> clientPayloadNumber(const WsChangelogMessage& frame, const char* key) {
    const Json* value = clientPayloadValue(frame, key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    return value->is_number_integer() ? value->get<qint64>() : static_cast<qint64>(value->get<double>());
}

std::optional<QString> clientPayloadText(const WsChangelogMessage& frame, const char* key) {
    const Json* value = clientPayloadValue(frame, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(value->get<std::string>());
}

// Strict on purpose of the type: 1 or "true" does not count, so a flag is on only when the peer
// sent a real boolean true.
bool clientPayloadTrue(const WsChangelogMessage& frame, const char* key) {
    const Json* value = clientPayloadValue(frame, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

} // namespace

// The log and the negotiation retry are built from m_deps, because the parameter has been moved
// from by then. This needs m_deps to be declared before m_log, and m_log before
// m_negotiationRetry, since members are initialized in declaration order.
SyncClientConnectorImpl::SyncClientConnectorImpl(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_log(m_deps.log ? m_deps.log : AppLogger::sync()),
      m_negotiationRetry(m_deps.store, m_deps.wallClock, m_deps.scheduler, m_deps.jitter, m_log) {}

SyncClientConnectorImpl::~SyncClientConnectorImpl() = default;

// Returns without waiting for the close, so it can also be called from code that does not await. A
// null socket is accepted.
void SyncClientConnectorImpl::closeSocket(const std::shared_ptr<QWebSocket>& socket) {
    if (!socket) {
        return;
    }
    // The shared pointer rides along, so the socket outlives the bounded close.
    detach(
        [](std::shared_ptr<OutboundPeerLink> link, std::shared_ptr<QWebSocket> held) -> QCoro::Task<void> {
            // Link and socket arrive as parameters and not as captures: captures live in the
            // lambda object, which is gone by the time the suspended coroutine resumes, while
            // parameters are kept in its own frame.
            const QPointer<QWebSocket> guarded(held.get());
            co_await link->closeWebSocketWithin(guarded, kCloseWait);
        }(m_deps.link, socket),
        QStringLiteral("sync client socket close"));
}

// Dials one address and reports into the race instead of returning or throwing. Success sets the
// winner; a failure is counted, logged and left in lastFailure. The rank is the address's place in
// the list, starting at 0, and serves the metrics and the log.
QCoro::Task<void> SyncClientConnectorImpl::dialOne(std::shared_ptr<DialRace> race, Peer peer, QString ip, int rank) {
    const QString uri = m_deps.link->webSocketUrl(ip, peer.port);
    m_log->d(QStringLiteral("Connecting to peer"), Json{{"uri", uri}});
    QString kind;
    QString detail;
    QString failure;
    SyncErrorCode code = SyncErrorCode::connectionLost;
    try {
        std::unique_ptr<QWebSocket> opened = co_await m_deps.link->connectWebSocket(uri, kDialTimeout);
        std::shared_ptr<QWebSocket> socket = clientOwnedSocket(std::move(opened));
        --race->inFlight;
        // Another address won while this dial was under way. The surplus connection is closed and
        // neither counted nor logged as a success.
        if (race->winner) {
            closeSocket(socket);
            co_return;
        }
        // The periodic ping watches the socket through a QPointer, which turns null once the
        // socket is destroyed. The timer therefore neither keeps the socket alive nor touches a
        // dead one, and it pings only while the socket is connected.
        const QPointer<QWebSocket> guarded(socket.get());
        auto pings = std::make_shared<Timer>(m_deps.scheduler->periodic(kPingInterval, [guarded] {
            if (guarded && guarded->state() == QAbstractSocket::ConnectedState) {
                guarded->ping();
            }
        }));
        m_deps.metrics->incr(QStringLiteral("net.connect_attempts"), 1,
                             {{QStringLiteral("result"), QStringLiteral("success")},
                              {QStringLiteral("ip_rank"), QString::number(rank)}});
        m_log->i(QStringLiteral("Outbound WS connected"), Json{{"peerId", peer.id.value()},
                                                               {"peerName", peer.peerName},
                                                               {"ipRank", QString::number(rank)},
                                                               {"candidatesTried", QString::number(rank)},
                                                               {"port", peer.port}});
        // The timer is stored beside the socket, so whoever takes the winner also holds its
        // keep-alive.
        race->winner = DialWinner{ip, socket, pings};
        race->poke();
        co_return;
    } catch (const TimeoutException&) {
        // Only a timeout gets its own error code. The other branches keep connectionLost, set
        // before the try, and differ just in their texts and in the kind used for log and metric.
        kind = QStringLiteral("timeout");
        detail = QStringLiteral("10s");
        failure = QStringLiteral("Connection to %1 timed out").arg(peer.peerName);
        code = SyncErrorCode::timeout;
    } catch (const SocketException& error) {
        kind = QStringLiteral("socket");
        detail = error.message();
        failure = QStringLiteral("Cannot reach %1: %2").arg(peer.peerName, error.message());
    } catch (const std::exception& error) {
        kind = QStringLiteral("error");
        detail = QString::fromUtf8(error.what());
        failure = QStringLiteral("Connect to %1 failed: %2").arg(peer.peerName, detail);
    } catch (...) {
        kind = QStringLiteral("error");
        detail = QStringLiteral("unknown error");
        failure = QStringLiteral("Connect to %1 failed: %2").arg(peer.peerName, detail);
    }
    m_deps.metrics->incr(
        QStringLiteral("net.connect_attempts"), 1,
        {{QStringLiteral("result"), kind == QLatin1String("socket") ? QStringLiteral("socket_error") : kind},
         {QStringLiteral("ip_rank"), QString::number(rank)}});
    Json data{{"peerId", peer.id.value()}, {"uri", uri}, {"kind", kind}};
    if (!detail.isEmpty()) {
        data["detail"] = detail;
    }
    m_log->w(QStringLiteral("Outbound WS connect attempt failed"), data);
    m_log->d(QStringLiteral("Sync handshake error"),
             Json{{"error", QStringLiteral("connect %1 failure: %2").arg(kind, uri)},
                  {"errorCode", QStringLiteral("connect_") + kind}});
    race->lastFailure = SyncConnectionException(failure, code);
    --race->inFlight;
    --race->outstanding;
    // While other dials are still running, a failure wakes nobody: the stagger timer or a winner
    // will do that. When this was the last one running, the loop is woken at once, so the next
    // address need not wait out the stagger.
    if (race->inFlight == 0) {
        race->poke();
    }
}

// Starts the addresses one after another, each a stagger apart, and takes the first that connects.
// If address 0 hangs, address 1 starts one stagger later beside it; if address 1 then connects, it
// wins, and a late success of address 0 is closed by dialOne. An empty list gives neither a winner
// nor a failure, which connectToPeer has to cover.
QCoro::Task<SyncClientConnectorImpl::DialOutcome>
SyncClientConnectorImpl::tryConnectAddresses(Peer peer, QStringList ips, std::shared_ptr<QSet<QString>> tried) {
    auto race = std::make_shared<DialRace>();
    race->outstanding = ips.size();
    for (qsizetype i = 0; i < ips.size() && !race->winner; ++i) {
        tried->insert(ips[i] + QLatin1Char(':') + QString::number(peer.port));
        ++race->inFlight;
        // The new completer has to be in place before the dial starts. A QCoro task runs at once
        // up to its first suspension, so a dial may finish, and poke, before detach returns.
        race->wake = Completer<void>();
        detach(dialOne(race, peer, ips[i], static_cast<int>(i)), QStringLiteral("sync client dial"));
        // No stagger is needed after the last address, with a winner, or when nothing is running
        // any more. In the last case the loop goes straight on to the next address.
        if (i + 1 == ips.size() || race->winner || race->inFlight == 0) {
            continue;
        }
        // The race owns the timer and the timer owns this callback, so a strong pointer here would
        // be a cycle that keeps the race alive.
        const std::weak_ptr<DialRace> weak = race;
        race->stagger = m_deps.scheduler->singleShot(kDialStagger, [weak] {
            if (const std::shared_ptr<DialRace> held = weak.lock()) {
                held->poke();
            }
        });
        co_await race->wake.future();
        race->stagger = Timer();
    }
    // All addresses have been started; what is left is to wait for a winner or for the last
    // running dial to fail. The loop tests again after each wake-up, because being woken does not
    // by itself mean a result.
    while (!race->winner && race->inFlight > 0) {
        race->wake = Completer<void>();
        co_await race->wake.future();
    }
    DialOutcome outcome;
    outcome.winner = race->winner;
    outcome.lastFailure = race->lastFailure;
    co_return outcome;
}

// Two rounds at most: the addresses known for the peer, then, after a discovery refresh, those not
// tried yet. It returns a winner or throws a SyncConnectionException with the last failure of the
// round that ended the attempt.
QCoro::Task<SyncClientConnectorImpl::DialWinner> SyncClientConnectorImpl::connectToPeer(Peer peer) {
    m_log->d(QStringLiteral("Sync handshake start"),
             Json{{"peerId", peer.id.value()}, {"connectionType", QStringLiteral("LAN")}});
    // Entries are address and port together, so an IP already tried counts as new when the
    // refreshed peer listens on another port.
    auto tried = std::make_shared<QSet<QString>>();
    const QStringList ips = peer.dialIps(m_deps.wallClock->now());
    DialOutcome first = co_await tryConnectAddresses(peer, ips, tried);
    if (first.winner) {
        co_return *first.winner;
    }
    // A null string means that the refresh went well. A failed refresh is logged and not fatal,
    // since the peer list may hold newer data anyway.
    QString refreshError;
    try {
        co_await m_deps.link->refreshPeerDiscovery();
    } catch (const std::exception& error) {
        refreshError = QString::fromUtf8(error.what());
    }
    if (!refreshError.isNull()) {
        m_log->d(QStringLiteral("refreshPeerDiscovery failed during sync connect re-resolve"),
                 Json{{"peerId", peer.id.value()}, {"error", refreshError}});
    }
    std::optional<Peer> fresh;
    for (const Peer& candidate : m_deps.peers->currentPeers()) {
        if (candidate.id == peer.id) {
            fresh = candidate;
            break;
        }
    }
    // Stands in when a round left no failure to pass on, as happens with a peer that has no
    // address to dial.
    const auto cannotReach = [&peer] {
        return SyncConnectionException(QStringLiteral("Cannot reach ") + peer.peerName, SyncErrorCode::connectionLost);
    };
    if (fresh) {
        QStringList freshIps;
        for (const QString& ip : fresh->dialIps(m_deps.wallClock->now())) {
            if (!tried->contains(ip + QLatin1Char(':') + QString::number(fresh->port))) {
                freshIps.append(ip);
            }
        }
        // If every refreshed address was already tried, a second round would repeat the first. The
        // method then falls through to the warning and throws the first round's failure, as it
        // does when the peer is no longer listed.
        if (!freshIps.isEmpty()) {
            Json stale = Json::array();
            for (const QString& address : *tried) {
                stale.push_back(address);
            }
            Json freshJson = Json::array();
            for (const QString& ip : freshIps) {
                freshJson.push_back(ip);
            }
            m_log->i(QStringLiteral("Retrying sync connect on freshly-resolved peer addresses"),
                     Json{{"peerId", peer.id.value()}, {"staleIps", stale}, {"freshIps", freshJson}});
            DialOutcome second = co_await tryConnectAddresses(*fresh, freshIps, tried);
            if (second.winner) {
                co_return *second.winner;
            }
            // The second round's error is the one reported, since it concerns the newer addresses.
            throw second.lastFailure ? *second.lastFailure : cannotReach();
        }
    }
    m_log->w(QStringLiteral("Outbound WS connect failed on every advertised IP — peer address is likely stale (Wi-Fi "
                            "change?)"),
             Json{{"peerId", peer.id.value()},
                  {"ipCount", static_cast<qint64>(tried->size())},
                  {"port", peer.port},
                  {"lastErrorCode",
                   first.lastFailure ? Json(syncErrorCodeName(first.lastFailure->code())) : Json(nullptr)}});
    throw first.lastFailure ? *first.lastFailure : cannotReach();
}

QCoro::Task<std::optional<qint64>> SyncClientConnectorImpl::logicalActionCountWithin(QString projectId) {
    // One read, on the database worker for a database file: counting a large project's records must not
    // hold the event loop. A read that outlasts the limit goes on; its late value is dropped.
    struct Wait {
        // Completed once, either by the reader or by the time limit. The error text is set just
        // before the value, so it is there when the waiting method resumes.
        Completer<std::optional<qint64>> done;
        QString error;
        void finish(std::optional<qint64> value) {
            if (!done.isCompleted()) {
                done.complete(value);
            }
        }
    };
    auto wait = std::make_shared<Wait>();
    // The reader captures nothing, because it can outlive both this lambda object and the method;
    // task and wait state are moved into its own frame as parameters.
    auto reader = [](QCoro::Task<qint64> read, std::shared_ptr<Wait> held) -> QCoro::Task<void> {
        std::optional<qint64> value;
        QString error;
        try {
            value = co_await std::move(read);
        } catch (const std::exception& failure) {
            error = QString::fromUtf8(failure.what());
        } catch (...) {
            error = QStringLiteral("query failed");
        }
        // A result that arrives after the limit must not overwrite the time-out text, so the error
        // is guarded by the same test as the value.
        if (!held->done.isCompleted()) {
            held->error = error;
            held->finish(value);
        }
    };
    QCoro::Task<qint64> read;
    // The call itself may throw before there is a task to await. The wait is then completed here
    // and the reader is not started, as there is nothing for it to read.
    try {
        read = m_deps.datasource->getLogicalActionCount(projectId);
    } catch (const std::exception& failure) {
        wait->error = QString::fromUtf8(failure.what());
        wait->finish(std::nullopt);
    }
    if (!wait->done.isCompleted()) {
        detach(reader(std::move(read), wait), QStringLiteral("logical action count"));
    }
    const std::weak_ptr<Wait> weak = wait;
    const Timer timer = m_deps.scheduler->singleShot(kReadLimit, [weak] {
        if (const auto held = weak.lock(); held && !held->done.isCompleted()) {
            held->error = QStringLiteral("timed out after 5s");
            held->finish(std::nullopt);
        }
    });
    // No value means unknown, not zero. The request is then sent without the count, and the sync
    // goes on.
    const std::optional<qint64> count = co_await wait->done.future();
    if (!count) {
        m_log->d(QStringLiteral("Logical action count unavailable"), Json{{"error", wait->error}});
    }
    co_return count;
}

// One full handshake attempt: connect, collect the local state, send the signed request, then
// check the answer. On success the caller receives an open connection with its frame queue; on a
// failure after connecting, both are closed here before the error is passed on. A retry therefore
// starts with a new connection, but with the same session id and run start.
QCoro::Task<SyncClientConnectorImpl::Negotiated>
SyncClientConnectorImpl::negotiate(QString projectId, Peer peer, QString sessionId, DateTime runStart,
                                   CancelTest isCancelled, Progress progress) {
    if (progress) {
        progress(SyncPhase::connecting, 0, 0, runStart);
    }
    const QString peerId = peer.id.value();
    std::function<QCoro::Task<DialWinner>()> connect = [this, peer] { return connectToPeer(peer); };
    const auto lastEnd = m_lastRunEnd.find(peerId);
    // Says when the last run with this peer ended, whether well or badly. It affects only the
    // wording and the elapsed time in the retry log, not whether or when a retry happens.
    const std::optional<DateTime> previousEnd =
        lastEnd == m_lastRunEnd.end() ? std::nullopt : std::optional<DateTime>(*lastEnd);
    RetryHandler::RetryCallback onRetry = [this, peer, previousEnd](int attempt, milliseconds delay) {
        const QString message = previousEnd ? QStringLiteral("Reconnect after drop, attempt %1").arg(attempt)
                                            : QStringLiteral("Connect retry, attempt %1").arg(attempt);
        m_log->w(message,
                 Json{{"peerId", peer.id.value()},
                      {"peerName", peer.peerName},
                      {"attempt", attempt},
                      {"backoffMs", delay.count()},
                      {"sinceLastDropMs",
                       previousEnd
                           ? Json(duration_cast<milliseconds>(m_deps.wallClock->now().difference(*previousEnd)).count())
                           : Json(nullptr)}});
        m_log->d(
            QStringLiteral("Sync connect retry"),
            Json{{"peerId", peer.id.value()},
                 {"reason", previousEnd ? QStringLiteral("reconnect after drop") : QStringLiteral("connect retry")}});
    };
    Negotiated result;
    result.connection = co_await m_deps.retry->execute<DialWinner>(connect, onRetry, isCancelled);

    const DateTime started = m_deps.wallClock->now();
    result.frames = std::make_shared<FrameQueue>(m_deps.scheduler, m_deps.wallClock, m_log);
    // The queue is attached before the local reads below, which suspend. A frame, or a close, that
    // arrives during those reads would otherwise go unseen.
    result.frames->attach(result.connection.socket.get());
    if (progress) {
        progress(SyncPhase::negotiating, 0, 0, runStart);
    }
    std::exception_ptr failure;
    try {
        const QString deviceId = m_deps.identity->getDeviceId().value();
        const DateTime baseline = co_await m_deps.store->getOrCreateSyncBaseline(projectId, peerId);
        const std::optional<QString> lastAppliedHash = m_deps.store->getLastAppliedHash(projectId, peerId);

        // Unset tells a failed read from a count of 0. Unlike the missing-file and vector-clock
        // reads further down, this one is required: without it the attempt fails with
        // transferFailed.
        std::optional<qint64> unsynced;
        QString readError;
        try {
            unsynced = co_await m_deps.datasource->getUnsyncedCount(projectId);
        } catch (const std::exception& error) {
            readError = QString::fromUtf8(error.what());
        }
        if (!unsynced) {
            m_log->w(QStringLiteral("Database read timeout while getting changelog count"),
                     Json{{"projectId", projectId}, {"timeoutSeconds", qint64(5)}, {"error", readError}});
            m_log->d(QStringLiteral("Sync handshake error"),
                     Json{{"error", QStringLiteral("DB read timeout during negotiation")},
                          {"errorCode", QStringLiteral("db_timeout")}});
            throw SyncTransferException(QStringLiteral("Database read timeout: ") + readError,
                                        SyncErrorCode::transferFailed);
        }
        result.unsyncedCount = *unsynced;

        // Both lists stay empty when the search fails, so the request simply asks for no file
        // repairs.
        QStringList missingImages;
        QStringList missingAttachments;
        QString missingError;
        try {
            const auto missing = co_await m_deps.transfer->findMissingFilesForProject(projectId);
            missingImages = missing.first;
            missingAttachments = missing.second;
        } catch (const std::exception& error) {
            missingError = QString::fromUtf8(error.what());
        }
        if (!missingError.isNull()) {
            m_log->w(QStringLiteral("Missing-file detection failed (continuing sync)"), Json{{"error", missingError}});
        } else if (!missingImages.isEmpty() || !missingAttachments.isEmpty()) {
            m_log->i(QStringLiteral("File-repair request included in sync_request"),
                     Json{{"projectId", projectId},
                          {"peerId", peerId},
                          {"requestedImages", static_cast<qint64>(missingImages.size())},
                          {"requestedAttachments", static_cast<qint64>(missingAttachments.size())}});
        }

        // Unset means that the read failed, while an empty clock means that the project has no
        // entry yet. The request carries an empty clock in both cases, but a backfill is asked for
        // only when the read succeeded.
        std::optional<SyncVclock> ownVclock;
        QString vclockError;
        try {
            const QStringList projects(projectId);
            const std::map<QString, SyncVclock> clocks =
                co_await m_deps.datasource->getLocalMaxIndexVclockPerProject(projects);
            const auto found = clocks.find(projectId);
            ownVclock = found == clocks.end() ? SyncVclock() : found->second;
        } catch (const std::exception& error) {
            vclockError = QString::fromUtf8(error.what());
        }
        if (!vclockError.isNull()) {
            m_log->w(QStringLiteral("Own vclock read failed (continuing sync)"), Json{{"error", vclockError}});
        }
        // Created at the first handshake and kept for later runs. performSync uses it without a
        // check, which holds because it gets that far only after a handshake that passed this
        // point.
        if (!m_gapTracker) {
            m_gapTracker = std::make_unique<VclockGapTracker>(m_deps.store, m_deps.clock, m_log);
        }
        result.backfillRequested = ownVclock && m_gapTracker->shouldRequestBackfill(projectId, peerId);

        WsChangelogMessage::SyncRequestFields fields;
        fields.projectId = projectId;
        fields.lastSyncedAt = baseline;
        fields.deviceId = deviceId;
        fields.changelogCount = result.unsyncedCount;
        fields.pinnedDeviceId = m_deps.store->getPinnedDeviceIdForProject(projectId);
        fields.logicalActionCount = co_await logicalActionCountWithin(projectId);
        fields.lastAppliedHash = lastAppliedHash;
        fields.sessionId = sessionId;
        fields.missingImageIds = missingImages;
        fields.missingAttachmentIds = missingAttachments;
        fields.vclock = ownVclock.value_or(SyncVclock());
        fields.vclockBackfill = result.backfillRequested;
        const WsChangelogMessage request = WsChangelogMessage::syncRequest(m_deps.clock->now(), fields);

        // Read again for each attempt, although performSync has already looked: the key could have
        // been removed while earlier attempts were failing. The same bytes sign the request and
        // check the answer below.
        const std::optional<QByteArray> key = co_await m_deps.keys->getKey(projectId, peerId);
        if (!key) {
            throw SyncProtocolException(QStringLiteral("No session key for peer — re-pair required"),
                                        SyncErrorCode::accessDenied);
        }
        SocketHelper::safeAdd(*result.connection.socket, request.signedWith(*key).toJson());
        if (lastAppliedHash) {
            m_log->i(QStringLiteral("Sync request with resume cursor"),
                     Json{{"projectId", projectId}, {"peerId", peerId}, {"lastAppliedHash", *lastAppliedHash}});
        }

        // Two ways of getting no answer are kept apart: the queue throws when the connection
        // closes, and returns nothing when the deadline passes. The first becomes connectionLost
        // and the second timeout.
        std::optional<WsChangelogMessage> answer;
        bool closed = false;
        try {
            answer = co_await result.frames->next(m_deps.wallClock->now().add(kHandshakeTimeout),
                                                  FrameExpectation::negotiationAnswer());
        } catch (const SyncConnectionException&) {
            closed = true;
        }
        if (closed) {
            throw SyncConnectionException(QStringLiteral("Connection closed during negotiation"),
                                          SyncErrorCode::connectionLost);
        }
        if (!answer) {
            m_log->d(QStringLiteral("Sync handshake error"),
                     Json{{"error", QStringLiteral("No sync_response within 15000ms")},
                          {"errorCode", QStringLiteral("handshake_timeout")}});
            throw SyncConnectionException(QStringLiteral("Peer did not answer sync handshake"), SyncErrorCode::timeout);
        }
        // A refusal is raised as a protocol error, which sets it apart from the connection errors
        // around it. The peer's own reason is used when it gives one as text.
        if (answer->type() == QLatin1String(ws_type::syncReject)) {
            throw SyncProtocolException(
                clientPayloadText(*answer, "reason").value_or(QStringLiteral("Sync rejected by peer")),
                SyncErrorCode::accessDenied);
        }

        // The answer is evidence only when it comes from the dialled peer and, when signed, is signed for
        // this request.
        result.peerDeviceId = clientPayloadText(*answer, "device_id");
        if (result.peerDeviceId && *result.peerDeviceId != peerId) {
            m_log->w(QStringLiteral("Sync answer came from another device — refused"),
                     Json{{"peerId", peerId}, {"answerDeviceId", *result.peerDeviceId}});
            // Not a rejection by the peer: a forged or misrouted answer is not retried as one.
            throw SyncConnectionException(QStringLiteral("Sync answer came from another device"),
                                          SyncErrorCode::accessDenied);
        }
        if (answer->sig()) {
            if (!answer->isValidAcceptFor(sessionId, *key)) {
                m_log->w(QStringLiteral("Sync answer signature invalid — refused"), Json{{"peerId", peerId}});
                throw SyncConnectionException(QStringLiteral("Sync answer signature invalid"),
                                              SyncErrorCode::accessDenied);
            }
        } else {
            m_log->w(QStringLiteral("Sync answer without signature (older peer) — accepted"), Json{{"peerId", peerId}});
        }

        // An answer that states no version is taken as version 3, whatever this side's own version
        // is.
        result.schemaVersion = static_cast<int>(clientPayloadNumber(*answer, "schema_version").value_or(3));
        result.peerChangelogCount = clientPayloadNumber(*answer, "changelog_count");
        if (const Json* vclock = clientPayloadValue(*answer, "vclock"); vclock != nullptr && vclock->is_object()) {
            // Entries that are not numbers are skipped: {"a": 7, "b": "x"} becomes {"a": 7}. If
            // nothing remains, the peer's clock stays unset, as if none had been sent.
            SyncVclock peerVclock;
            for (auto it = vclock->begin(); it != vclock->end(); ++it) {
                if (it->is_number()) {
                    peerVclock[QString::fromStdString(it.key())] =
                        it->is_number_integer() ? it->get<qint64>() : static_cast<qint64>(it->get<double>());
                }
            }
            if (!peerVclock.empty()) {
                result.peerVclock = peerVclock;
            }
        }
        // The address is confirmed only when the answer named its device, which by now is known to
        // match the dialled peer. A failure to record this is logged and does not end the
        // handshake.
        if (result.peerDeviceId) {
            try {
                m_deps.link->markPeerAddressVerified(peerId, result.connection.address);
            } catch (const std::exception& error) {
                m_log->d(QStringLiteral("markPeerAddressVerified failed after handshake"),
                         Json{{"peerId", peerId}, {"ip", result.connection.address}, {"error", error.what()}});
            }
        }
        m_log->d(QStringLiteral("Sync handshake complete"),
                 Json{{"localCount", result.unsyncedCount},
                      {"peerId", result.peerDeviceId.value_or(peerId)},
                      {"protocol", QStringLiteral("v%1").arg(result.schemaVersion)},
                      {"elapsedMs", duration_cast<milliseconds>(m_deps.wallClock->now().difference(started)).count()},
                      {"peerCount", result.peerChangelogCount ? Json(*result.peerChangelogCount) : Json(nullptr)}});
        result.backfillSupported = clientPayloadTrue(*answer, "vclock_backfill_supported");
        result.backfillAccepted = clientPayloadTrue(*answer, "vclock_backfill_accepted");
        result.peerLogicalActionCount = clientPayloadNumber(*answer, "logical_action_count");
    } catch (...) {
        failure = std::current_exception();
    }
    // Every error after the connection was made comes through here, so the queue and the socket
    // are released in one place before the next attempt can dial.
    if (failure) {
        result.frames->close(QStringLiteral("negotiation failed"));
        closeSocket(result.connection.socket);
        std::rethrow_exception(failure);
    }
    co_return result;
}

// One run from start to end. Receiving comes before sending, and cancellation is tested between
// the steps: a cancelled run returns normally with whatever the summary holds so far, while errors
// are thrown. The end time is noted on each way out. The socket is not closed on success but
// handed over, still open, in the summary.
QCoro::Task<SyncRunSummary> SyncClientConnectorImpl::performSync(QString projectId, Peer peer, DateTime runStart,
                                                                 CancelTest isCancelled, Connected onConnected,
                                                                 Progress runProgress) {
    // A reporter given for this run replaces the general one; it does not add to it.
    const Progress progress = runProgress ? std::move(runProgress) : m_deps.progress;
    const QString sessionId = SyncSessionId::generate(m_deps.wallClock->now(), *m_deps.random);
    const QString peerId = peer.id.value();
    m_log->i(QStringLiteral("Sync session started"),
             Json{{"syncSessionId", sessionId}, {"projectId", projectId}, {"peerId", peerId}});
    // Calling an empty std::function throws, so the test is wrapped: a run without a cancel test
    // is never cancelled.
    const CancelTest cancelled = [isCancelled] { return isCancelled && isCancelled(); };

    // Without a pairing key nothing can be signed: the run ends before dialling, and the negotiation
    // retry does not turn it into a peer's rejection.
    const std::optional<QByteArray> pairKey = co_await m_deps.keys->getKey(projectId, peerId);
    if (!pairKey) {
        m_lastRunEnd.insert(peerId, m_deps.wallClock->now());
        throw SyncProtocolException(QStringLiteral("No session key for peer — re-pair required"),
                                    SyncErrorCode::accessDenied);
    }

    // The session id is captured, so repeated attempts share the one generated above. Each answer
    // signature is checked against that id.
    std::function<QCoro::Task<Negotiated>()> attempt = [this, projectId, peer, sessionId, runStart, cancelled,
                                                        progress] {
        return negotiate(projectId, peer, sessionId, runStart, cancelled, progress);
    };
    Negotiated session;
    std::exception_ptr negotiationFailure;
    try {
        session = co_await m_negotiationRetry.run<Negotiated>(attempt, peerId, projectId);
    } catch (...) {
        negotiationFailure = std::current_exception();
    }
    if (negotiationFailure) {
        m_lastRunEnd.insert(peerId, m_deps.wallClock->now());
        std::rethrow_exception(negotiationFailure);
    }

    SyncRunSummary summary;
    summary.socket = session.connection.socket;
    summary.peerChangelogCount = session.peerChangelogCount;
    std::exception_ptr failure;
    try {
        // Runs before the first cancel test, so the caller has the live socket even when the run
        // is cancelled right after connecting. An exception from it is handled like a failed
        // transfer.
        if (onConnected) {
            onConnected(session.connection.socket.get());
        }
        if (!cancelled()) {
            // Either way this is the dialled peer's id, since negotiate refuses an answer that
            // names another device.
            const QString answerPeerId = session.peerDeviceId.value_or(peerId);
            if (progress) {
                progress(SyncPhase::transferring, 0, 0, runStart);
            }
            const QPointer<QWebSocket> receiveSocket(session.connection.socket.get());
            const SyncReceiveResult received = co_await m_deps.transfer->receiveAndApplyBatches(
                session.frames.get(), receiveSocket, runStart, cancelled, answerPeerId, projectId,
                session.schemaVersion, progress);
            summary.appliedFromPeer = received.applied;
            summary.filesPending = received.filesPending;

            if (!cancelled()) {
                QString gapError;
                try {
                    const QStringList projects(projectId);
                    // The local clock is read again because the batches just applied may have
                    // moved it since the handshake. The peer's clock is still the one from its
                    // answer.
                    const std::map<QString, SyncVclock> clocks =
                        co_await m_deps.datasource->getLocalMaxIndexVclockPerProject(projects);
                    const auto found = clocks.find(projectId);
                    VclockBackfillOutcome backfill;
                    backfill.backfillSupported = session.backfillSupported;
                    backfill.backfillRequested = session.backfillRequested;
                    backfill.backfillAccepted = session.backfillAccepted;
                    backfill.backfillSent = received.backfillSent;
                    QSet<QString> excluded;
                    excluded.insert(m_deps.identity->getDeviceId().value());
                    // A project without an entry is passed on as an empty clock, not as an unset
                    // one.
                    std::optional<SyncVclock> localVclock = SyncVclock();
                    if (found != clocks.end()) {
                        localVclock = found->second;
                    }
                    std::optional<SyncVclock> peerVclock = session.peerVclock;
                    // Named arguments: GCC 12 mishandles temporaries inside a co_await expression.
                    co_await m_gapTracker->afterCompletedReceive(backfill, excluded, localVclock, peerId, peerVclock,
                                                                 projectId);
                } catch (const std::exception& error) {
                    gapError = QString::fromUtf8(error.what());
                }
                if (!gapError.isNull()) {
                    m_log->w(QStringLiteral("Vclock gap tracking failed (sync unaffected)"), Json{{"error", gapError}});
                }
            }
            if (!cancelled()) {
                if (progress) {
                    progress(SyncPhase::transferring, 0, 0, runStart);
                }
                // The send side reports no start time, so these two wrappers add it and allow for
                // a run that has no reporter.
                SyncSendOperationsImpl::PhaseProgress phaseProgress =
                    [progress, runStart](SyncPhase phase, qint64 total, qint64 applied) {
                        if (progress) {
                            progress(phase, total, applied, runStart);
                        }
                    };
                SyncSendOperationsImpl::BatchProgress batchProgress = [progress, runStart](qint64 total,
                                                                                           qint64 applied) {
                    if (progress) {
                        progress(SyncPhase::transferring, total, applied, runStart);
                    }
                };
                const std::optional<SyncVclock> peerVclock = session.peerVclock;
                const QPointer<QWebSocket> socket(session.connection.socket.get());
                const SyncSendResult sent = co_await m_deps.send->sendOurChangelogsToPeer(
                    phaseProgress, batchProgress, peerId, session.schemaVersion, peerVclock, projectId, socket,
                    session.frames.get(), runStart);
                summary.sentCount = sent.sentCount;
                summary.appliedByPeer = sent.appliedByPeer;
                summary.filesSent = sent.filesSent;
                summary.bytesSent = sent.bytesSent;
                // Joined with the value from the receive step, so files still open in either
                // direction keep the flag set.
                summary.filesPending = summary.filesPending || sent.filesPending;

                // Counts are saved only after an uncancelled send to a peer that stated its
                // changelog count.
                if (!cancelled() && session.peerChangelogCount) {
                    const QString countPeer = session.peerDeviceId.value_or(peerId);
                    std::optional<qint64> peerBaseline = session.peerLogicalActionCount;
                    // The count from the handshake goes first, then the one known from the peer
                    // entry used for dialling. If neither exists, the stored peer count is left as
                    // it was, while the own count below is still written.
                    if (!peerBaseline && peer.changelogCounts && peer.changelogCounts->contains(projectId)) {
                        peerBaseline = peer.changelogCounts->value(projectId);
                    }
                    if (peerBaseline) {
                        co_await m_deps.store->setSyncedPeerCount(projectId, countPeer, *peerBaseline);
                    }
                    // What should be left unsynced after the send. With 10 before and 4 sent it is
                    // 6; with 12 sent, for instance because records were added during the run, -2
                    // is raised to 0. std::clamp needs its upper bound not to be below the lower
                    // one, so unsyncedCount must not be negative.
                    const qint64 ownPostSync =
                        std::clamp<qint64>(session.unsyncedCount - sent.sentCount, 0, session.unsyncedCount);
                    co_await m_deps.store->setOwnSyncedCount(projectId, countPeer, ownPostSync);
                    m_log->i(QStringLiteral("Client-side sync baseline persisted"),
                             Json{{"projectId", projectId},
                                  {"peerDeviceId", countPeer},
                                  {"peerNegotiationCount", *session.peerChangelogCount},
                                  {"sentCount", sent.sentCount},
                                  {"appliedByPeer", sent.appliedByPeer},
                                  {"baseline", peerBaseline ? Json(*peerBaseline) : Json(nullptr)},
                                  {"ownPostSyncCount", ownPostSync}});
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Done for success, cancellation and failure alike, before the error goes on to the caller.
    // The next connect to this peer reads the time noted here.
    session.frames->close(QStringLiteral("run ended"));
    m_lastRunEnd.insert(peerId, m_deps.wallClock->now());
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return summary;
}

} // namespace tovrin
