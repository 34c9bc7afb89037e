/*
 * Decides where a sender's baseline stands after a send and writes it to the pinned-device store.
 * Cursors are first normalized, then the stored position and the sent one are compared by time,
 * with origin and index deciding between equal times. The winner is checked against the clock and
 * written as a time followed by its cursor, or by a clear when no cursor fits. When nothing was
 * sent, the baseline is left alone except for two repairs: filling in a missing peer baseline and
 * lifting one stuck at the epoch. The class keeps no state of its own; what persists is in the
 * store.
 */
#include "features/changelog_sync/data/services/sync_baseline_helper.h"

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"

#include <chrono>

namespace tovrin {

namespace {

// The instant a baseline falls back to when none was known; a baseline still there is lifted by any send.
const DateTime& epochBaseline() {
    static const DateTime epoch = DateTime::fromMicrosecondsSinceEpoch(0, true);
    return epoch;
}

QString baselineIso(const DateTime& time) {
    return time.toUtc().toIso8601String();
}

// A null peer in the log marks a project-wide baseline, as opposed to one kept for a single peer.
Json baselinePeerJson(const std::optional<QString>& peerDeviceId) {
    return peerDeviceId ? Json(*peerDeviceId) : Json(nullptr);
}

} // namespace

// A usable cursor needs a non-empty origin and an index of zero or more; index 0 is valid.
// Anything else is logged and turned into no cursor, so the callers go on with the time alone
// instead of failing. Normalizing twice is harmless: a cursor that passed once passes again
// unchanged.
std::optional<SyncBaselineCursor> SyncBaselineHelper::normalizeCursor(const std::optional<SyncBaselineCursor>& cursor) {
    if (!cursor) {
        return std::nullopt;
    }
    const bool hasOrigin = !cursor->originDeviceId.isEmpty();
    const bool hasIndex = cursor->localIndex >= 0;
    if (!hasOrigin || !hasIndex) {
        AppLogger::sync()->w(QStringLiteral("Dropping invalid sync baseline cursor during normalization"),
                             Json{{"timelineTs", baselineIso(cursor->timelineTs)},
                                  {"originDeviceId", cursor->originDeviceId},
                                  {"localIndex", cursor->localIndex},
                                  {"hasOriginDeviceId", hasOrigin},
                                  {"hasNonNegativeLocalIndex", hasIndex}});
        return std::nullopt;
    }
    return withTimeline(*cursor, cursor->timelineTs);
}

SyncBaselineCursor SyncBaselineHelper::withTimeline(const SyncBaselineCursor& cursor, const DateTime& time) {
    return SyncBaselineCursor{time.toUtc(), cursor.originDeviceId, cursor.localIndex};
}

// Ties a cursor to the baseline it is stored with. A cursor taken at 10:00 says nothing about a
// baseline of 10:05, so it is dropped rather than moved; withTimeline is the one that restamps a
// cursor without this check.
std::optional<SyncBaselineCursor> SyncBaselineHelper::cursorForTimeline(const std::optional<SyncBaselineCursor>& cursor,
                                                                        const DateTime& time) {
    if (!cursor || !cursor->timelineTs.isAtSameMomentAs(time)) {
        return std::nullopt;
    }
    return withTimeline(*cursor, time);
}

// Compares origin and index but not time, so both cursors must already stand at the same instant;
// resolveNewBaseline sees to that through cursorForTimeline. A missing cursor loses to a present
// one, and two missing ones give none.
std::optional<SyncBaselineCursor> SyncBaselineHelper::pickCursorMax(const std::optional<SyncBaselineCursor>& first,
                                                                    const std::optional<SyncBaselineCursor>& second) {
    if (!first) {
        return second;
    }
    if (!second) {
        return first;
    }
    // The origin outranks the index: ("b", 1) beats ("a", 9), and the index counts only within one
    // origin.
    const int byOrigin = QString::compare(first->originDeviceId, second->originDeviceId, Qt::CaseSensitive);
    if (byOrigin != 0) {
        return byOrigin > 0 ? first : second;
    }
    return second->localIndex > first->localIndex ? second : first;
}

// True for a stored epoch and a candidate after it. If the candidate is the epoch as well the
// answer is false, which spares the store a write that would change nothing.
bool SyncBaselineHelper::shouldRecoverEpochFallback(const DateTime& stored, const DateTime& candidate) {
    return stored.isAtSameMomentAs(epochBaseline()) && candidate.isAfter(epochBaseline());
}

Json SyncBaselineHelper::cursorSummary(const std::optional<SyncBaselineCursor>& cursor) {
    if (!cursor) {
        return nullptr;
    }
    return Json{{"timelineTs", baselineIso(cursor->timelineTs)},
                {"originDeviceId", cursor->originDeviceId},
                {"localIndex", cursor->localIndex}};
}

void SyncBaselineHelper::logCursorPersistenceDecision(const QString& action, const DateTime& baseline,
                                                      const std::optional<SyncBaselineCursor>& cursor,
                                                      const std::optional<QString>& peerDeviceId,
                                                      const QString& projectId, const QString& scope) {
    AppLogger::sync()->d(QStringLiteral("Persisting sync baseline cursor decision"),
                         Json{{"scope", scope},
                              {"action", action},
                              {"projectId", projectId},
                              {"peerDeviceId", baselinePeerJson(peerDeviceId)},
                              {"baseline", baselineIso(baseline)},
                              {"cursor", cursorSummary(cursor)}});
}

// Compares times first and lets cursors decide only between equal times. With current 10:00 and
// lastSentTs 10:05 the result is 10:05 with the sent cursor; with the two swapped, the current
// position stays and the sent cursor is ignored. The winning time may come back without a cursor,
// when its side had none, an invalid one, or one from another instant. The caller must then clear
// the stored cursor.
std::pair<DateTime, std::optional<SyncBaselineCursor>>
SyncBaselineHelper::resolveNewBaseline(const DateTime& current, const std::optional<SyncBaselineCursor>& currentCursor,
                                       const std::optional<SyncBaselineCursor>& sentCursor,
                                       const DateTime& lastSentTs) {
    const std::optional<SyncBaselineCursor> currentNormalized = normalizeCursor(currentCursor);
    const std::optional<SyncBaselineCursor> sentNormalized = normalizeCursor(sentCursor);

    DateTime resolved;
    std::optional<SyncBaselineCursor> resolvedCursor;
    QString message;
    QString source;
    if (lastSentTs.isAfter(current)) {
        resolved = lastSentTs.toUtc();
        resolvedCursor = cursorForTimeline(sentNormalized, lastSentTs);
        message = QStringLiteral("Resolved sync baseline using sent cursor");
        source = QStringLiteral("sent");
    } else if (current.isAfter(lastSentTs)) {
        resolved = current.toUtc();
        resolvedCursor = cursorForTimeline(currentNormalized, current);
        message = QStringLiteral("Resolved sync baseline using current cursor");
        source = QStringLiteral("current");
    } else {
        // Equal times: both cursors are held to that shared instant before they are compared. With
        // sent ("a", 7) and current ("a", 5) the sent one wins, so the position still moves on
        // among records that share one timestamp.
        const std::optional<SyncBaselineCursor> fromCurrent = cursorForTimeline(currentNormalized, current);
        const std::optional<SyncBaselineCursor> fromSent = cursorForTimeline(sentNormalized, lastSentTs);
        resolved = current.toUtc();
        resolvedCursor = pickCursorMax(fromSent, fromCurrent);
        message = QStringLiteral("Resolved sync baseline using cursor tie-breaker");
        // The first of two equal positions wins, so an equal sent cursor counts as the sent one.
        if (!resolvedCursor) {
            source = QStringLiteral("none");
        } else if (fromSent && *resolvedCursor == *fromSent) {
            source = QStringLiteral("sent");
        } else {
            source = QStringLiteral("current");
        }
    }
    AppLogger::sync()->d(message, Json{{"currentBaseline", baselineIso(current)},
                                       {"lastSentTs", baselineIso(lastSentTs)},
                                       {"currentCursor", cursorSummary(currentNormalized)},
                                       {"sentCursor", cursorSummary(sentNormalized)},
                                       {"resolvedCursor", cursorSummary(resolvedCursor)},
                                       {"selectedSource", source}});
    return {resolved, resolvedCursor};
}

// The parameters are taken by value because the coroutine suspends at each store write and must
// still own them when it resumes. Without a peer it works on the project's baseline, with one on
// that peer's baseline. A write that throws ends the method there, so later writes and the closing
// log line do not happen.
QCoro::Task<void> SyncBaselineHelper::updateAfterSend(std::shared_ptr<Clock> clock, DateTime currentBaseline,
                                                      std::optional<DateTime> lastSentEntryCreatedAt,
                                                      std::optional<QString> peerDeviceId, QString projectId,
                                                      std::shared_ptr<PinnedDeviceStorage> store,
                                                      std::optional<SyncBaselineCursor> lastSentCursor) {
    const std::shared_ptr<CategorizedLogger> log = AppLogger::sync();
    // An invalid cursor becomes none here, before the test below. If there is no creation time
    // either, the call then counts as one that sent nothing.
    const std::optional<SyncBaselineCursor> sentCursor = normalizeCursor(lastSentCursor);

    if (!lastSentEntryCreatedAt && !sentCursor) {
        if (!peerDeviceId) {
            const std::optional<DateTime> stored = store->getLastSyncedAt(projectId);
            // A project with no stored baseline is left without one here; only a stored epoch is
            // replaced.
            if (stored && shouldRecoverEpochFallback(*stored, currentBaseline)) {
                co_await store->setLastSyncedAt(projectId, currentBaseline);
                log->i(QStringLiteral("Recovered project epoch fallback baseline after no-op sync"),
                       Json{{"projectId", projectId},
                            {"oldBaseline", baselineIso(*stored)},
                            {"newBaseline", baselineIso(currentBaseline)}});
            }
        } else {
            const std::optional<DateTime> stored = store->getPeerLastSyncedAt(projectId, *peerDeviceId);
            // A peer without a baseline of its own takes over the caller's current one, so that
            // later runs find a per-peer value. The project branch above has no such step.
            if (!stored) {
                co_await store->setPeerLastSyncedAt(projectId, *peerDeviceId, currentBaseline);
                const std::optional<SyncBaselineCursor> effective =
                    store->getPeerOrProjectBaselineCursor(projectId, *peerDeviceId);
                // The cursor found for the peer or the project is restamped to the baseline just
                // written. With its old time, cursorForTimeline would discard it at the next send.
                if (effective) {
                    co_await store->setPeerBaselineCursor(projectId, *peerDeviceId,
                                                          withTimeline(*effective, currentBaseline));
                }
                log->d(QStringLiteral("Per-peer watermark hydrated from project baseline (0/0 sync)"),
                       Json{{"projectId", projectId},
                            {"peerDeviceId", *peerDeviceId},
                            {"baseline", baselineIso(currentBaseline)},
                            {"cursorOriginDeviceId", effective ? Json(effective->originDeviceId) : Json(nullptr)},
                            {"cursorLocalIndex", effective ? Json(effective->localIndex) : Json(nullptr)}});
            } else if (shouldRecoverEpochFallback(*stored, currentBaseline)) {
                co_await store->setPeerLastSyncedAt(projectId, *peerDeviceId, currentBaseline);
                log->i(QStringLiteral("Recovered per-peer epoch fallback baseline after no-op sync"),
                       Json{{"projectId", projectId},
                            {"peerDeviceId", *peerDeviceId},
                            {"oldBaseline", baselineIso(*stored)},
                            {"newBaseline", baselineIso(currentBaseline)}});
            }
        }
        log->d(QStringLiteral("No entries sent, watermark unchanged"),
               Json{{"projectId", projectId},
                    {"peerDeviceId", baselinePeerJson(peerDeviceId)},
                    {"baseline", baselineIso(currentBaseline)},
                    {"baselineEpochMs", currentBaseline.millisecondsSinceEpoch()},
                    {"triggerWillLikelyRefire", true}});
        co_return;
    }

    const DateTime now = clock->now();
    const DateTime current = currentBaseline.toUtc();
    // The cursor's own time goes before the separate creation time. That way the cursor passes
    // cursorForTimeline whenever the sent side wins; a slightly different creation time would cost
    // it its place.
    const DateTime lastSentTs =
        sentCursor ? sentCursor->timelineTs.toUtc()
                   : (lastSentEntryCreatedAt ? lastSentEntryCreatedAt->toUtc() : currentBaseline.toUtc());
    const std::optional<SyncBaselineCursor> currentCursor = peerDeviceId
                                                                ? store->getPeerBaselineCursor(projectId, *peerDeviceId)
                                                                : store->getProjectBaselineCursor(projectId);
    // Both parts stay changeable, because the skew check below may replace them.
    auto [newBaseline, newCursor] = resolveNewBaseline(current, currentCursor, sentCursor, lastSentTs);

    // A baseline ahead of the clock is logged in any case but corrected only under the stricter
    // test below. A send that did move the baseline keeps its result even if that lies in the
    // future.
    if (now.isBefore(newBaseline)) {
        const qint64 skewSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(newBaseline.difference(now)).count();
        log->w(QStringLiteral("Clock skew detected: DateTime.now() is earlier than sync baseline"),
               Json{{"projectId", projectId},
                    {"peerDeviceId", baselinePeerJson(peerDeviceId)},
                    {"now", baselineIso(now)},
                    {"baseline", baselineIso(newBaseline)},
                    {"skew_seconds", skewSeconds}});
        // Compared in whole milliseconds, so an advance of a few microseconds still counts as
        // unmoved.
        const bool unmoved = newBaseline.millisecondsSinceEpoch() == current.millisecondsSinceEpoch();
        // The skew is cut to whole seconds and must exceed 300. At 12:00:00 an unmoved baseline of
        // 12:10:00 has a skew of 600 and is pulled back to 12:00:00; one of 12:05:00 has exactly
        // 300 and stays.
        if (unmoved && skewSeconds > kStuckSkewSeconds) {
            log->w(QStringLiteral("Stuck baseline recovered: clamped to clock.now()"),
                   Json{{"projectId", projectId},
                        {"peerDeviceId", baselinePeerJson(peerDeviceId)},
                        {"stuckBaseline", baselineIso(current)},
                        {"recoveredBaseline", baselineIso(now)},
                        {"skew_seconds", skewSeconds}});
            newBaseline = now.toUtc();
            // The cursor belonged to the instant just given up, so it goes too, and the branch
            // below clears the stored one.
            newCursor = std::nullopt;
        }
    }

    const QString action = newCursor ? QStringLiteral("set") : QStringLiteral("clear");
    if (!peerDeviceId) {
        co_await store->setLastSyncedAt(projectId, newBaseline);
        logCursorPersistenceDecision(action, newBaseline, newCursor, peerDeviceId, projectId,
                                     QStringLiteral("project"));
        if (newCursor) {
            co_await store->setProjectBaselineCursor(projectId, *newCursor);
        } else {
            // Without the clear, the cursor of an earlier baseline would stay in the store beside
            // the new time.
            co_await store->clearProjectBaselineCursor(projectId);
        }
    } else {
        co_await store->setPeerLastSyncedAt(projectId, *peerDeviceId, newBaseline);
        logCursorPersistenceDecision(action, newBaseline, newCursor, peerDeviceId, projectId, QStringLiteral("peer"));
        if (newCursor) {
            co_await store->setPeerBaselineCursor(projectId, *peerDeviceId, *newCursor);
        } else {
            co_await store->clearPeerBaselineCursor(projectId, *peerDeviceId);
        }
    }

    // The advance is 0 when the current position held, and negative after the clamp: pulling a
    // baseline back by 600 s logs -600000.
    log->d(QStringLiteral("Baseline updated to max(lastSentEntryCreatedAt, currentBaseline)"),
           Json{{"projectId", projectId},
                {"peerDeviceId", baselinePeerJson(peerDeviceId)},
                {"oldBaseline", baselineIso(current)},
                {"newBaseline", baselineIso(newBaseline)},
                {"oldBaselineEpochMs", current.millisecondsSinceEpoch()},
                {"newBaselineEpochMs", newBaseline.millisecondsSinceEpoch()},
                {"advancedByMs", newBaseline.millisecondsSinceEpoch() - current.millisecondsSinceEpoch()},
                {"cursorOriginDeviceId", newCursor ? Json(newCursor->originDeviceId) : Json(nullptr)},
                {"cursorLocalIndex", newCursor ? Json(newCursor->localIndex) : Json(nullptr)}});
}

} // namespace tovrin
