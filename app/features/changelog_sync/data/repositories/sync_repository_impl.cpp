/*
 * Runs outbound syncs, reports each one through a progress stream, and passes acknowledgements and
 * requests from connected clients on to the server handler. Starting a sync registers a run and
 * detaches a coroutine that waits for the client session or a time bound, turns the outcome into a
 * final progress value, cleans up and forgets the run. Cancelling only marks runs and closes their
 * sockets; the run's own coroutine still does the clean-up. The table of runs is the shared state:
 * it refuses a second run to a busy peer, decides when the keep-alive stops, and tells shutdown
 * when everything has ended.
 */
#include "features/changelog_sync/data/repositories/sync_repository_impl.h"

#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/domain/services/runtime/clock.h"
#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/logger/enhanced_sync_logger.h"
#include "core/util/detach.h"
#include "core/util/event_loop.h"
#include "core/util/stack_trace.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"
#include "features/changelog_sync/data/services/sync_applied_changes_source_impl.h"
#include "features/changelog_sync/data/services/sync_send_operations_impl.h"
#include "features/changelog_sync/data/services/sync_transfer_operations_impl.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include <QSet>

#include <algorithm>
#include <typeinfo>
#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace tovrin {

// State of one run, shared by its coroutine and the run table; the session's callbacks hold it
// only weakly. On the normal path finished is set first, then active is cleared as the clean-up
// begins, and last the run leaves the table.
struct SyncRepositoryImpl::OutboundRun {
    qint64 number = 0;
    QString peerId;
    QString projectId;
    DateTime startedAt;
    // Until its clean-up begins: the peer counts as syncing and a second run is refused.
    bool active = true;
    // Its outcome has been reported; a cancellation no longer reaches it.
    bool finished = false;
    // Set by cancelSync and not cleared again. The coroutine checks it after its waits, and the
    // session polls it through the cancel test.
    bool cancelled = false;
    // The run's own connection, once the client session has one.
    QPointer<QWebSocket> socket;
    // Keeps the connection of a finished session until the clean-up has closed it.
    std::shared_ptr<QWebSocket> held;
};

namespace {

// The run's bound passed before its session ended.
class SyncRunBoundReached final : public std::exception {
public:
    const char* what() const noexcept override { return "sync run bound reached"; }
};

// Rethrowing is how the type behind an exception_ptr is found. The application's own exceptions
// are caught first, so their message is used instead of what().
QString repositoryErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TovrinException& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString repositoryErrorTypeName(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        const char* raw = typeid(failure).name();
#if defined(__GNUG__)
        int status = 0;
        // The demangler allocates its result with malloc, so it must be released with free; on
        // failure the pointer is null and free does nothing.
        char* readable = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
        if (status == 0 && readable != nullptr) {
            QString name = QString::fromUtf8(readable);
            std::free(readable);
            // Keeps only the part after the last separator: "tovrin::SyncException" becomes
            // "SyncException".
            return name.section(QStringLiteral("::"), -1);
        }
        std::free(readable);
#endif
        return QString::fromUtf8(raw);
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Completes on a later turn of the event loop: the caller of startSync has subscribed by then.
QCoro::Task<void> repositoryNextTurn() {
    // The lambda completes its own copy, which works because copies of a Completer share one
    // completion.
    Completer<void> turn;
    postToEventLoop([turn]() mutable { turn.complete(); }, QStringLiteral("SyncRepository next turn"));
    co_await turn.future();
}

// Carries the session's result or exception over into the outcome that boundedClientSync waits
// for. It runs detached and may still be going after the time bound has settled the outcome, so it
// must test for that before completing. Every exception from the session is caught here, so none
// reaches the detached task's caller.
QCoro::Task<void> settleClientSync(QCoro::Task<SyncRunSummary> session, Completer<SyncRunSummary> outcome) {
    std::exception_ptr failure;
    std::optional<SyncRunSummary> summary;
    try {
        summary = co_await std::move(session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (outcome.isCompleted()) {
        // The bound passed first; the connection of a late result goes with it.
        co_return;
    }
    if (failure) {
        outcome.completeError(failure);
    } else {
        outcome.complete(std::move(*summary));
    }
}

// The user's text for a session's failure, by its code.
QString repositoryUserFriendlyMessage(const SyncException& error) {
    return tr(syncErrorUserTextKey(error.code()), {{QStringLiteral("message"), error.message()}});
}

} // namespace

// Members are initialised in the order of their declaration, not of this list, so the dependencies
// must be declared before the logger, and the logger before the tracker that receives it.
SyncRepositoryImpl::SyncRepositoryImpl(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_log(m_deps.log ? m_deps.log : AppLogger::sync()),
      m_tracker(std::make_shared<SyncProgressTrackerImpl>(m_deps.wallClock, m_log)),
      m_acks(m_deps.scheduler, AppLogger::sync()) {
    m_disconnects =
        m_deps.clientDisconnected.listen([this](const QString& clientId) { onClientDisconnected(clientId); });
    m_networkChanges = m_deps.localNetworkChanged.listen([this](const Unit&) { onLocalNetworkChanged(); });
}

// Both listeners capture this, so they are cancelled before the members they use are destroyed.
SyncRepositoryImpl::~SyncRepositoryImpl() {
    m_disconnects.cancel();
    m_networkChanges.cancel();
}

// The limit is per peer, not per project: a run for p1 also blocks one for p2 with the same peer.
// A run whose clean-up has begun is still in the table but no longer counts.
bool SyncRepositoryImpl::hasActiveRun(const QString& peerId) const {
    return std::any_of(m_runs.begin(), m_runs.end(),
                       [&peerId](const auto& entry) { return entry.second->active && entry.second->peerId == peerId; });
}

bool SyncRepositoryImpl::isSyncing() const {
    return std::any_of(m_runs.begin(), m_runs.end(), [](const auto& entry) { return entry.second->active; });
}

// Gives one of three streams: after shutdown has begun, one that is already closed and carries no
// failure; for a busy peer, one that reports a single failure and closes; otherwise the stream of
// a new run.
Stream<SyncProgress> SyncRepositoryImpl::startSync(const Peer& peer, const QString& projectId) {
    const QString peerId = peer.id.value();
    if (m_stopped) {
        m_log->d(QStringLiteral("Sync not started — sync is shutting down"),
                 Json{{"peerId", peerId}, {"projectId", projectId}});
        StreamController<SyncProgress> ended;
        ended.close();
        return ended.stream();
    }
    if (hasActiveRun(peerId)) {
        m_log->d(QStringLiteral("Sync already in progress, ignoring new request — caller should re-schedule after "
                                "current sync completes"),
                 Json{{"peerId", peerId}, {"projectId", projectId}});
        SyncProgress refused;
        refused.phase = SyncPhase::failed;
        refused.startedAt = m_deps.clock->now();
        refused.error = QStringLiteral("Sync already in progress");
        // Shared so that the posted lambda keeps the controller alive after this method has
        // returned.
        auto controller = std::make_shared<StreamController<SyncProgress>>();
        // On the next turn, once the caller has subscribed to the broadcast stream.
        postToEventLoop(
            [controller, refused] {
                controller->add(refused);
                controller->close();
            },
            QStringLiteral("SyncRepository refusal"));
        return controller->stream();
    }
    auto run = std::make_shared<OutboundRun>();
    run->peerId = peerId;
    run->projectId = projectId;
    run->startedAt = m_deps.clock->now();
    SyncProgressTrackerImpl::Run opened = m_tracker->startRun(run->startedAt);
    // The tracker hands out the number, which then identifies the run both there and in the run
    // table.
    run->number = opened.number;
    // Marked active before anything waits, so a second start in this turn is refused.
    m_runs.emplace(run->number, run);
    // QCoro starts a task eagerly, so performSync is already running here, up to its wait for the
    // next turn of the event loop.
    detach(performSync(run, peer), QStringLiteral("SyncRepository run"));
    return opened.stream;
}

// Takes one run from its start to its removal from the table. A cancelled run follows the same
// path: it skips what is left of the session and the progress reports, but still reaches the
// clean-up. The outcome is first collected in locals and handled afterwards, so that reporting is
// separate from the session's own errors.
QCoro::Task<void> SyncRepositoryImpl::performSync(std::shared_ptr<OutboundRun> run, Peer peer) {
    AppLogger::breadcrumb(QStringLiteral("sync"), QStringLiteral("Sync started"), QStringLiteral("SyncRepository"),
                          Json{{"projectId", run->projectId}, {"peerId", run->peerId}});
    co_await repositoryNextTurn();
    co_await m_deps.foregroundTasks->startTask(ForegroundTaskType::sync);
    // The run may have been cancelled during the two waits above. Then nothing more is emitted and
    // no session is opened.
    if (!run->cancelled) {
        m_tracker->emitProgress(run->number, SyncPhase::connecting, 0, 0);
    }

    // Once a session was opened, exactly one of these three is set: a summary, a failure or the
    // timeout. A run cancelled before that leaves all of them unset, which the cancelled branch
    // below allows for.
    std::optional<SyncRunSummary> summary;
    std::exception_ptr failure;
    bool timedOut = false;
    if (!run->cancelled) {
        try {
            summary = co_await boundedClientSync(run, peer);
        } catch (const SyncRunBoundReached&) {
            timedOut = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }

    qint64 appliedHere = 0;
    try {
        if (run->cancelled) {
            // The cancellation has already told the stream; whatever the session came to adds nothing.
            if (summary) {
                // The peer's entries were applied before the cancellation took effect, so they
                // still count in the report below, although the run itself is discarded.
                appliedHere = summary->appliedFromPeer;
                m_log->i(QStringLiteral("Sync cancelled mid-flight — discarding completed negotiation"),
                         Json{{"peerId", run->peerId}, {"projectId", run->projectId}});
            } else if (failure) {
                m_log->d(QStringLiteral("Sync cancelled — the session ended with an error"),
                         Json{{"peerId", run->peerId}, {"error", repositoryErrorText(failure)}});
            }
        } else if (summary) {
            appliedHere = summary->appliedFromPeer;
            handleSyncCompleted(*run, *summary);
        } else if (timedOut) {
            handleSyncTimeout(*run);
        } else {
            // Neither a summary nor a timeout means that failure is set, so the rethrow has
            // something to throw. It separates sync errors, which carry a code, from everything
            // else.
            try {
                std::rethrow_exception(failure);
            } catch (const SyncException& error) {
                handleSyncException(*run, error);
            } catch (...) {
                handleUnexpectedSyncError(*run, std::current_exception());
            }
        }
    } catch (...) {
        // A handler that throws must not skip the steps below; otherwise the run would stay active
        // and every later sync with this peer would be refused.
        m_log->e(QStringLiteral("Sync outcome handling failed"), Json{{"peerId", run->peerId}},
                 LogError(std::current_exception(), currentStackTrace()));
    }
    // Set before the clean-up waits, so a cancelSync arriving meanwhile leaves this run alone: its
    // outcome is already out.
    run->finished = true;
    if (summary) {
        run->held = summary->socket;
    }
    // Reported for every outcome; a run that failed or timed out reports 0.
    if (m_deps.appliedChanges) {
        m_deps.appliedChanges->report(run->projectId, appliedHere);
    }
    // The run must stay in the table during the clean-up, which compares it with the others. It is
    // forgotten last, because that may wake a waiting shutdown.
    co_await cleanupAfterSync(run);
    m_tracker->endRun(run->number);
    forgetRun(run->number);
}

// Lets the client session race a timer of kRunBound; whichever settles the shared outcome first
// decides the result. When the timer wins, the session is not stopped here: the wait ends with
// SyncRunBoundReached, the clean-up closes the run's socket, and settleClientSync drops the late
// result.
QCoro::Task<SyncRunSummary> SyncRepositoryImpl::boundedClientSync(std::shared_ptr<OutboundRun> run, Peer peer) {
    // After a timeout the session can outlive its run. Weak pointers keep its callbacks from
    // holding the run or the tracker alive, and a run that is gone counts as cancelled.
    const std::weak_ptr<OutboundRun> weakRun = run;
    const std::weak_ptr<SyncProgressTrackerImpl> weakTracker = m_tracker;
    SyncClientConnectorImpl::CancelTest isCancelled = [weakRun] {
        const std::shared_ptr<OutboundRun> held = weakRun.lock();
        return !held || held->cancelled;
    };
    SyncClientConnectorImpl::Connected onConnected = [weakRun](QWebSocket* socket) {
        if (const std::shared_ptr<OutboundRun> held = weakRun.lock()) {
            held->socket = socket;
        }
    };
    // Reports reach this run only, and stop once it was cancelled.
    SyncClientConnectorImpl::Progress progress = [weakRun, weakTracker](SyncPhase phase, qint64 total, qint64 applied,
                                                                        const DateTime&) {
        const std::shared_ptr<OutboundRun> held = weakRun.lock();
        const std::shared_ptr<SyncProgressTrackerImpl> tracker = weakTracker.lock();
        // The finished test matters after a timeout: a session still working must not report
        // progress behind the final value.
        if (held && tracker && !held->cancelled && !held->finished) {
            tracker->emitProgress(held->number, phase, total, applied);
        }
    };
    Completer<SyncRunSummary> outcome;
    QCoro::Task<SyncRunSummary> session =
        m_deps.clientSession(run->projectId, peer, run->startedAt, isCancelled, onConnected, progress);
    detach(settleClientSync(std::move(session), outcome), QStringLiteral("SyncRepository client session"));
    // The timer may fire when the session has already settled the outcome, so it completes it only
    // if that is still open.
    Timer bound = m_deps.scheduler->singleShot(kRunBound, [outcome]() mutable {
        if (!outcome.isCompleted()) {
            outcome.completeError(std::make_exception_ptr(SyncRunBoundReached()));
        }
    });
    SyncRunSummary summary = co_await outcome.future();
    co_return summary;
}

void SyncRepositoryImpl::handleSyncCompleted(const OutboundRun& run, const SyncRunSummary& summary) {
    // Counts both directions: 7 entries applied by the peer and 5 applied here give 12, sent as
    // total and applied alike so that the run ends at 12 of 12.
    const qint64 syncedItems = summary.appliedByPeer + summary.appliedFromPeer;
    m_tracker->emitProgress(run.number, SyncPhase::completed, syncedItems, syncedItems, summary.filesPending,
                            summary.peerChangelogCount);
    const qint64 durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deps.clock->now().difference(run.startedAt)).count();
    Json completion = Json::object();
    completion["sent"] = summary.appliedByPeer;
    completion["received"] = summary.appliedFromPeer;
    completion["syncedItems"] = syncedItems;
    completion["sentCount"] = summary.sentCount;
    completion["peerChangelogs"] = summary.peerChangelogCount ? Json(*summary.peerChangelogCount) : Json(nullptr);
    completion["duration"] = durationMs;
    // With 10 sent and 7 applied by the peer, 3 were skipped. If the peer reports 12 applied, the
    // result would be -2 and is raised to 0. The upper bound is itself kept at 0 or more, because
    // std::clamp requires that the low bound does not exceed the high one.
    completion["entriesSkippedAlreadyApplied"] =
        std::clamp<qint64>(summary.sentCount - summary.appliedByPeer, 0, std::max<qint64>(summary.sentCount, 0));
    AppLogger::breadcrumb(QStringLiteral("sync"), QStringLiteral("Sync completed"), QStringLiteral("SyncRepository"),
                          completion);
    // The breadcrumb gets the counts alone; the log line gets the same values plus the project id.
    Json logged = Json::object();
    logged["projectId"] = run.projectId;
    for (auto entry = completion.begin(); entry != completion.end(); ++entry) {
        logged[entry.key()] = entry.value();
    }
    m_log->i(QStringLiteral("Sync completed"), logged);
    EnhancedSyncLogger::logSyncComplete(run.peerId, summary.bytesSent, durationMs, summary.filesSent, syncedItems);
}

void SyncRepositoryImpl::handleSyncException(const OutboundRun& run, const SyncException& error) {
    const QString codeName = syncErrorCodeName(error.code());
    AppLogger::breadcrumb(QStringLiteral("sync"), QStringLiteral("Sync failed: ") + codeName,
                          QStringLiteral("SyncRepository"));
    m_log->e(QStringLiteral("Sync failed"), Json{{"code", codeName}});
    EnhancedSyncLogger::logSyncFailed(error.message(), QStringLiteral("unknown"), codeName);
    std::optional<QString> reason;
    // A reason is passed on only for a denied access whose trimmed message is exactly one of these
    // two words. Any other text reaches the tracker through the user message and leaves the reason
    // empty.
    if (error.code() == SyncErrorCode::accessDenied) {
        const QString trimmed = error.message().trimmed();
        if (trimmed == QLatin1String("rejectNotPinnedPeer") || trimmed == QLatin1String("rejectRemotePinnedMismatch")) {
            reason = trimmed;
        }
    }
    m_tracker->handleFailure(run.number, repositoryUserFriendlyMessage(error), syncFailureCodeFor(error.code()),
                             reason);
}

// Ends a run whose time bound passed. What it becomes depends on the last progress value: a run
// that was already transferring files counts as completed, anything earlier as a network failure.
void SyncRepositoryImpl::handleSyncTimeout(const OutboundRun& run) {
    AppLogger::breadcrumb(QStringLiteral("sync"), QStringLiteral("Sync timeout"), QStringLiteral("SyncRepository"));
    const std::optional<SyncProgress> last = m_tracker->lastProgressOf(run.number);
    if (last && last->phase == SyncPhase::fileTransferring) {
        m_log->w(QStringLiteral("Sync timed out during file transfer — completing as files-pending"), Json(nullptr));
        // If the last report had 40 applied, the run ends at 40 of 40 with files still pending,
        // whatever total was reported before.
        m_tracker->emitProgress(run.number, SyncPhase::completed, last->applied, last->applied, true);
        return;
    }
    const qint64 durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deps.clock->now().difference(run.startedAt)).count();
    m_log->e(QStringLiteral("Sync failed"), Json{{"reason", "timeout"}});
    EnhancedSyncLogger::logSyncFailed(QStringLiteral("Sync timeout"), QStringLiteral("unknown"),
                                      QStringLiteral("timeout"), durationMs);
    m_tracker->handleFailure(run.number, QStringLiteral("Sync timed out"), SyncFailureCode::networkError);
}

// Handles whatever is not a SyncException. There is no error code to choose a translated text by,
// so the raw error text goes to the tracker without a failure code.
void SyncRepositoryImpl::handleUnexpectedSyncError(const OutboundRun& run, std::exception_ptr error) {
    AppLogger::breadcrumb(QStringLiteral("sync"), QStringLiteral("Sync error: ") + repositoryErrorTypeName(error),
                          QStringLiteral("SyncRepository"));
    m_log->e(QStringLiteral("Sync failed"), Json(nullptr), LogError(error, currentStackTrace()));
    const qint64 durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deps.clock->now().difference(run.startedAt)).count();
    const QString text = repositoryErrorText(error);
    EnhancedSyncLogger::logSyncFailed(text, QStringLiteral("unknown"), std::nullopt, durationMs);
    m_tracker->handleFailure(run.number, text);
}

// Closes one socket within kCloseWait and turns a failure into a log line, so neither the clean-up
// nor a cancellation is cut short by it. The QPointer becomes null by itself if the socket is
// deleted first. The flag only selects the wording of the warning.
QCoro::Task<void> SyncRepositoryImpl::closeWithin(QPointer<QWebSocket> socket, QString peerId, bool duringCleanup) {
    std::exception_ptr failure;
    try {
        co_await m_deps.link->closeWebSocketWithin(socket, kCloseWait);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    if (duringCleanup) {
        m_log->w(QStringLiteral("client socket close failed during cleanup"), Json(nullptr),
                 LogError(failure, currentStackTrace()));
    } else {
        m_log->w(QStringLiteral("Cancel close failed"),
                 Json{{"peerId", peerId}, {"error", repositoryErrorText(failure)}});
    }
}

// Clears active before the first wait, so a new run to the same peer can start while the old
// socket is still closing.
QCoro::Task<void> SyncRepositoryImpl::cleanupAfterSync(std::shared_ptr<OutboundRun> run) {
    run->active = false;
    if (run->socket) {
        const QPointer<QWebSocket> socket = run->socket;
        // Taken out of the run before the wait, because cancelSync skips a run without a socket
        // and so does not close this one a second time.
        run->socket.clear();
        co_await closeWithin(socket, run->peerId, true);
    }
    run->held.reset();
    // The keep-alive is shared by all runs: the last run to end stops it.
    const bool othersOpen =
        std::any_of(m_runs.begin(), m_runs.end(), [&run](const auto& entry) { return entry.second != run; });
    if (othersOpen) {
        co_return;
    }
    std::exception_ptr failure;
    // A failed stop is only logged, so the run is still ended and forgotten afterwards.
    try {
        co_await m_deps.foregroundTasks->stopTask();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_log->e(QStringLiteral("Foreground task stop failed during cleanup — task may leak"), Json(nullptr),
                 LogError(failure, currentStackTrace()));
    }
}

// Removes the run and, if shutdown is waiting and this was the last one, wakes it. The completion
// may already have been settled by shutdown's own time bound, hence the test.
void SyncRepositoryImpl::forgetRun(qint64 number) {
    m_runs.erase(number);
    if (m_runs.empty() && m_allRunsEnded && !m_allRunsEnded->isCompleted()) {
        m_allRunsEnded->complete();
    }
}

// Cancels the runs with one peer, or all of them if no peer is given. Failures to send the abort
// message or to close a socket are only logged, and the result is a success even if nothing
// matched. When it returns, the sockets have been dealt with, but the runs may still be cleaning
// up; shutdown waits for that separately.
QCoro::Task<FailureOr<Unit>> SyncRepositoryImpl::cancelSync(std::optional<QString> peerId, bool sendAbortMessage) {
    // Collected as shared pointers, since runs can leave the table while the closes are awaited.
    std::vector<std::shared_ptr<OutboundRun>> targets;
    for (const auto& [number, run] : m_runs) {
        if (!run->finished && !run->cancelled && (!peerId || run->peerId == *peerId)) {
            targets.push_back(run);
        }
    }
    // Marks and failed values first: a session that then ends on its closed socket adds no second failure.
    QList<qint64> marked;
    QSet<QString> logged;
    for (const std::shared_ptr<OutboundRun>& run : targets) {
        run->cancelled = true;
        marked.append(run->number);
        if (!logged.contains(run->peerId)) {
            logged.insert(run->peerId);
            m_log->i(QStringLiteral("Sync cancelled with ") + run->peerId,
                     Json{{"peerId", run->peerId}, {"bytesTransferredSoFar", nullptr}, {"event", "sync_cancelled"}});
        }
    }
    m_tracker->markCancelled(marked);

    // Each run's own socket, closed side by side so that many runs still end within one wait.
    std::vector<QCoro::Task<void>> closing;
    for (const std::shared_ptr<OutboundRun>& run : targets) {
        // A run without a connection has nothing to close; its cancelled mark alone stops it.
        if (!run->socket) {
            continue;
        }
        const QPointer<QWebSocket> socket = run->socket;
        run->socket.clear();
        if (sendAbortMessage) {
            QString abortError;
            try {
                // Thrown into the handler below, so a socket that is not connected is logged in
                // the same way as a failed send. Neither prevents the close that follows.
                if (socket->state() != QAbstractSocket::ConnectedState) {
                    throw SyncConnectionException(QStringLiteral("socket not connected"),
                                                  SyncErrorCode::connectionLost);
                }
                socket->sendTextMessage(WsChangelogMessage::syncAbort(m_deps.clock->now()).toJson());
            } catch (const std::exception& error) {
                abortError = QString::fromUtf8(error.what());
            }
            if (abortError.isNull()) {
                m_log->i(QStringLiteral("Sent sync_abort to peer"), Json{{"peerId", run->peerId}});
            } else {
                m_log->w(QStringLiteral("Failed to send sync_abort"), Json{{"error", abortError}});
            }
        }
        closing.push_back(closeWithin(socket, run->peerId, false));
    }
    // The closes are already running, so awaiting them in turn takes as long as the slowest:
    // closes of 1, 2 and 3 seconds end after 3, not 6.
    for (QCoro::Task<void>& task : closing) {
        co_await std::move(task);
    }
    co_return FailureOr<Unit>::right(Unit{});
}

// Refuses new runs first, then cancels the present ones without an abort message, and finally
// waits up to kShutdownRunWait for them to leave the table.
QCoro::Task<void> SyncRepositoryImpl::shutdown() {
    m_stopped = true;
    co_await cancelSync(std::nullopt, false);
    if (m_runs.empty()) {
        co_return;
    }
    // No wait lies between the test for an empty table and this line, so the last run cannot be
    // forgotten unnoticed in between.
    m_allRunsEnded = Completer<void>();
    Completer<void> ended = *m_allRunsEnded;
    // Settles the same completion as forgetRun does, whichever comes first. If the timer wins, the
    // remaining runs are logged and shutdown ends all the same.
    Timer bound = m_deps.scheduler->singleShot(kShutdownRunWait, [ended]() mutable {
        if (!ended.isCompleted()) {
            ended.complete();
        }
    });
    co_await ended.future();
    if (!m_runs.empty()) {
        m_log->w(QStringLiteral("Sync runs still closing at shutdown"),
                 Json{{"runs", static_cast<qint64>(m_runs.size())}});
    }
}

// Cancels all outbound runs when the local network changes, as their connections belong to the old
// one. With no active run and no socket left it returns early, so a change while idle logs
// nothing. The cancellation is detached because a stream listener cannot wait for it.
void SyncRepositoryImpl::onLocalNetworkChanged() {
    QStringList inFlight;
    bool anySocket = false;
    for (const auto& [number, run] : m_runs) {
        if (run->active && !inFlight.contains(run->peerId)) {
            inFlight.append(run->peerId);
        }
        anySocket = anySocket || !run->socket.isNull();
    }
    if (inFlight.isEmpty() && !anySocket) {
        return;
    }
    m_log->i(QStringLiteral("Local network changed — cancelling in-flight outbound syncs"),
             Json{{"inFlightPeers", inFlight}});
    detach(cancelSync(std::nullopt, false), QStringLiteral("SyncRepository local network change"));
}

// Fails the client's waits for batch acknowledgements, file acknowledgements and file resumes with
// connectionLost, then tells the server handler. That handler is built with an empty disconnect
// stream in createSyncRepository, so this call is how it learns of the disconnect.
void SyncRepositoryImpl::onClientDisconnected(const QString& clientId) {
    const std::exception_ptr lost = std::make_exception_ptr(
        SyncConnectionException(QStringLiteral("Peer disconnected before ACK"), SyncErrorCode::connectionLost));
    const SyncServerPendingAcks& pending = m_deps.server->pendingAcks();
    const int failed = m_acks.failAllForClient(clientId, lost, *pending.batchAcks) +
                       m_acks.failAllForClient(clientId, lost, *pending.fileAcks) +
                       m_acks.failAllForClient(clientId, lost, *pending.fileResumes);
    // The server session forgets the client's state; its waits are already failed.
    m_deps.server->clientDisconnected(clientId);
    if (failed > 0) {
        m_log->i(QStringLiteral("Failed pending ACKs on peer disconnect"),
                 Json{{"clientId", clientId}, {"pendingFailed", failed}});
    }
}

// The server handler answers whether it took the acknowledgement. One it does not take is only
// logged as unexpected and changes nothing here; file acknowledgements and resumes below work the
// same way.
void SyncRepositoryImpl::deliverBatchAck(const QString& clientId, qint64 batchIndex, qint64 applied) {
    if (m_deps.server->deliverBatchAck(clientId, batchIndex, applied)) {
        m_log->d(QStringLiteral("Batch ACK received"),
                 Json{{"clientId", clientId}, {"batchIndex", batchIndex}, {"applied", applied}});
    } else {
        m_log->w(QStringLiteral("Received unexpected batch_ack"),
                 Json{{"clientId", clientId}, {"batchIndex", batchIndex}});
    }
}

void SyncRepositoryImpl::deliverFileAck(const QString& clientId, const QString& fileId) {
    if (m_deps.server->deliverFileAck(clientId, fileId)) {
        m_log->d(QStringLiteral("File transfer ACK received"), Json{{"clientId", clientId}, {"imageId", fileId}});
    } else {
        m_log->w(QStringLiteral("Received unexpected file_ack"), Json{{"clientId", clientId}, {"imageId", fileId}});
    }
}

void SyncRepositoryImpl::deliverFileResume(const QString& clientId, const QString& fileId, qint64 fromChunkIndex) {
    if (m_deps.server->deliverFileResume(clientId, fileId, fromChunkIndex)) {
        m_log->d(QStringLiteral("File resume received"),
                 Json{{"clientId", clientId}, {"imageId", fileId}, {"fromChunkIndex", fromChunkIndex}});
    } else {
        m_log->w(QStringLiteral("Received unexpected file_resume"), Json{{"clientId", clientId}, {"imageId", fileId}});
    }
}

QCoro::Task<FailureOr<SyncAcceptOutcome>>
SyncRepositoryImpl::acceptSyncRequest(QString clientId, ParsedSyncRequest request,
                                      std::optional<SyncAcceptSigning> signing) {
    // A failure value from the server handler goes back to the caller unchanged. An exception is
    // not converted here, unlike in applyIncomingChangelogs.
    FailureOr<SyncAcceptOutcome> outcome =
        co_await m_deps.server->acceptSyncRequest(std::move(clientId), std::move(request), std::move(signing));
    co_return outcome;
}

// Turns an exception from applying the entries into a failure value that carries its text, so the
// caller has one kind of result to check. The number applied is returned but not announced;
// reportIncomingApplied is the separate step for that.
QCoro::Task<FailureOr<qint64>> SyncRepositoryImpl::applyIncomingChangelogs(QList<Json> maps, QString projectId,
                                                                           int schemaVersion) {
    std::exception_ptr failure;
    qint64 applied = 0;
    try {
        applied = co_await m_deps.transfer->applyChangelogs(std::move(maps), std::move(projectId), schemaVersion);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return FailureOr<qint64>::right(applied);
    }
    m_log->e(QStringLiteral("Failed to apply changelogs"), Json(nullptr), LogError(failure, currentStackTrace()));
    co_return FailureOr<qint64>::left(
        Failure(QStringLiteral("Failed to apply changelogs: ") + repositoryErrorText(failure)));
}

void SyncRepositoryImpl::reportIncomingApplied(const QString& projectId, qint64 applied) {
    if (m_deps.appliedChanges) {
        m_deps.appliedChanges->report(projectId, applied);
    }
}

// Builds the object graph from the inside out: the mapper goes into the transfer operations, these
// and the send operations into the client connector, and the server handler and the connector into
// the repository. The same transfer object serves outbound sessions and incoming changelogs.
std::shared_ptr<SyncRepositoryImpl> createSyncRepository(SyncRepositoryParts parts) {
    auto mapper = std::make_shared<SyncChangelogMapper>(parts.clock, AppLogger::sync());
    auto send = std::make_shared<SyncSendOperationsImpl>(parts.datasource, parts.pins, parts.files, parts.clock,
                                                         parts.wallClock, parts.scheduler);
    auto transfer = std::make_shared<SyncTransferOperationsImpl>(parts.replay, parts.datasource, parts.pins, mapper,
                                                                 parts.files, parts.clock, parts.wallClock);
    // The repository hears the disconnects and hands them on after failing the client's waits.
    SyncServerChannel serverChannel = parts.serverChannel;
    // Saved before the next line replaces the stream in the local channel; the repository receives
    // this one.
    const Stream<QString> disconnects = serverChannel.clientDisconnected;
    serverChannel.clientDisconnected = Stream<QString>();
    auto server = std::make_shared<SyncServerHandlerImpl>(serverChannel, parts.datasource, parts.identity, parts.pins,
                                                          parts.files, parts.clock, parts.scheduler,
                                                          SyncServerPendingAcks{}, parts.clientStates);
    auto connector =
        std::make_shared<SyncClientConnectorImpl>(SyncClientConnectorImpl::Dependencies{parts.datasource,
                                                                                        parts.clock,
                                                                                        parts.wallClock,
                                                                                        parts.scheduler,
                                                                                        parts.identity,
                                                                                        parts.link,
                                                                                        parts.peers,
                                                                                        parts.keys,
                                                                                        parts.metrics,
                                                                                        parts.pins,
                                                                                        parts.retry,
                                                                                        transfer,
                                                                                        send,
                                                                                        parts.random,
                                                                                        parts.jitter,
                                                                                        {},
                                                                                        AppLogger::sync()});
    // The lambda owns the connector, which therefore lives as long as the repository keeps this
    // session function.
    SyncRepositoryImpl::ClientSession session =
        [connector](QString projectId, Peer peer, DateTime runStart, SyncClientConnectorImpl::CancelTest isCancelled,
                    SyncClientConnectorImpl::Connected onConnected, SyncClientConnectorImpl::Progress progress) {
            return connector->performSync(std::move(projectId), std::move(peer), runStart, std::move(isCancelled),
                                          std::move(onConnected), std::move(progress));
        };
    // The values are matched by position, so their order must follow the fields of Dependencies.
    return std::make_shared<SyncRepositoryImpl>(SyncRepositoryImpl::Dependencies{
        parts.clock, parts.wallClock, parts.scheduler, parts.foregroundTasks, parts.link, server, transfer,
        std::move(session), parts.localNetworkChanged, disconnects, parts.appliedChanges, AppLogger::sync()});
}

} // namespace tovrin
