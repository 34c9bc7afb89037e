/*
 * Collects four database readings for a project and its peer in plain fields and turns their
 * changes into one coalesced callback. ensureSubscriptions compares the wanted keys with the held
 * ones; on a difference the peer-bound parts cancel the old watch, raise a generation, start a
 * detached first read and then listen to a watched query, while the project total is only watched.
 * A changed value ends in scheduleRefresh, whose zero-delay timer runs flushScheduledRefresh, and
 * that skips a signature equal to the last one flushed. Coroutines hold a weak pointer to m_alive
 * and must check it after waiting, before they touch a member.
 */
#include "features/changelog_sync/presentation/state/sync_peer_count_subscriptions.h"

#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/presentation/state/sync_cancel_guard.h"

#include <algorithm>
#include <exception>

namespace tovrin {

namespace {

const QString kCountSubscriptionsOwner = QStringLiteral("SyncPeerCountSubscriptions");

// Rethrows the stored exception, because an exception_ptr gives no direct access to its text. The
// pointer must hold an exception, as rethrowing a null one is undefined behaviour.
QString countSubscriptionsErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

Json countSubscriptionsTime(const std::optional<DateTime>& time) {
    return time ? Json(time->toIso8601String()) : Json(nullptr);
}

} // namespace

SyncPeerCountSubscriptions::SyncPeerCountSubscriptions(Inputs inputs) : m_in(std::move(inputs)) {}

// dispose cancels the timer and the watches while every member still exists, which matters because
// their callbacks capture a plain this. Reads still running notice the end through their weak
// pointer, which expires once m_alive is destroyed.
SyncPeerCountSubscriptions::~SyncPeerCountSubscriptions() {
    *m_alive = false;
    dispose();
}

DateTime SyncPeerCountSubscriptions::now() const {
    return m_in.wallClock->now().toUtc();
}

// Can be called repeatedly with the same arguments: each of the three parts returns early while
// its key or project is unchanged.
void SyncPeerCountSubscriptions::ensureSubscriptions(const std::optional<QString>& changelogDeviceId,
                                                     const std::optional<QString>& changelogDeviceIdLegacy,
                                                     const std::optional<QString>& peerId, const QString& projectId) {
    // An empty changelogDeviceId counts as absent, so "" with peer "A" gives "A". Without a peerId
    // the result goes unused, since both peer-bound parts then only tear down.
    QString changelogId;
    if (changelogDeviceId && !changelogDeviceId->isEmpty()) {
        changelogId = *changelogDeviceId;
    } else if (peerId) {
        changelogId = *peerId;
    }
    ensureDbUnsyncedSubscription(projectId, peerId, changelogId);
    ensureMaxReceivedFromPeerSubscription(projectId, peerId, changelogId, changelogDeviceIdLegacy);
    ensureLocalTotalSubscription(projectId);
}

// Cancels the listener before destroying the query whose stream it listens to. Key and generation
// are left to the caller, which must change them in the same step.
void SyncPeerCountSubscriptions::dropDbSubscription() {
    SyncCancelGuard::cancelSubscription(m_dbUnsyncedCountSubscription, QStringLiteral("_dbUnsyncedCountSubscription"),
                                        kCountSubscriptionsOwner);
    m_dbQuery.reset();
}

void SyncPeerCountSubscriptions::dropMaxSubscription() {
    SyncCancelGuard::cancelSubscription(m_maxReceivedFromPeerSubscription,
                                        QStringLiteral("_maxReceivedFromPeerSubscription"), kCountSubscriptionsOwner);
    m_maxQuery.reset();
}

void SyncPeerCountSubscriptions::ensureDbUnsyncedSubscription(const QString& projectId,
                                                              const std::optional<QString>& peerId,
                                                              const QString& changelogId) {
    if (!peerId) {
        // Only a held key means there is something to tear down. Without this test, repeated calls
        // with no peer would cancel refreshes that the other inputs asked for.
        if (m_dbKey) {
            cancelScheduledRefresh();
            dropDbSubscription();
            ++m_dbGeneration;
            m_dbKey.reset();
            m_dbFresh = false;
            m_dbCount.reset();
        }
        return;
    }
    // The baseline is not part of the key, so a baseline that moves for the same peer is picked up
    // only after m_dbKey has been reset or changed.
    const QString key = projectId + QLatin1Char('|') + changelogId;
    if (m_dbKey == key) {
        return;
    }
    cancelScheduledRefresh();
    dropDbSubscription();
    // The generation separates two periods with the same key. If the key goes A, B, A, a slow read
    // from the first A matches the key again, but it carries generation 1 while the current one is
    // 3.
    const qint64 generation = ++m_dbGeneration;
    m_dbKey = key;
    m_dbFresh = false;
    // Empty rather than 0, so that the first reading differs even when it is 0 and therefore asks
    // for a refresh.
    m_dbCount.reset();

    // Called directly instead of through ensureOurVclockPrimed, so the clock is read again for a
    // new key even when one is already held.
    startVclockPrime(projectId);

    const std::optional<DateTime> since = m_in.pins->getPeerOrProjectBaseline(projectId, *peerId);
    std::optional<qint64> cursorIndex;
    std::optional<QString> cursorOrigin;
    if (since) {
        const std::optional<SyncBaselineCursor> cursor = m_in.pins->getPeerOrProjectBaselineCursor(projectId, *peerId);
        // A cursor of another moment would count from the wrong place; the time alone is then the baseline.
        if (cursor && cursor->timelineTs.microsecondsSinceEpoch() == since->microsecondsSinceEpoch()) {
            cursorIndex = cursor->localIndex;
            cursorOrigin = cursor->originDeviceId;
        }
    }
    m_in.log->i(QStringLiteral("Pin-change watermark resolved"),
                Json{{"projectId", projectId},
                     {"peerId", *peerId},
                     {"since", countSubscriptionsTime(since)},
                     {"sinceCursorOriginDeviceId", jsonOrNull(cursorOrigin)},
                     {"sinceCursorLocalIndex", jsonOrNull(cursorIndex)}});

    detach(primeDbUnsyncedCount(key, generation, projectId, *peerId, changelogId, since, cursorIndex, cursorOrigin),
           QStringLiteral("unsynced count prime"));
    // The coroutine above runs on this stack until it first suspends, so the key is checked again
    // before a watch is attached to it.
    if (m_dbKey != key || m_dbGeneration != generation) {
        return;
    }
    // m_dbKey stays set if this throws or yields no query, so later calls with the same key do not
    // retry the watch; the count then comes from the one-off read alone.
    try {
        m_dbQuery =
            m_in.changelogs->watchUnsyncedCountForPeer(changelogId, projectId, since, cursorIndex, cursorOrigin);
    } catch (...) {
        m_in.log->d(QStringLiteral("Failed to watch peer unsynced count"),
                    Json{{"projectId", projectId},
                         {"peerId", *peerId},
                         {"error", countSubscriptionsErrorText(std::current_exception())}});
        return;
    }
    if (!m_dbQuery) {
        return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    // This listener compares neither key nor generation. It relies on dropDbSubscription
    // cancelling it whenever the key changes.
    m_dbUnsyncedCountSubscription = m_dbQuery->stream().listen(
        [this, alive, projectId, changelogId](const qint64& value) {
            if (!alive.expired()) {
                onDbCount(value, projectId, changelogId);
            }
        },
        [this, alive, projectId, peer = *peerId](std::exception_ptr error) {
            // A failed recount keeps the last count.
            if (!alive.expired()) {
                m_in.log->d(
                    QStringLiteral("Peer unsynced count read failed"),
                    Json{{"projectId", projectId}, {"peerId", peer}, {"error", countSubscriptionsErrorText(error)}});
            }
        });
}

// Takes a reading from the watch. Even an unchanged number marks the count as fresh, but only a
// different one is logged and leads to a refresh.
void SyncPeerCountSubscriptions::onDbCount(qint64 value, const QString& projectId, const QString& changelogId) {
    m_dbFresh = true;
    if (m_dbCount == value) {
        return;
    }
    // A missing count is treated as 0 for the comparison: a first reading of 3 is a rise, a first
    // reading of 0 is not, and neither is 5 falling to 2.
    const qint64 previous = m_dbCount.value_or(0);
    const bool rose = value > previous;
    m_in.log->i(QStringLiteral("[UNSYNCED-DB] outgoing count changed"), Json{{"projectId", projectId},
                                                                             {"peerDeviceId", changelogId},
                                                                             {"previousCount", previous},
                                                                             {"newCount", value},
                                                                             {"vclockReprimed", rose}});
    m_dbCount = value;
    // More records waiting for the peer can mean that this device wrote new ones, so its own clock
    // is read again to include them.
    if (rose) {
        startVclockPrime(projectId);
    }
    scheduleRefresh();
}

// One-off read of the count. Parameters are taken by value because the coroutine outlives the call
// that started it, and references would dangle after the first suspension.
QCoro::Task<void> SyncPeerCountSubscriptions::primeDbUnsyncedCount(QString key, qint64 generation, QString projectId,
                                                                   QString peerId, QString changelogId,
                                                                   std::optional<DateTime> since,
                                                                   std::optional<qint64> cursorIndex,
                                                                   std::optional<QString> cursorOrigin) {
    const std::weak_ptr<bool> alive = m_alive;
    // Own copies of the shared pointers, since m_in may be gone when the read resumes and the
    // error path still needs the logger.
    const std::shared_ptr<ChangelogDatasource> changelogs = m_in.changelogs;
    const std::shared_ptr<CategorizedLogger> log = m_in.log;
    qint64 value = 0;
    try {
        auto read = changelogs->getUnsyncedCountForPeer(changelogId, projectId, since, cursorIndex, cursorOrigin);
        value = co_await std::move(read);
    } catch (...) {
        log->d(QStringLiteral("Failed to prime peer unsynced count"),
               Json{{"projectId", projectId},
                    {"peerId", peerId},
                    {"error", countSubscriptionsErrorText(std::current_exception())},
                    {"sinceCursorOriginDeviceId", jsonOrNull(cursorOrigin)},
                    {"sinceCursorLocalIndex", jsonOrNull(cursorIndex)}});
        // A failed read leaves count and freshness as they are; the watch can still deliver a
        // value.
        co_return;
    }
    // The alive test has to come first, because the other two read members of an object that may
    // no longer exist.
    if (alive.expired() || m_dbGeneration != generation || m_dbKey != key) {
        co_return;
    }
    m_dbFresh = true;
    // The watch may have delivered the same number while this read was waiting, in which case no
    // second refresh is needed.
    if (m_dbCount != value) {
        m_dbCount = value;
        scheduleRefresh();
    }
}

// Follows the same steps as the unsynced count, but with its own key and generation, so restarting
// one does not discard a read of the other.
void SyncPeerCountSubscriptions::ensureMaxReceivedFromPeerSubscription(const QString& projectId,
                                                                       const std::optional<QString>& peerId,
                                                                       const QString& changelogId,
                                                                       const std::optional<QString>& legacyId) {
    if (!peerId) {
        if (m_maxKey) {
            cancelScheduledRefresh();
            dropMaxSubscription();
            ++m_maxGeneration;
            m_maxKey.reset();
            m_maxReceived = 0;
            m_maxFresh = false;
        }
        return;
    }
    // The legacy id belongs to the key because it changes the result: a peer that gains or loses
    // one needs a new read and its own cache entry.
    const QString key = projectId + QLatin1Char('|') + changelogId + QLatin1Char('|') + legacyId.value_or(QString());
    if (m_maxKey == key) {
        return;
    }
    cancelScheduledRefresh();
    dropMaxSubscription();
    const qint64 generation = ++m_maxGeneration;
    m_maxKey = key;
    // m_maxReceived still holds the former number at this point; the cleared flag marks it as not
    // yet read for the new key.
    m_maxFresh = false;
    // The floor belongs to the former key. Left in place, it would lift the new peer's watched
    // values to the old peer's index.
    m_legacyFloor = 0;

    detach(primeMaxReceivedFromPeer(key, generation, projectId, *peerId, changelogId, legacyId),
           QStringLiteral("highest received index prime"));
    // With a cached value the coroutine finishes within the call above, so m_maxReceived and
    // m_legacyFloor can already be set here.
    if (m_maxKey != key || m_maxGeneration != generation) {
        return;
    }
    try {
        m_maxQuery = m_in.changelogs->watchMaxReceivedLocalIndexFromDevice(changelogId, projectId);
    } catch (...) {
        m_in.log->d(QStringLiteral("Failed to watch max received local index"),
                    Json{{"projectId", projectId},
                         {"peerId", *peerId},
                         {"error", countSubscriptionsErrorText(std::current_exception())}});
        return;
    }
    if (!m_maxQuery) {
        return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    m_maxReceivedFromPeerSubscription = m_maxQuery->stream().listen(
        [this, alive, projectId, peer = *peerId](const qint64& watched) {
            if (alive.expired()) {
                return;
            }
            // Only the change-record id is watched; records kept under the legacy id still count.
            const qint64 value = std::max(watched, m_legacyFloor);
            if (!m_maxFresh) {
                m_in.log->d(QStringLiteral("D+ maxReceivedFromPeer fresh via stream"), Json{{"maxIndex", value}});
            }
            m_maxFresh = true;
            // With a floor of 40, a watched 25 becomes 40 and changes nothing if 40 is already
            // held, while a watched 41 is stored and asks for a refresh.
            if (value != m_maxReceived) {
                m_maxReceived = value;
                m_in.log->d(QStringLiteral("D+ maxReceivedFromPeer updated"), Json{{"maxIndex", value}});
                scheduleRefresh();
            }
        },
        [this, alive, projectId, peer = *peerId](std::exception_ptr error) {
            if (!alive.expired()) {
                m_in.log->d(
                    QStringLiteral("Max received local index read failed"),
                    Json{{"projectId", projectId}, {"peerId", peer}, {"error", countSubscriptionsErrorText(error)}});
            }
        },
        [this, alive] {
            // If the stream ends before any reading, the number already held is accepted as the
            // reading and a refresh passes the new freshness on.
            if (!alive.expired() && !m_maxFresh) {
                m_maxFresh = true;
                scheduleRefresh();
            }
        });
}

// Shared by the cached and the newly read case. Callers must have checked generation and key
// first, as nothing here does.
void SyncPeerCountSubscriptions::takeMaxReceived(qint64 value, const QString& message, const QString& projectId,
                                                 const QString& peerId) {
    m_maxFresh = true;
    if (value != m_maxReceived) {
        m_maxReceived = value;
        m_in.log->d(message, Json{{"projectId", projectId}, {"peerId", peerId}, {"maxIndex", value}});
        scheduleRefresh();
    }
}

// Finds the highest index received under the change-record id or the legacy id, from a recent
// cache entry if there is one, otherwise with up to two reads in sequence.
QCoro::Task<void> SyncPeerCountSubscriptions::primeMaxReceivedFromPeer(QString key, qint64 generation,
                                                                       QString projectId, QString peerId,
                                                                       QString changelogId,
                                                                       std::optional<QString> legacyId) {
    const std::weak_ptr<bool> alive = m_alive;
    if (const auto cached = m_primeCache.constFind(key); cached != m_primeCache.constEnd()) {
        const auto age = now().difference(cached->capturedAt);
        // With a lifetime of 15 seconds, an entry 14 seconds old is reused and one of exactly 15
        // seconds is read again. An expired entry is not removed here; the new result overwrites
        // it.
        if (age < std::chrono::duration_cast<DateTime::Duration>(kPrimeCacheLifetime)) {
            if (m_maxGeneration == generation && m_maxKey == key) {
                // The cache keeps only the merged maximum, not the legacy part, so the merged
                // value serves as the floor when a distinct legacy id exists.
                if (legacyId && !legacyId->isEmpty() && *legacyId != changelogId) {
                    m_legacyFloor = cached->maxIndex;
                }
                takeMaxReceived(cached->maxIndex, QStringLiteral("D+ maxReceivedFromPeer reused from cache"), projectId,
                                peerId);
            }
            co_return;
        }
    }
    const std::shared_ptr<ChangelogDatasource> changelogs = m_in.changelogs;
    const std::shared_ptr<CategorizedLogger> log = m_in.log;
    qint64 maxIndex = 0;
    qint64 legacyMax = 0;
    try {
        auto read = changelogs->getMaxReceivedLocalIndexFromDevice(changelogId, projectId);
        maxIndex = co_await std::move(read);
        // An equal legacy id would only repeat the first read, so the second one is skipped and
        // the floor stays 0.
        if (legacyId && !legacyId->isEmpty() && *legacyId != changelogId) {
            auto legacyRead = changelogs->getMaxReceivedLocalIndexFromDevice(*legacyId, projectId);
            legacyMax = co_await std::move(legacyRead);
            // For example, 25 under the change-record id and 40 under the legacy id give 40, with
            // 40 also becoming the floor for the watch.
            maxIndex = std::max(maxIndex, legacyMax);
        }
    } catch (...) {
        log->d(QStringLiteral("Failed to prime max received local index"),
               Json{{"projectId", projectId},
                    {"peerId", peerId},
                    {"error", countSubscriptionsErrorText(std::current_exception())}});
        // If either read fails, both results are discarded and nothing is cached, so the next
        // prime for this key reads the database again.
        co_return;
    }
    // Generation and key are not tested yet on purpose: the result is correct for its own key even
    // if the current peer has changed, so it is worth caching.
    if (alive.expired()) {
        co_return;
    }
    // Makes room only for a new key. With 32 entries held, a 33rd key pushes out the one at the
    // front of the order, bringing the size to 31 before the insert.
    if (!m_primeCache.contains(key) && m_primeCache.size() >= kPrimeCacheCapacity) {
        while (!m_primeCacheOrder.empty() && m_primeCache.size() >= kPrimeCacheCapacity) {
            m_primeCache.remove(m_primeCacheOrder.front());
            m_primeCacheOrder.pop_front();
        }
    }
    // A key already in the cache keeps its old place in the order, so eviction goes by first
    // insertion and not by last use. Adding it twice would break the match between order and
    // cache.
    if (!m_primeCache.contains(key)) {
        m_primeCacheOrder.push_back(key);
    }
    m_primeCache.insert(key, CacheEntry{now(), maxIndex});
    if (m_maxGeneration == generation && m_maxKey == key) {
        m_legacyFloor = legacyMax;
        takeMaxReceived(maxIndex, QStringLiteral("D+ maxReceivedFromPeer primed"), projectId, peerId);
    }
}

// Depends on the project alone and has no separate first read: the total arrives only through the
// watch.
void SyncPeerCountSubscriptions::ensureLocalTotalSubscription(const QString& projectId) {
    if (m_totalProject == projectId && m_totalWatching) {
        return;
    }
    cancelScheduledRefresh();
    SyncCancelGuard::cancelSubscription(m_localTotalCountSubscription, QStringLiteral("_localTotalCountSubscription"),
                                        kCountSubscriptionsOwner);
    m_totalQuery.reset();
    m_totalProject = projectId;
    // Set before the attempt, so a watch that throws or is not offered is not requested again on
    // each call for the same project.
    m_totalWatching = true;
    try {
        m_totalQuery = m_in.changelogs->watchLogicalActionCount(projectId);
    } catch (...) {
        m_in.log->d(QStringLiteral("Failed to watch logical action count"),
                    Json{{"projectId", projectId}, {"error", countSubscriptionsErrorText(std::current_exception())}});
        return;
    }
    if (!m_totalQuery) {
        return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    m_localTotalCountSubscription = m_totalQuery->stream().listen(
        [this, alive](const qint64& value) {
            if (!alive.expired() && m_total != value) {
                m_total = value;
                scheduleRefresh();
            }
        },
        [this, alive, projectId](std::exception_ptr error) {
            if (!alive.expired()) {
                m_in.log->d(QStringLiteral("Logical action count read failed"),
                            Json{{"projectId", projectId}, {"error", countSubscriptionsErrorText(error)}});
            }
        });
}

bool SyncPeerCountSubscriptions::isOurVclockPrimed(const QString& projectId) const {
    // Presence is what counts: a project whose stored clock is empty is primed too.
    return m_ourVclocks.contains(projectId);
}

SyncVclock SyncPeerCountSubscriptions::ourVclockForProject(const QString& projectId) const {
    return m_ourVclocks.value(projectId);
}

// m_vclockPriming prevents a second read while one is running. startVclockPrime passes over both
// tests, for callers that need a new read regardless.
void SyncPeerCountSubscriptions::ensureOurVclockPrimed(const QString& projectId) {
    if (isOurVclockPrimed(projectId) || m_vclockPriming.contains(projectId)) {
        return;
    }
    startVclockPrime(projectId);
}

void SyncPeerCountSubscriptions::startVclockPrime(const QString& projectId) {
    detach(primeOurVclock(projectId), QStringLiteral("own vector clock prime"));
}

QCoro::Task<void> SyncPeerCountSubscriptions::primeOurVclock(QString projectId) {
    const std::weak_ptr<bool> alive = m_alive;
    // Counted per project, so that when reads overlap only the one started last may store its
    // clock, whatever order they finish in.
    const qint64 generation = ++m_vclockGenerations[projectId];
    m_vclockPriming.insert(projectId);
    const std::shared_ptr<ChangelogDatasource> changelogs = m_in.changelogs;
    const std::shared_ptr<CategorizedLogger> log = m_in.log;
    std::map<QString, SyncVclock> clocks;
    bool read = false;
    try {
        auto task = changelogs->readLocalMaxIndexVclockPerProject(QStringList{projectId});
        clocks = co_await std::move(task);
        read = true;
    } catch (...) {
        log->d(QStringLiteral("Failed to prime our vector clock"),
               Json{{"projectId", projectId}, {"error", countSubscriptionsErrorText(std::current_exception())}});
    }
    if (alive.expired()) {
        co_return;
    }
    if (read && m_vclockGenerations.value(projectId) == generation) {
        const auto found = clocks.find(projectId);
        // A project absent from the result gets an empty clock, which still marks it as primed and
        // avoids reading it over and over.
        m_ourVclocks.insert(projectId, found != clocks.end() ? found->second : SyncVclock());
        // Raised for each stored clock, even an equal one, because refreshSignature carries this
        // number instead of the clock's contents.
        ++m_vclockVersion;
        scheduleRefresh();
    }
    // Also reached after a failed read, so that ensureOurVclockPrimed can try again.
    m_vclockPriming.remove(projectId);
}

// Example: db key "p1|d1", count 3 fresh, max key "p1|d1|", index 40 fresh, project p1, total 12
// and clock version 2 give "p1|d1|3|1|p1|d1||40|1|p1|12|2". A missing count is written as "null"
// to keep it apart from 0.
QString SyncPeerCountSubscriptions::refreshSignature() const {
    const QStringList parts{m_dbKey.value_or(QString()),
                            m_dbCount ? QString::number(*m_dbCount) : QStringLiteral("null"),
                            m_dbFresh ? QStringLiteral("1") : QStringLiteral("0"),
                            m_maxKey.value_or(QString()),
                            QString::number(m_maxReceived),
                            m_maxFresh ? QStringLiteral("1") : QStringLiteral("0"),
                            m_totalProject.value_or(QString()),
                            m_total ? QString::number(*m_total) : QStringLiteral("null"),
                            QString::number(m_vclockVersion)};
    return parts.join(QLatin1Char('|'));
}

void SyncPeerCountSubscriptions::scheduleRefresh() {
    // Renewed on every call, even with a timer already waiting, so that the flush judges the
    // latest state.
    m_pendingSignature = refreshSignature();
    if (m_refreshScheduled) {
        return;
    }
    m_refreshScheduled = true;
    // The callback has no alive test, so the timer must be cancelled before the object goes, which
    // dispose does.
    m_refreshCoalesceTimer =
        m_in.scheduler->singleShot(std::chrono::milliseconds(0), [this] { flushScheduledRefresh(); });
}

void SyncPeerCountSubscriptions::flushScheduledRefresh() {
    // Cleared before the callbacks run, so a change they cause can schedule another refresh.
    m_refreshScheduled = false;
    const std::optional<QString> pending = std::exchange(m_pendingSignature, std::nullopt);
    // A value that returns within one turn, such as a total going 12, 13, 12, ends with the
    // signature last flushed and causes no refresh.
    if (!pending || pending == m_lastFlushedSignature) {
        return;
    }
    m_lastFlushedSignature = pending;
    try {
        if (m_in.dataActivity) {
            if (const std::function<void()> activity = m_in.dataActivity()) {
                activity();
            }
        }
        if (m_in.refresh) {
            m_in.refresh();
        }
    } catch (...) {
        // The shown state stays as it was; the next change asks again.
        m_in.log->w(QStringLiteral("Unsynced count refresh failed"),
                    Json{{"error", countSubscriptionsErrorText(std::current_exception())}});
    }
}

// Drops the waiting refresh. The last flushed signature is normally kept, so an unchanged state
// stays quiet; clearing it lets the next request through even if its signature is the same.
void SyncPeerCountSubscriptions::cancelScheduledRefresh(bool clearLastSignature) {
    SyncCancelGuard::cancelTimer(m_refreshCoalesceTimer, QStringLiteral("_refreshCoalesceTimer"),
                                 kCountSubscriptionsOwner);
    m_refreshScheduled = false;
    m_pendingSignature.reset();
    if (clearLastSignature) {
        m_lastFlushedSignature.reset();
    }
}

// Resetting the key is what makes the next ensureSubscriptions pass its early return; raising the
// generation discards a read already under way. No refresh is scheduled here.
void SyncPeerCountSubscriptions::invalidateDbUnsyncedSubscription(bool afterSyncCompleted) {
    cancelScheduledRefresh();
    dropDbSubscription();
    ++m_dbGeneration;
    m_dbKey.reset();
    m_dbFresh = false;
    // Otherwise the last count remains readable until the next ensureSubscriptions clears it.
    if (afterSyncCompleted) {
        m_dbCount = 0;
    }
}

void SyncPeerCountSubscriptions::dispose() {
    cancelScheduledRefresh(true);
    dropDbSubscription();
    dropMaxSubscription();
    SyncCancelGuard::cancelSubscription(m_localTotalCountSubscription, QStringLiteral("_localTotalCountSubscription"),
                                        kCountSubscriptionsOwner);
    m_totalQuery.reset();
    m_totalWatching = false;
    ++m_dbGeneration;
    ++m_maxGeneration;
    m_dbKey.reset();
    m_maxKey.reset();
    m_totalProject.reset();
    m_dbFresh = false;
    m_maxFresh = false;
    m_dbCount.reset();
    m_total.reset();
    m_maxReceived = 0;
    m_legacyFloor = 0;
    m_primeCache.clear();
    m_primeCacheOrder.clear();
    // Raised, not cleared: after clearing, a new read would start at generation 1 again and an
    // older read that also carried 1 could store its clock.
    for (auto it = m_vclockGenerations.begin(); it != m_vclockGenerations.end(); ++it) {
        ++it.value();
    }
    m_ourVclocks.clear();
}

} // namespace tovrin
