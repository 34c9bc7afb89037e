/*
 * Tracks each client's sync session in memory and turns its counters into stored per-peer counts
 * when the session ends. A record is created by initClient, filled by the add and set methods, and
 * taken out either by completeClient, which writes to storage, or by forgetClient, which doesn't.
 * Authorisation is kept in a separate set, so a client can be authorised without having a record,
 * and the other way round. An update for a client without a record changes nothing.
 */
#include "features/changelog_sync/data/server/sync_client_state_tracker.h"

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"

namespace tovrin {
namespace {

// An absent count is logged as JSON null, so it can be told apart from a real 0.
Json optionalCount(const std::optional<qint64>& count) {
    return count ? Json(*count) : Json();
}

} // namespace

SyncClientStateTracker::SyncClientStateTracker(std::shared_ptr<PinnedDeviceStorage> storage,
                                               std::shared_ptr<Clock> clock, std::shared_ptr<CategorizedLogger> log)
    : m_storage(std::move(storage)), m_clock(std::move(clock)), m_log(log ? std::move(log) : AppLogger::sync()) {}

// Hands out a copy: later counter updates don't show in a value the caller already holds, and
// changing that value doesn't touch the tracker.
std::optional<SyncClientState> SyncClientStateTracker::operator[](const QString& clientId) const {
    const auto found = m_states.constFind(clientId);
    if (found == m_states.cend()) {
        return std::nullopt;
    }
    return found.value();
}

void SyncClientStateTracker::initClient(const QString& clientId, const std::optional<QString>& peerDeviceId,
                                        std::optional<qint64> peerNegotiationCount, std::optional<qint64> baseline,
                                        const QString& projectId, int schemaVersion) {
    // Built from defaults and put over any old record, so a client that starts again doesn't
    // inherit earlier totals. Authorisation is not touched here; authorize has to be called
    // separately.
    SyncClientState state;
    state.projectId = projectId;
    state.schemaVersion = schemaVersion;
    state.peerDeviceId = peerDeviceId;
    state.peerNegotiationCount = peerNegotiationCount;
    state.baseline = baseline;
    m_states.insert(clientId, state);
    m_log->d(QStringLiteral("Initialized sync client state"),
             Json{{"clientId", clientId},
                  {"projectId", projectId},
                  {"peerDeviceId", peerDeviceId ? Json(*peerDeviceId) : Json()}});
}

void SyncClientStateTracker::authorize(const QString& clientId) {
    m_authorized.insert(clientId);
}

bool SyncClientStateTracker::isAuthorized(const QString& clientId) const {
    return m_authorized.contains(clientId);
}

QStringList SyncClientStateTracker::clientIds() const {
    // Starts from the authorised set and merges in the clients with a record, so a client in both
    // appears once. The result is sorted because a hash set has no fixed order.
    QSet<QString> ids = m_authorized;
    for (auto it = m_states.cbegin(); it != m_states.cend(); ++it) {
        ids.insert(it.key());
    }
    QStringList sorted(ids.begin(), ids.end());
    sorted.sort();
    return sorted;
}

void SyncClientStateTracker::addClientApplied(const QString& clientId, qint64 applied) {
    const auto found = m_states.find(clientId);
    if (found == m_states.end()) {
        m_log->d(QStringLiteral("Skipping client-applied update: client state missing"),
                 Json{{"clientId", clientId}, {"applied", applied}});
        return;
    }
    // Adds to the running total: calls with 30 and 12 give 42. completeClient later adds this sum
    // to the device's own count.
    found->clientAppliedFromServer += applied;
}

void SyncClientStateTracker::addServerApplied(const QString& clientId, qint64 applied) {
    const auto found = m_states.find(clientId);
    if (found == m_states.end()) {
        m_log->d(QStringLiteral("Skipping server-applied update: client state missing"),
                 Json{{"clientId", clientId}, {"applied", applied}});
        return;
    }
    found->serverAppliedFromClient += applied;
}

void SyncClientStateTracker::setTotalSentToClient(const QString& clientId, qint64 count) {
    const auto found = m_states.find(clientId);
    if (found == m_states.end()) {
        m_log->d(QStringLiteral("Skipping total-sent update: client state missing"),
                 Json{{"clientId", clientId}, {"count", count}});
        return;
    }
    // Overwrites where the applied counters add up, so the caller must pass the full total, and
    // the last call wins.
    found->totalSentToClient = count;
}

void SyncClientStateTracker::setOwnChangelogCount(const QString& clientId, qint64 count) {
    const auto found = m_states.find(clientId);
    // A client that completed before its own count was known has no record left, so the count is
    // dropped here without a log entry. saveDeferredOwnBaseline is the way to store it in that
    // case.
    if (found != m_states.end()) {
        found->ownChangelogCount = count;
    }
}

void SyncClientStateTracker::saveDeferredOwnBaseline(qint64 ownCount, const std::optional<QString>& peerDeviceId,
                                                     const QString& projectId) {
    // The count is stored per project and peer, so without a peer id there is no key to write it
    // under.
    if (!peerDeviceId) {
        return;
    }
    // Detached, so the caller doesn't wait for the write. saveOwnCount takes its arguments by
    // value, because the coroutine can outlive the strings referenced here.
    detach(saveOwnCount(projectId, *peerDeviceId, ownCount), QStringLiteral("deferred own baseline"));
    m_log->i(QStringLiteral("Server-side own baseline saved (deferred)"),
             Json{{"projectId", projectId}, {"peerDeviceId", *peerDeviceId}, {"ownPostSyncCount", ownCount}});
}

QCoro::Task<void> SyncClientStateTracker::saveOwnCount(QString projectId, QString peerDeviceId, qint64 ownCount) {
    // Not awaited by anyone: a failed write is reported here, and the stored count stays as it was.
    try {
        co_await m_storage->setOwnSyncedCount(projectId, peerDeviceId, ownCount);
    } catch (const std::exception& error) {
        m_log->w(
            QStringLiteral("Server-side own baseline not saved"),
            Json{{"projectId", projectId}, {"peerDeviceId", peerDeviceId}, {"error", QString::fromUtf8(error.what())}});
    }
}

QCoro::Task<std::optional<qint64>> SyncClientStateTracker::completeClient(QString clientId) {
    // Withdrawn before the lookup, so the client loses its authorisation even when it has no
    // record.
    m_authorized.remove(clientId);
    const auto found = m_states.constFind(clientId);
    if (found == m_states.cend()) {
        m_log->w(QStringLiteral("Cannot complete sync client state: state missing"), Json{{"clientId", clientId}});
        co_return std::nullopt;
    }
    // Copied before the erase, which invalidates the iterator, because the values are still needed
    // after each co_await below. If a write throws, the error goes to the awaiting caller with the
    // record already gone, so a second call finds nothing to write.
    const SyncClientState state = found.value();
    m_states.erase(found);

    // Without both the peer id and its negotiated count nothing is stored, but the applied count
    // is still returned at the end.
    if (state.peerDeviceId && state.peerNegotiationCount) {
        if (state.baseline) {
            co_await m_storage->setSyncedPeerCount(state.projectId, *state.peerDeviceId, *state.baseline);
        }
        // The stored value is the own count plus what the client applied from the server: 100 own
        // and 42 applied give 142. Without an own count the stored value stays as it was.
        if (state.ownChangelogCount) {
            co_await m_storage->setOwnSyncedCount(state.projectId, *state.peerDeviceId,
                                                  state.clientAppliedFromServer + *state.ownChangelogCount);
        }
        m_log->i(QStringLiteral("Server-side sync baseline persisted"),
                 Json{{"clientId", clientId},
                      {"projectId", state.projectId},
                      {"peerDeviceId", *state.peerDeviceId},
                      {"peerNegotiationCount", *state.peerNegotiationCount},
                      {"totalSentToClient", state.totalSentToClient},
                      {"clientAppliedFromServer", state.clientAppliedFromServer},
                      {"baseline", optionalCount(state.baseline)},
                      {"ownPostSyncCount", state.clientAppliedFromServer + state.ownChangelogCount.value_or(0)}});
    }
    if (state.peerDeviceId && state.serverAppliedFromClient > 0) {
        // The peer's time baseline moves only with this device's own send, never here.
        m_log->d(QStringLiteral("Per-peer timestamp baseline unchanged after apply-only phase"),
                 Json{{"projectId", state.projectId},
                      {"peerDeviceId", *state.peerDeviceId},
                      {"serverAppliedFromClient", state.serverAppliedFromClient},
                      {"handledBy", "SyncBaselineHelper.updateAfterSend"},
                      {"completedAt", m_clock->now().toIso8601String()}});
    }
    co_return state.serverAppliedFromClient;
}

void SyncClientStateTracker::forgetClient(const QString& clientId) {
    m_authorized.remove(clientId);
    m_states.remove(clientId);
}

} // namespace tovrin
