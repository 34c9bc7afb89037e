/*
 * Keeps the sync state of projects and peers in the preference store: pins, baseline times with
 * their cursors, counts, hashes and grace times. Pin changes run through a queue, are saved and,
 * when they touch the global pin, are then announced to the streams made by pinChanges. A baseline
 * and its cursor sit under separate keys, and writing the baseline removes the cursor, so the time
 * must be set before the cursor. Getters answer none or fall back when an id is unusable, while
 * setters that take ids demand usable ones. Contact times and gap records are passed on to helper
 * stores over the same preferences.
 */
#include "features/synced_devices/data/pinned_device_storage_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"
#include "features/synced_devices/data/sync_state_prefs.h"

namespace tovrin {

namespace {

const QString kGlobalPinKey = QStringLiteral("sync_pinned_device_id");
const QString kGlobalLastPinnedKey = QStringLiteral("sync_last_pinned_at");
const QString kGlobalLocalPinSetKey = QStringLiteral("sync_local_pin_set_at");
// The trailing underscore matters: getAllPinnedDevicesByProject scans by this prefix, and the
// global key, which lacks the underscore, must not match it.
const QString kProjectPinPrefix = QStringLiteral("sync_pinned_device_id_");
const QString kAutoSyncKey = QStringLiteral("sync_auto_sync_enabled");
// Once true, migrateGlobalPinToPerProject does nothing.
const QString kPinMigrationKey = QStringLiteral("sync_pin_migration_v1_done");

// The per-peer keys removed together when a peer's sync state starts afresh. The per-peer baseline's
// prefix also covers its two cursor keys.
const QString kPeerCountPrefix = QStringLiteral("sync_peer_count_");
const QString kOwnCountPrefix = QStringLiteral("sync_own_count_");
const QString kAppliedHashPrefix = QStringLiteral("sync_last_applied_hash_");

QString projectPinKey(const QString& projectId) {
    return kProjectPinPrefix + projectId;
}
QString projectLastPinnedKey(const QString& projectId) {
    return QStringLiteral("sync_last_pinned_at_proj_") + projectId;
}
QString projectLocalPinSetKey(const QString& projectId) {
    return QStringLiteral("sync_local_pin_set_at_proj_") + projectId;
}
// Prefix "sync_own_count_", project "p1" and peer "d2" give "sync_own_count_p1_d2". The peer id
// has to stay last, because clearAllBaselinesForPeer finds a peer's keys by their ending.
QString perPeerKey(const QString& prefix, const QString& projectId, const QString& peerId) {
    return prefix + projectId + QLatin1Char('_') + peerId;
}
QString ownCountKey(const QString& projectId, const QString& peerId) {
    return perPeerKey(kOwnCountPrefix, projectId, peerId);
}
QString peerCountKey(const QString& projectId, const QString& peerId) {
    return perPeerKey(kPeerCountPrefix, projectId, peerId);
}
QString appliedHashKey(const QString& projectId, const QString& peerId) {
    return perPeerKey(kAppliedHashPrefix, projectId, peerId);
}
// This prefix is not among those clearAllBaselinesForPeer looks for, so a grace time outlasts that
// reset.
QString graceUntilKey(const QString& projectId, const QString& peerId) {
    return perPeerKey(QStringLiteral("sync_transfer_grace_until_"), projectId, peerId);
}

// The two keys of a cursor: origin device id, then local index.
struct CursorKeys {
    QString origin;
    QString local;
};
CursorKeys projectCursorKeys(const QString& projectId) {
    return {QStringLiteral("sync_last_synced_cursor_origin_") + projectId,
            QStringLiteral("sync_last_synced_cursor_local_") + projectId};
}
CursorKeys uiCursorKeys(const QString& projectId) {
    return {QStringLiteral("sync_last_ui_synced_cursor_origin_") + projectId,
            QStringLiteral("sync_last_ui_synced_cursor_local_") + projectId};
}
// Both prefixes begin with the per-peer baseline prefix, which is how clearAllBaselinesForPeer
// catches the cursor along with the time. A new name here has to keep that beginning.
CursorKeys peerCursorKeys(const QString& projectId, const QString& peerId) {
    return {perPeerKey(QStringLiteral("sync_last_synced_at_peer_cursor_origin_"), projectId, peerId),
            perPeerKey(QStringLiteral("sync_last_synced_at_peer_cursor_local_"), projectId, peerId)};
}

// For getters, which answer none on a bad id; setters use requireUsableIds instead.
bool usableIds(const QString& projectId, const QString& peerId) {
    return sync_state::isUsableId(projectId) && sync_state::isUsableId(peerId);
}
void requireUsableIds(const QString& projectId, const QString& peerId) {
    sync_state::requireUsableId(projectId, "project id");
    sync_state::requireUsableId(peerId, "peer id");
}

// Turns a plain function into a task. The body runs to its end without suspending, and an
// exception it throws is kept in the task and reaches whoever awaits it.
QCoro::Task<void> runPinBody(std::function<void()> body) {
    body();
    co_return;
}

} // namespace

// The state behind one stream returned by pinChanges.
struct PinnedDeviceStorageImpl::PinListener {
    StreamController<std::optional<QString>> controller;
    // False until the pin held when the stream was made has gone out; changes wait until then.
    bool primed = false;
    // Pin changes made before priming, oldest first; they are sent after the initial value.
    QList<std::optional<QString>> held;
};

// The helper members are built from m_preferences, m_clock and m_logger, because the parameters
// have been moved from by then. Those three members must therefore be declared before the helpers
// in the class, since members are initialised in declaration order.
PinnedDeviceStorageImpl::PinnedDeviceStorageImpl(std::shared_ptr<PreferenceStore> preferences,
                                                 std::shared_ptr<Clock> clock)
    : m_preferences(std::move(preferences)), m_gaps(m_preferences), m_contacts(m_preferences),
      m_clock(std::move(clock)), m_logger(AppLogger::tag(QStringLiteral("PinnedDeviceStorage"))),
      m_baselines(m_preferences, m_clock, m_logger) {}

std::shared_ptr<PinnedDeviceStorageImpl> createPinnedDeviceStorage(std::shared_ptr<Clock> clock,
                                                                   std::shared_ptr<PreferenceStore> preferences) {
    return std::make_shared<PinnedDeviceStorageImpl>(std::move(preferences), std::move(clock));
}

qint64 PinnedDeviceStorageImpl::nowMs() {
    return m_clock->now().millisecondsSinceEpoch();
}

// --- pins ----------------------------------------------------------------------------------------

std::optional<QString> PinnedDeviceStorageImpl::getPinnedDeviceId() const {
    return m_preferences->getString(kGlobalPinKey);
}

// A stored project pin wins; otherwise the global pin stands in. The choice depends on whether the
// project's key exists, and an unusable project id goes straight to the global pin.
std::optional<QString> PinnedDeviceStorageImpl::getPinnedDeviceIdForProject(const QString& projectId) const {
    if (sync_state::isUsableId(projectId) && m_preferences->containsKey(projectPinKey(projectId))) {
        return m_preferences->getString(projectPinKey(projectId));
    }
    return getPinnedDeviceId();
}

PinnedDevicesByProject PinnedDeviceStorageImpl::getAllPinnedDevicesByProject() const {
    PinnedDevicesByProject pins;
    // No list of pinned projects is stored, so the key names serve as one:
    // "sync_pinned_device_id_p1" yields project "p1". Entries with an unusable project id or an
    // empty device are left out.
    for (const QString& key : m_preferences->keys()) {
        if (!key.startsWith(kProjectPinPrefix)) {
            continue;
        }
        const QString projectId = key.mid(kProjectPinPrefix.size());
        const std::optional<QString> deviceId = m_preferences->getString(key);
        if (!sync_state::isUsableId(projectId) || !deviceId || deviceId->isEmpty()) {
            continue;
        }
        pins.append({projectId, *deviceId});
    }
    return pins;
}

// Pin changes go through m_pinQueue because they read the current pins and then write according to
// what they saw. The bodies capture this, so the storage must stay alive until the returned task
// has finished.
QCoro::Task<void> PinnedDeviceStorageImpl::queuePinOperation(std::function<void()> body) {
    std::function<QCoro::Task<void>()> action = [body = std::move(body)] { return runPinBody(body); };
    return m_pinQueue.run<void>(std::move(action));
}

// To be called from inside a queued pin operation. Calling pinDevice there instead would queue a
// second operation rather than do the work as part of the current one.
void PinnedDeviceStorageImpl::pinDeviceNow(const QString& deviceId) {
    sync_state::requireUsableId(deviceId, "device id");
    const std::optional<QString> previous = getPinnedDeviceId();
    const qint64 now = nowMs();
    // The pin and its two times go out in one save. Both times start equal;
    // refreshPinGraceTimestamp later moves only the last-pinned one.
    sync_state::save(*m_preferences, {PreferenceWrite::string(kGlobalPinKey, deviceId),
                                      PreferenceWrite::integer(kGlobalLastPinnedKey, now),
                                      PreferenceWrite::integer(kGlobalLocalPinSetKey, now)});
    if (previous && *previous != deviceId) {
        m_logger->i(QStringLiteral("Pinned device CHANGED"),
                    Json{{"previousDeviceId", *previous}, {"newDeviceId", deviceId}});
    } else {
        m_logger->i(QStringLiteral("Device pinned"), Json{{"deviceId", deviceId}});
    }
    // Comes after the save, so listeners hear of a pin that has been handed to the store. Pinning
    // the same device again is announced too, so a listener can get the same value twice in a row.
    announcePin(deviceId);
}

// Removes only the global pin and its times; project pins stay. None is announced even if nothing
// was pinned before.
void PinnedDeviceStorageImpl::unpinDeviceNow() {
    sync_state::save(*m_preferences,
                     {PreferenceWrite::removal(kGlobalPinKey), PreferenceWrite::removal(kGlobalLastPinnedKey),
                      PreferenceWrite::removal(kGlobalLocalPinSetKey)});
    m_logger->i(QStringLiteral("Device unpinned"));
    announcePin(std::nullopt);
}

// The id is checked inside the queued body, so a bad one shows up as a failure of the operation
// and not when it is queued.
QCoro::Task<void> PinnedDeviceStorageImpl::pinDevice(QString deviceId) {
    return queuePinOperation([this, deviceId] { pinDeviceNow(deviceId); });
}

QCoro::Task<void> PinnedDeviceStorageImpl::pinDeviceForProject(QString projectId, QString deviceId) {
    return queuePinOperation([this, projectId, deviceId] {
        sync_state::requireUsableId(projectId, "project id");
        sync_state::requireUsableId(deviceId, "device id");
        // Read straight from the project's key, without the fallback to the global pin, because
        // the comparison below needs the pin this project itself held.
        const std::optional<QString> previous = m_preferences->getString(projectPinKey(projectId));
        const qint64 now = nowMs();
        sync_state::save(*m_preferences, {PreferenceWrite::string(projectPinKey(projectId), deviceId),
                                          PreferenceWrite::integer(projectLastPinnedKey(projectId), now),
                                          PreferenceWrite::integer(projectLocalPinSetKey(projectId), now)});
        // The scan runs after the save, so it already sees the new pin. If p1 holds A, p2 holds B
        // and the global pin is A, moving p2 to C leaves the global pin at A, since p1 still backs
        // it. If the global pin equals the project's previous pin, it moves along whatever the
        // scan finds. Pinning a project for the first time to the device that is already global
        // counts as backing, so the global pin and its times are left alone.
        const std::optional<QString> global = getPinnedDeviceId();
        bool backed = false;
        if (global) {
            for (const auto& [project, device] : getAllPinnedDevicesByProject()) {
                backed = backed || device == *global;
            }
        }
        // The global pin follows this project unless it still stands for another project's pin.
        if (!global || global == previous || !backed) {
            pinDeviceNow(deviceId);
        }
        m_logger->i(QStringLiteral("Device pinned for project"), Json{{"projectId", projectId},
                                                                      {"deviceId", deviceId},
                                                                      {"previousScopedDeviceId", jsonOrNull(previous)},
                                                                      {"globalPinBackedByScopedEntry", backed}});
    });
}

QCoro::Task<void> PinnedDeviceStorageImpl::unpinDevice() {
    return queuePinOperation([this] { unpinDeviceNow(); });
}

QCoro::Task<void> PinnedDeviceStorageImpl::unpinDeviceForProject(QString projectId) {
    return queuePinOperation([this, projectId] {
        sync_state::requireUsableId(projectId, "project id");
        // Needed only for the log line, and read before the save removes it.
        const std::optional<QString> previous = m_preferences->getString(projectPinKey(projectId));
        sync_state::save(*m_preferences, {PreferenceWrite::removal(projectPinKey(projectId)),
                                          PreferenceWrite::removal(projectLastPinnedKey(projectId)),
                                          PreferenceWrite::removal(projectLocalPinSetKey(projectId))});
        m_logger->i(QStringLiteral("Per-project pin cleared"),
                    Json{{"projectId", projectId}, {"previousDeviceId", jsonOrNull(previous)}});
        // The global pin survives only while some project still holds the same device. With p1 and
        // p2 both on A, clearing p1 keeps the global A, which then stands in for p1 again;
        // clearing p2 as well removes it. A global pin that no project holds is removed by
        // clearing any project.
        const std::optional<QString> global = getPinnedDeviceId();
        if (!global) {
            return;
        }
        for (const auto& [project, device] : getAllPinnedDevicesByProject()) {
            if (device == *global) {
                return;
            }
        }
        unpinDeviceNow();
    });
}

QCoro::Task<void> PinnedDeviceStorageImpl::migrateGlobalPinToPerProject(QStringList projectIds) {
    return queuePinOperation([this, projectIds] {
        // The stored flag is optional, so both a missing and a false one let the migration run.
        if (m_preferences->getBool(kPinMigrationKey) == true) {
            return;
        }
        // The copies and the done flag are one write: a crash leaves the migration undone, never half done.
        QList<PreferenceWrite> changes;
        const std::optional<QString> global = getPinnedDeviceId();
        // Without a global pin there is nothing to copy, yet the done flag is still written below.
        // Projects missing from the list given to this run are not migrated later either.
        if (global && !global->isEmpty()) {
            const std::optional<qint64> lastPinned = m_preferences->getInt(kGlobalLastPinnedKey);
            const std::optional<qint64> localPinSet = m_preferences->getInt(kGlobalLocalPinSetKey);
            int migrated = 0;
            for (const QString& projectId : projectIds) {
                // A project that already has a pin entry keeps it.
                if (!sync_state::isUsableId(projectId) || m_preferences->containsKey(projectPinKey(projectId))) {
                    continue;
                }
                changes.append(PreferenceWrite::string(projectPinKey(projectId), *global));
                // The old times are copied as they are, so a migrated pin keeps its age instead of
                // looking newly set. A time that was never stored stays absent, and the getters
                // then fall back to the global one.
                if (lastPinned) {
                    changes.append(PreferenceWrite::integer(projectLastPinnedKey(projectId), *lastPinned));
                }
                if (localPinSet) {
                    changes.append(PreferenceWrite::integer(projectLocalPinSetKey(projectId), *localPinSet));
                }
                ++migrated;
            }
            m_logger->i(QStringLiteral("Migrated legacy global pin to per-project pins"),
                        Json{{"global", *global}, {"projectCount", projectIds.size()}, {"migrated", migrated}});
        }
        changes.append(PreferenceWrite::boolean(kPinMigrationKey, true));
        sync_state::save(*m_preferences, changes);
    });
}

// Each call makes a listener record and stream of its own, which starts with the current pin and
// then carries the changes.
Stream<std::optional<QString>> PinnedDeviceStorageImpl::pinChanges() {
    // Drops the records of streams nobody listens to any more. One that is not yet primed is kept,
    // because its caller has had no chance to listen. The cleanup happens only here, so an
    // abandoned record stays until the next call.
    m_pinListeners.removeIf([](const std::shared_ptr<PinListener>& listener) {
        return listener->primed && !listener->controller.hasListener();
    });
    auto listener = std::make_shared<PinListener>();
    m_pinListeners.append(listener);
    // The caller listens after this returns: the first value goes out on the next turn, to whoever
    // listens by then, followed by the changes made meanwhile.
    postToEventLoop(
        [weak = std::weak_ptr<PinListener>(listener), current = getPinnedDeviceId()] {
            const std::shared_ptr<PinListener> primed = weak.lock();
            if (!primed) {
                return;
            }
            primed->primed = true;
            primed->controller.add(current);
            // The list is taken out of the record before it is sent, leaving the record's own list
            // empty.
            for (const std::optional<QString>& change : std::exchange(primed->held, {})) {
                primed->controller.add(change);
            }
        },
        QStringLiteral("pin changes"));
    return listener->controller.stream();
}

// A record that is not primed stores the change instead of sending it, so that the initial value
// still goes out first.
void PinnedDeviceStorageImpl::announcePin(const std::optional<QString>& pin) {
    for (const std::shared_ptr<PinListener>& listener : m_pinListeners) {
        if (listener->primed) {
            listener->controller.add(pin);
        } else {
            listener->held.append(pin);
        }
    }
}

std::optional<DateTime> PinnedDeviceStorageImpl::lastPinnedAt() const {
    return sync_state::utcFromMilliseconds(m_preferences->getInt(kGlobalLastPinnedKey));
}

// Falls back to the global time when the project has none of its own, in line with how the
// project's pin falls back.
std::optional<DateTime> PinnedDeviceStorageImpl::lastPinnedAtForProject(const QString& projectId) const {
    if (sync_state::isUsableId(projectId)) {
        if (auto time = sync_state::utcFromMilliseconds(m_preferences->getInt(projectLastPinnedKey(projectId)))) {
            return time;
        }
    }
    return lastPinnedAt();
}

std::optional<DateTime> PinnedDeviceStorageImpl::localPinSetAt() const {
    return sync_state::utcFromMilliseconds(m_preferences->getInt(kGlobalLocalPinSetKey));
}

// Same fallback as lastPinnedAtForProject, but this time is not touched by the grace refreshes: it
// still tells when the pin was set.
std::optional<DateTime> PinnedDeviceStorageImpl::localPinSetAtForProject(const QString& projectId) const {
    if (sync_state::isUsableId(projectId)) {
        if (auto time = sync_state::utcFromMilliseconds(m_preferences->getInt(projectLocalPinSetKey(projectId)))) {
            return time;
        }
    }
    return localPinSetAt();
}

// Moves only the last-pinned time. The pin itself does not change, so nothing is announced, and
// without a global pin nothing is written.
QCoro::Task<void> PinnedDeviceStorageImpl::refreshPinGraceTimestamp() {
    return queuePinOperation([this] {
        if (!getPinnedDeviceId()) {
            return;
        }
        const qint64 now = nowMs();
        sync_state::save(*m_preferences, {PreferenceWrite::integer(kGlobalLastPinnedKey, now)});
        m_logger->d(QStringLiteral("Pin grace timestamp refreshed (remote confirmed mutual pairing)"),
                    Json{{"nowMs", now}});
    });
}

QCoro::Task<void> PinnedDeviceStorageImpl::refreshPinGraceTimestampForProject(QString projectId) {
    return queuePinOperation([this, projectId] {
        // A project without a pin of its own is refreshed too while the global pin stands in for it.
        if (!sync_state::isUsableId(projectId) || !getPinnedDeviceIdForProject(projectId)) {
            return;
        }
        const qint64 now = nowMs();
        // For a project that relies on the global pin, this creates a time key with no pin key
        // beside it. The pin scan does not see it, but lastPinnedAtForProject prefers it to the
        // global time from then on.
        sync_state::save(*m_preferences, {PreferenceWrite::integer(projectLastPinnedKey(projectId), now)});
        m_logger->d(QStringLiteral("Per-project pin grace timestamp refreshed"),
                    Json{{"projectId", projectId}, {"nowMs", now}});
    });
}

bool PinnedDeviceStorageImpl::isAutoSyncEnabled() const {
    // Auto-sync counts as on until it has been switched off explicitly.
    return m_preferences->getBool(kAutoSyncKey).value_or(true);
}

QCoro::Task<void> PinnedDeviceStorageImpl::setAutoSyncEnabled(bool enabled) {
    // Nothing here waits, so the work is done by the time the call returns the task; the other
    // setters that end in a bare co_return behave the same way.
    sync_state::save(*m_preferences, {PreferenceWrite::boolean(kAutoSyncKey, enabled)});
    m_logger->i(enabled ? QStringLiteral("Auto-sync enabled") : QStringLiteral("Auto-sync disabled"));
    co_return;
}

// --- baselines -----------------------------------------------------------------------------------

void PinnedDeviceStorageImpl::writeBaseline(const QString& projectId, const std::optional<QString>& peerId,
                                            const DateTime& time, const QString& source) {
    // The shared write path of the three baselines. Bad ids are refused before a key is built from
    // them.
    sync_state::requireUsableId(projectId, "project id");
    if (peerId) {
        sync_state::requireUsableId(*peerId, "peer id");
    }
    // From here on two times are in play: the stored one, which may have been clamped to now, and
    // the raw one, which is kept for the log only.
    const DateTime stored = m_baselines.normalizeWriteBaseline(time, projectId, source, peerId);
    QString key;
    CursorKeys cursor;
    QString message;
    // A peer id decides first, and the source is then just a label for log lines. Without a peer,
    // "ui" selects the UI baseline and any other source selects the project floor, so a misspelt
    // source would write to the floor.
    if (peerId) {
        key = PinnedDeviceStorageBaselineHelpers::peerKey(projectId, *peerId);
        cursor = peerCursorKeys(projectId, *peerId);
        message = QStringLiteral("Per-peer last synced at updated");
    } else if (source == QLatin1String("ui")) {
        key = PinnedDeviceStorageBaselineHelpers::uiKey(projectId);
        cursor = uiCursorKeys(projectId);
        message = QStringLiteral("Last UI synced at updated");
    } else {
        key = PinnedDeviceStorageBaselineHelpers::projectKey(projectId);
        cursor = projectCursorKeys(projectId);
        message = QStringLiteral("Last synced at updated");
    }
    // The old cursor goes in the same write: it marks a position at the old time, never at the new one.
    sync_state::save(*m_preferences, {PreferenceWrite::integer(key, stored.millisecondsSinceEpoch()),
                                      PreferenceWrite::removal(cursor.origin), PreferenceWrite::removal(cursor.local)});
    Json data{{"projectId", projectId}};
    if (peerId) {
        data["peerId"] = *peerId;
    }
    // The two timestamps differ when the given time was clamped, which shows the clamping in this
    // line as well.
    data["timestamp"] = stored.toUtc().toIso8601String();
    data["rawTimestamp"] = time.toUtc().toIso8601String();
    m_logger->d(message, data);
}

std::optional<DateTime> PinnedDeviceStorageImpl::getLastSyncedAt(const QString& projectId) const {
    // What callers know as the project's last sync is the project floor in the fallback order of
    // resolveSyncBaseline.
    return m_baselines.readProjectFloorBaseline(projectId);
}

QCoro::Task<void> PinnedDeviceStorageImpl::setLastSyncedAt(QString projectId, DateTime time) {
    writeBaseline(projectId, std::nullopt, time, QStringLiteral("project"));
    co_return;
}

std::optional<DateTime> PinnedDeviceStorageImpl::getLastUiSyncedAt(const QString& projectId) const {
    return m_baselines.readUiBaseline(projectId);
}

QCoro::Task<void> PinnedDeviceStorageImpl::setLastUiSyncedAt(QString projectId, DateTime time) {
    writeBaseline(projectId, std::nullopt, time, QStringLiteral("ui"));
    co_return;
}

std::optional<DateTime> PinnedDeviceStorageImpl::getPeerLastSyncedAt(const QString& projectId,
                                                                     const QString& peerId) const {
    return m_baselines.readPeerBaseline(projectId, peerId);
}

QCoro::Task<void> PinnedDeviceStorageImpl::setPeerLastSyncedAt(QString projectId, QString peerId, DateTime time) {
    writeBaseline(projectId, peerId, time, QStringLiteral("peer"));
    co_return;
}

std::optional<DateTime> PinnedDeviceStorageImpl::getPeerOrProjectBaseline(const QString& projectId,
                                                                          const QString& peerId) const {
    // The argument order is reversed on purpose: resolveSyncBaseline takes the peer id first.
    return m_baselines.resolveSyncBaseline(peerId, projectId);
}

// Writes only when neither the peer, the project floor nor the UI has a usable baseline. The new
// time goes to the project floor and not to the peer, so another peer of the same project resolves
// to the same starting point afterwards.
QCoro::Task<DateTime> PinnedDeviceStorageImpl::getOrCreateSyncBaseline(QString projectId, QString peerId) {
    if (const std::optional<DateTime> resolved = m_baselines.resolveSyncBaseline(peerId, projectId)) {
        co_return *resolved;
    }
    // Built from whole milliseconds, the precision of the store, so the returned time equals what
    // a later read gives back.
    const DateTime now = DateTime::fromMillisecondsSinceEpoch(nowMs(), true);
    writeBaseline(projectId, std::nullopt, now, QStringLiteral("project"));
    m_logger->i(QStringLiteral("Sync baseline created for fresh project"), Json{{"projectId", projectId}});
    co_return now;
}

// Works across all projects. No list of them is kept here, so the keys are found by scanning the
// store for the peer's ending and one of the known prefixes.
QCoro::Task<void> PinnedDeviceStorageImpl::clearAllBaselinesForPeer(QString peerId) {
    sync_state::requireUsableId(peerId, "peer id");
    const QString suffix = QLatin1Char('_') + peerId;
    const QString prefixes[] = {kPeerCountPrefix, kOwnCountPrefix,
                                QLatin1String(PinnedDeviceStorageBaselineHelpers::kPeerPrefix), kAppliedHashPrefix};
    QStringList keys;
    QList<PreferenceWrite> changes;
    for (const QString& key : m_preferences->keys()) {
        if (!key.endsWith(suffix)) {
            continue;
        }
        for (const QString& prefix : prefixes) {
            // A project id stands between the prefix and the peer id.
            if (key.startsWith(prefix) && key.size() > prefix.size() + suffix.size()) {
                keys << key;
                changes.append(PreferenceWrite::removal(key));
                // One matching prefix is enough; going on could list the same key twice.
                break;
            }
        }
    }
    // A single save for all the keys, so the peer's counts, baselines, cursors and hashes go
    // together.
    sync_state::save(*m_preferences, changes);
    m_logger->i(QStringLiteral("[SYNC_JOIN_BASELINE] All baselines cleared for peer"),
                Json{{"peerId", peerId}, {"removedKeys", keys.size()}, {"keys", keys}});
    co_return;
}

// --- counts, hash and grace ----------------------------------------------------------------------

void PinnedDeviceStorageImpl::setCount(const QString& key, const QString& projectId, const QString& peerId,
                                       qint64 count, const QString& message) {
    // Read before the save overwrites it, for the change in the log: 40 followed by 52 gives a
    // delta of 12. The first count for a pair has no previous value, and its delta is null rather
    // than the full count.
    const std::optional<qint64> previous = m_preferences->getInt(key);
    sync_state::save(*m_preferences, {PreferenceWrite::integer(key, count)});
    m_logger->i(message, Json{{"projectId", projectId},
                              {"peerId", peerId},
                              {"count", count},
                              {"previous", jsonOrNull(previous)},
                              {"delta", previous ? Json(count - *previous) : Json(nullptr)},
                              {"caller", jsonOrNull(PinnedDeviceStorageBaselineHelpers::firstExternalFrame())}});
}

void PinnedDeviceStorageImpl::clearCount(const QString& key, const QString& projectId, const QString& peerId,
                                         const QString& message) {
    // The old value is taken for the log before the key goes. After this the getters answer none,
    // which is not the same as a stored count of 0.
    const std::optional<qint64> previous = m_preferences->getInt(key);
    sync_state::save(*m_preferences, {PreferenceWrite::removal(key)});
    m_logger->i(message, Json{{"projectId", projectId},
                              {"peerId", peerId},
                              {"previous", jsonOrNull(previous)},
                              {"caller", jsonOrNull(PinnedDeviceStorageBaselineHelpers::firstExternalFrame())}});
}

std::optional<qint64> PinnedDeviceStorageImpl::getOwnSyncedCount(const QString& projectId,
                                                                 const QString& peerId) const {
    // None means either an unusable id or a count that was never stored or has been cleared.
    return usableIds(projectId, peerId) ? m_preferences->getInt(ownCountKey(projectId, peerId)) : std::nullopt;
}

QCoro::Task<void> PinnedDeviceStorageImpl::setOwnSyncedCount(QString projectId, QString peerId, qint64 count) {
    requireUsableIds(projectId, peerId);
    setCount(ownCountKey(projectId, peerId), projectId, peerId, count, QStringLiteral("Own synced count saved"));
    co_return;
}

QCoro::Task<void> PinnedDeviceStorageImpl::clearOwnSyncedCount(QString projectId, QString peerId) {
    requireUsableIds(projectId, peerId);
    // Clears this device's side only; the peer's count has its own key and its own clear call.
    clearCount(ownCountKey(projectId, peerId), projectId, peerId,
               QStringLiteral("Own synced count cleared (unpair reset)"));
    co_return;
}

std::optional<qint64> PinnedDeviceStorageImpl::getSyncedPeerCount(const QString& projectId,
                                                                  const QString& peerId) const {
    return usableIds(projectId, peerId) ? m_preferences->getInt(peerCountKey(projectId, peerId)) : std::nullopt;
}

QCoro::Task<void> PinnedDeviceStorageImpl::setSyncedPeerCount(QString projectId, QString peerId, qint64 count) {
    requireUsableIds(projectId, peerId);
    // Saved under a separate prefix, so it does not disturb the own count for the same project and
    // peer.
    setCount(peerCountKey(projectId, peerId), projectId, peerId, count,
             QStringLiteral("Synced peer count baseline saved"));
    co_return;
}

QCoro::Task<void> PinnedDeviceStorageImpl::clearSyncedPeerCount(QString projectId, QString peerId) {
    requireUsableIds(projectId, peerId);
    clearCount(peerCountKey(projectId, peerId), projectId, peerId,
               QStringLiteral("Synced peer count baseline cleared (unpair reset)"));
    co_return;
}

std::optional<QString> PinnedDeviceStorageImpl::getLastAppliedHash(const QString& projectId,
                                                                   const QString& peerId) const {
    return usableIds(projectId, peerId) ? m_preferences->getString(appliedHashKey(projectId, peerId)) : std::nullopt;
}

QCoro::Task<void> PinnedDeviceStorageImpl::setLastAppliedHash(QString projectId, QString peerId, QString hash) {
    requireUsableIds(projectId, peerId);
    // Replaces the earlier hash, so only the latest one per project and peer is kept.
    // clearAllBaselinesForPeer removes it along with the baselines.
    sync_state::save(*m_preferences, {PreferenceWrite::string(appliedHashKey(projectId, peerId), hash)});
    m_logger->d(QStringLiteral("Last applied hash saved (resume cursor)"),
                Json{{"projectId", projectId}, {"peerId", peerId}, {"hash", hash}});
    co_return;
}

QCoro::Task<void> PinnedDeviceStorageImpl::setInitialTransferGraceUntil(QString projectId, QString peerId,
                                                                        DateTime until) {
    requireUsableIds(projectId, peerId);
    // Stored as given, without the future check of the baselines: the end of a grace period
    // normally lies ahead of the clock, and clamping would cut it short.
    sync_state::save(*m_preferences,
                     {PreferenceWrite::integer(graceUntilKey(projectId, peerId), until.millisecondsSinceEpoch())});
    m_logger->d(QStringLiteral("Initial-transfer Phase-F grace set"),
                Json{{"projectId", projectId}, {"peerId", peerId}, {"graceUntil", until.toUtc().toIso8601String()}});
    co_return;
}

// --- cursors -------------------------------------------------------------------------------------

std::optional<SyncBaselineCursor> PinnedDeviceStorageImpl::readCursor(const std::optional<DateTime>& time,
                                                                      const QString& originKey,
                                                                      const QString& localKey) const {
    // A cursor needs its baseline time and both of its keys. The time arrives already filtered, so
    // a future-dated baseline hides its cursor too, although the keys are still stored.
    const std::optional<QString> origin = m_preferences->getString(originKey);
    const std::optional<qint64> local = m_preferences->getInt(localKey);
    if (!time || !origin || !local) {
        return std::nullopt;
    }
    // The cursor's time is the baseline stored beside it.
    SyncBaselineCursor cursor{*time, *origin, *local};
    // Stored parts can be present and still not form a valid cursor; the caller then sees none, as
    // if nothing were stored.
    if (!cursor.isValid()) {
        return std::nullopt;
    }
    return cursor;
}

std::optional<SyncBaselineCursor> PinnedDeviceStorageImpl::getProjectBaselineCursor(const QString& projectId) const {
    if (!sync_state::isUsableId(projectId)) {
        return std::nullopt;
    }
    const CursorKeys keys = projectCursorKeys(projectId);
    return readCursor(m_baselines.readProjectFloorBaseline(projectId), keys.origin, keys.local);
}

// Saves the origin and local index only. The cursor's own time goes to the log and not to the
// store, so a cursor made for time 500 beside a baseline of 400 reads back with 400. Set the
// baseline first: setLastSyncedAt removes a cursor that was stored before it.
QCoro::Task<void> PinnedDeviceStorageImpl::setProjectBaselineCursor(QString projectId, SyncBaselineCursor cursor) {
    sync_state::requireUsableId(projectId, "project id");
    const CursorKeys keys = projectCursorKeys(projectId);
    sync_state::save(*m_preferences, {PreferenceWrite::string(keys.origin, cursor.originDeviceId),
                                      PreferenceWrite::integer(keys.local, cursor.localIndex)});
    m_logger->d(QStringLiteral("Project baseline cursor updated"),
                Json{{"projectId", projectId},
                     {"timelineTs", cursor.timelineTs.toUtc().toIso8601String()},
                     {"originDeviceId", cursor.originDeviceId},
                     {"localIndex", cursor.localIndex}});
    co_return;
}

// The baseline time stays, so the project still has a starting time but no exact position within
// it.
QCoro::Task<void> PinnedDeviceStorageImpl::clearProjectBaselineCursor(QString projectId) {
    sync_state::requireUsableId(projectId, "project id");
    const CursorKeys keys = projectCursorKeys(projectId);
    sync_state::save(*m_preferences, {PreferenceWrite::removal(keys.origin), PreferenceWrite::removal(keys.local)});
    co_return;
}

// Reads the peer's own baseline without falling back to the project;
// getPeerOrProjectBaselineCursor adds that step.
std::optional<SyncBaselineCursor> PinnedDeviceStorageImpl::getPeerBaselineCursor(const QString& projectId,
                                                                                 const QString& peerId) const {
    if (!usableIds(projectId, peerId)) {
        return std::nullopt;
    }
    const CursorKeys keys = peerCursorKeys(projectId, peerId);
    return readCursor(m_baselines.readPeerBaseline(projectId, peerId), keys.origin, keys.local);
}

// As with the project cursor, the time is logged but not stored, and setPeerLastSyncedAt has to
// come first or it would remove these keys again.
QCoro::Task<void> PinnedDeviceStorageImpl::setPeerBaselineCursor(QString projectId, QString peerId,
                                                                 SyncBaselineCursor cursor) {
    requireUsableIds(projectId, peerId);
    const CursorKeys keys = peerCursorKeys(projectId, peerId);
    sync_state::save(*m_preferences, {PreferenceWrite::string(keys.origin, cursor.originDeviceId),
                                      PreferenceWrite::integer(keys.local, cursor.localIndex)});
    m_logger->d(QStringLiteral("Peer baseline cursor updated"),
                Json{{"projectId", projectId},
                     {"peerId", peerId},
                     {"timelineTs", cursor.timelineTs.toUtc().toIso8601String()},
                     {"originDeviceId", cursor.originDeviceId},
                     {"localIndex", cursor.localIndex}});
    co_return;
}

// Removes both halves in one save, so no origin is left without its index; the peer's baseline
// time is kept.
QCoro::Task<void> PinnedDeviceStorageImpl::clearPeerBaselineCursor(QString projectId, QString peerId) {
    requireUsableIds(projectId, peerId);
    const CursorKeys keys = peerCursorKeys(projectId, peerId);
    sync_state::save(*m_preferences, {PreferenceWrite::removal(keys.origin), PreferenceWrite::removal(keys.local)});
    co_return;
}

// Same order as for the baselines, but it asks for a full cursor at each step, so the two can come
// from different places. If the peer has time 900 without a cursor and the project has 700 with
// one, the baseline is 900 while the cursor returned here stands at 700. Use the time inside the
// cursor with it, not a baseline resolved separately.
std::optional<SyncBaselineCursor> PinnedDeviceStorageImpl::getPeerOrProjectBaselineCursor(const QString& projectId,
                                                                                          const QString& peerId) const {
    if (auto cursor = getPeerBaselineCursor(projectId, peerId)) {
        return cursor;
    }
    if (auto cursor = getProjectBaselineCursor(projectId)) {
        return cursor;
    }
    return getUiBaselineCursor(projectId);
}

// The last resort of the cursor lookup, tied to the UI baseline time in the same way as the
// others.
std::optional<SyncBaselineCursor> PinnedDeviceStorageImpl::getUiBaselineCursor(const QString& projectId) const {
    if (!sync_state::isUsableId(projectId)) {
        return std::nullopt;
    }
    const CursorKeys keys = uiCursorKeys(projectId);
    return readCursor(m_baselines.readUiBaseline(projectId), keys.origin, keys.local);
}

// Leaves the UI baseline itself in place; writing a new UI baseline drops these two keys as well.
QCoro::Task<void> PinnedDeviceStorageImpl::clearUiBaselineCursor(QString projectId) {
    sync_state::requireUsableId(projectId, "project id");
    const CursorKeys keys = uiCursorKeys(projectId);
    sync_state::save(*m_preferences, {PreferenceWrite::removal(keys.origin), PreferenceWrite::removal(keys.local)});
    co_return;
}

// --- records -------------------------------------------------------------------------------------

std::optional<DateTime> PinnedDeviceStorageImpl::getPeerLastContactAt(const QString& projectId,
                                                                      const QString& peerId) const {
    return m_contacts.getPeerLastContactAt(projectId, peerId);
}

QCoro::Task<void> PinnedDeviceStorageImpl::setPeerLastContactAt(QString projectId, QString peerId, DateTime time) {
    // Not a coroutine itself: the helper's task is returned directly, and awaiting it gives the
    // helper's result or failure. The gap setters below do the same.
    return m_contacts.setPeerLastContactAt(std::move(projectId), std::move(peerId), time);
}

std::optional<VclockGapRecord> PinnedDeviceStorageImpl::getVclockGap(const QString& projectId,
                                                                     const QString& peerId) const {
    return m_gaps.getVclockGap(projectId, peerId);
}

QCoro::Task<void> PinnedDeviceStorageImpl::setVclockGap(QString projectId, QString peerId, VclockGapRecord record) {
    return m_gaps.setVclockGap(std::move(projectId), std::move(peerId), std::move(record));
}

QCoro::Task<void> PinnedDeviceStorageImpl::clearVclockGap(QString projectId, QString peerId) {
    return m_gaps.clearVclockGap(std::move(projectId), std::move(peerId));
}

} // namespace tovrin
