/*
 * Builds the preference keys of the project, UI and per-peer baselines, reads them back and
 * filters out times that lie too far ahead of the clock. The readers check the ids, build a key
 * and go through read(), which drops a future-dated value; resolveSyncBaseline then picks the
 * first baseline left. Writers pass their time through normalizeWriteBaseline before storing it,
 * as nothing here writes to the store. A stack helper names the caller for log lines.
 */
#include "features/synced_devices/data/pinned_device_storage_baseline_helpers.h"

#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "features/synced_devices/data/sync_state_prefs.h"

#include <QRegularExpression>

namespace tovrin {

namespace {

Json baselineIsoOrNull(const std::optional<DateTime>& time) {
    return time ? Json(time->toUtc().toIso8601String()) : Json(nullptr);
}

} // namespace

PinnedDeviceStorageBaselineHelpers::PinnedDeviceStorageBaselineHelpers(std::shared_ptr<PreferenceStore> preferences,
                                                                       std::shared_ptr<Clock> clock,
                                                                       std::shared_ptr<TaggedLogger> logger)
    : m_preferences(std::move(preferences)), m_clock(std::move(clock)), m_logger(std::move(logger)) {}

QString PinnedDeviceStorageBaselineHelpers::projectKey(const QString& projectId) {
    return QLatin1String(kProjectPrefix) + projectId;
}

QString PinnedDeviceStorageBaselineHelpers::uiKey(const QString& projectId) {
    return QLatin1String(kUiPrefix) + projectId;
}

// Project "p1" and peer "d2" give "sync_last_synced_at_peer_p1_d2". Code that clears a peer's
// state finds keys by this prefix and the "_d2" ending, so the order of the parts matters.
QString PinnedDeviceStorageBaselineHelpers::peerKey(const QString& projectId, const QString& peerId) {
    return QLatin1String(kPeerPrefix) + projectId + QLatin1Char('_') + peerId;
}

// With now at 1,000,000 ms the limit is 1,120,000: that very time still passes and 1,120,001 is
// future-dated. The epoch itself does not count as future, even if the clock stands far before it.
bool PinnedDeviceStorageBaselineHelpers::isFutureDated(const DateTime& time) const {
    const qint64 limitMs = m_clock->now().millisecondsSinceEpoch() + kFutureToleranceMs;
    return time.millisecondsSinceEpoch() > limitMs && time.microsecondsSinceEpoch() != 0;
}

// A future-dated value is only hidden, not deleted: it stays in the store and becomes readable
// once the clock comes within the tolerance of it.
std::optional<DateTime> PinnedDeviceStorageBaselineHelpers::read(const QString& key, const QString& projectId,
                                                                 const QString& source,
                                                                 const std::optional<QString>& peerId) const {
    const std::optional<DateTime> stored = sync_state::utcFromMilliseconds(m_preferences->getInt(key));
    if (!stored) {
        return std::nullopt;
    }
    return sanitizeResolutionBaseline(*stored, projectId, source, peerId);
}

// An unusable id reads as no baseline, so callers need not check ids before asking.
std::optional<DateTime> PinnedDeviceStorageBaselineHelpers::readPeerBaseline(const QString& projectId,
                                                                             const QString& peerId) const {
    if (!sync_state::isUsableId(projectId) || !sync_state::isUsableId(peerId)) {
        return std::nullopt;
    }
    return read(peerKey(projectId, peerId), projectId, QStringLiteral("peer"), peerId);
}

std::optional<DateTime> PinnedDeviceStorageBaselineHelpers::readProjectFloorBaseline(const QString& projectId) const {
    if (!sync_state::isUsableId(projectId)) {
        return std::nullopt;
    }
    return read(projectKey(projectId), projectId, QStringLiteral("project"), std::nullopt);
}

std::optional<DateTime> PinnedDeviceStorageBaselineHelpers::readUiBaseline(const QString& projectId) const {
    if (!sync_state::isUsableId(projectId)) {
        return std::nullopt;
    }
    return read(uiKey(projectId), projectId, QStringLiteral("ui"), std::nullopt);
}

// Takes the peer id first, the reverse of readPeerBaseline; both are strings, so the compiler does
// not catch a swap. Each candidate has passed the future check, so a future-dated peer time falls
// through to the floor. With no peer time, a floor of 700 and a UI time of 900, the result is 700:
// rank decides, not age.
std::optional<DateTime> PinnedDeviceStorageBaselineHelpers::resolveSyncBaseline(const QString& peerId,
                                                                                const QString& projectId) const {
    const std::optional<DateTime> peer = readPeerBaseline(projectId, peerId);
    const std::optional<DateTime> floor = readProjectFloorBaseline(projectId);
    const std::optional<DateTime> ui = readUiBaseline(projectId);
    const std::optional<DateTime> resolved = peer ? peer : floor ? floor : ui;
    m_logger->d(QStringLiteral("Resolved sync baseline"), [&] {
        return Json{{"projectId", projectId},
                    {"peerId", peerId},
                    {"peerBaseline", baselineIsoOrNull(peer)},
                    {"projectFloor", baselineIsoOrNull(floor)},
                    {"uiBaseline", baselineIsoOrNull(ui)},
                    {"resolvedBaseline", baselineIsoOrNull(resolved)}};
    });
    return resolved;
}

// A time beyond the tolerance becomes now, not the limit. With now at 1,000,000 ms, 1,100,000 is
// kept as it is, while 1,500,000 becomes 1,000,000.
DateTime PinnedDeviceStorageBaselineHelpers::normalizeWriteBaseline(const DateTime& time, const QString& projectId,
                                                                    const QString& source,
                                                                    const std::optional<QString>& peerId) const {
    if (!isFutureDated(time)) {
        return time;
    }
    const DateTime now = m_clock->now().toUtc();
    m_logger->w(QStringLiteral("Future-dated sync baseline clamped on write"),
                Json{{"source", source},
                     {"projectId", projectId},
                     {"peerId", jsonOrNull(peerId)},
                     {"rawTimestamp", time.toUtc().toIso8601String()},
                     {"clampedTimestamp", now.toIso8601String()}});
    return now;
}

// Returning none instead of a clamped time lets resolveSyncBaseline go on to the next source.
std::optional<DateTime> PinnedDeviceStorageBaselineHelpers::sanitizeResolutionBaseline(
    const DateTime& time, const QString& projectId, const QString& source, const std::optional<QString>& peerId) const {
    if (!isFutureDated(time)) {
        return time;
    }
    m_logger->w(QStringLiteral("Future-dated sync baseline ignored during baseline resolution"),
                Json{{"source", source},
                     {"projectId", projectId},
                     {"peerId", jsonOrNull(peerId)},
                     {"timestamp", time.toUtc().toIso8601String()}});
    return std::nullopt;
}

// Strips the frame number, so "#3  foo()" becomes "foo()", and skips frames that name the storage
// classes or this function. The filter works on text, so renaming those classes means changing it
// too. The result is none if no frame is left.
std::optional<QString> PinnedDeviceStorageBaselineHelpers::firstExternalFrame() {
    static const QRegularExpression kFrameNumber(QStringLiteral("^#\\d+\\s+"));
    const QStringList frames = currentStackTrace().split(QLatin1Char('\n'));
    for (QString frame : frames) {
        frame.remove(kFrameNumber);
        frame = frame.trimmed();
        if (frame.isEmpty() || frame.contains(QLatin1String("PinnedDeviceStorage")) ||
            frame.contains(QLatin1String("firstExternalFrame"))) {
            continue;
        }
        return frame;
    }
    return std::nullopt;
}

} // namespace tovrin
