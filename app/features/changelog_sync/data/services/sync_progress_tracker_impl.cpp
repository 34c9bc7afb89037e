/*
 * Keeps a record for each open sync run, keyed by a number that only grows, and turns reports
 * about a run into SyncProgress values on that run's stream. A report is first matched to its
 * record, and a number without one produces no value. Each emitted value is also kept as the run's
 * last and as the last of the whole tracker, and failures and cancellations copy their counts from
 * the former. A run must be opened before anything is reported for it; ending it closes the stream
 * and erases the record.
 */
#include "features/changelog_sync/data/services/sync_progress_tracker_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/logger/enhanced_sync_logger.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"

#include <cmath>
#include <limits>

namespace tovrin {

namespace {

// Keeps what follows the first dot, so "a.b" gives "b"; a text without a dot gives an empty
// string.
QString trackerPhaseName(SyncPhase phase) {
    return syncPhaseToString(phase).section(QLatin1Char('.'), 1);
}

} // namespace

SyncProgressTrackerImpl::SyncProgressTrackerImpl(std::shared_ptr<const WallClock> wallClock,
                                                 std::shared_ptr<CategorizedLogger> log)
    : m_wallClock(std::move(wallClock)), m_log(log ? std::move(log) : AppLogger::sync()) {}

// Runs that were not ended still get their streams closed here, before the map destroys the
// controllers.
SyncProgressTrackerImpl::~SyncProgressTrackerImpl() {
    for (auto& [number, open] : m_runs) {
        open.controller.close();
    }
}

SyncProgressTrackerImpl::Run SyncProgressTrackerImpl::startRun(const DateTime& startedAt) {
    // Incremented before use: the first run is 1, so the 0 of a default Run does not name an open
    // run.
    const qint64 number = ++m_runCounter;
    // Built in place; a std::map keeps this reference valid while other runs are added or erased.
    OpenRun& open = m_runs[number];
    open.startedAt = startedAt;
    return Run{number, open.controller.stream()};
}

// The pointer stays valid until endRun erases the run. The phase serves only the log line of a
// dropped report.
SyncProgressTrackerImpl::OpenRun* SyncProgressTrackerImpl::resolve(qint64 run, SyncPhase phase) {
    const auto found = m_runs.find(run);
    if (found == m_runs.end()) {
        Json data = Json::object();
        data["sessionId"] = run;
        data["phase"] = trackerPhaseName(phase);
        m_log->d(QStringLiteral("Progress emission dropped — no active run for startTime"), data);
        return nullptr;
    }
    return &found->second;
}

void SyncProgressTrackerImpl::add(OpenRun& open, const SyncProgress& value) {
    // Both copies are stored before delivery, so a listener that asks for the last progress in its
    // callback finds this value, not the one before.
    open.last = value;
    m_lastProgress = value;
    open.controller.add(value);
}

std::optional<std::chrono::milliseconds> SyncProgressTrackerImpl::estimateTimeRemaining(qint64 total, qint64 applied,
                                                                                        qint64 elapsedMs) {
    if (applied == 0 || total == 0) {
        return std::nullopt;
    }
    // With 25 of 100 applied after 5000 ms the rate is 0.005 per ms, and the 75 left take 15000
    // ms. An elapsed time of 0 gives an infinite rate, hence an estimate of 0 instead of a
    // division by zero.
    const double rate = elapsedMs == 0 ? std::numeric_limits<double>::infinity()
                                       : static_cast<double>(applied) / static_cast<double>(elapsedMs);
    // A wall clock set back can make the elapsed time, and so the rate, negative; the negated test
    // refuses NaN as well.
    if (!(rate > 0)) {
        return std::nullopt;
    }
    // std::llround rounds halves away from zero, as the estimate wants.
    return std::chrono::milliseconds(std::llround(static_cast<double>(total - applied) / rate));
}

void SyncProgressTrackerImpl::emitProgress(qint64 run, SyncPhase phase, qint64 total, qint64 applied, bool filesPending,
                                           std::optional<qint64> peerChangelogCount) {
    OpenRun* open = resolve(run, phase);
    if (open == nullptr) {
        return;
    }
    const qint64 elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_wallClock->now().difference(open->startedAt)).count();
    SyncProgress value;
    value.phase = phase;
    value.total = total;
    value.applied = applied;
    value.startedAt = open->startedAt;
    value.sessionId = run;
    value.estimatedTimeRemaining = estimateTimeRemaining(total, applied, elapsedMs);
    value.peerChangelogCount = peerChangelogCount;
    value.filesPending = filesPending;
    // loggedPhase starts empty, so the first report of a run is logged too, and a phase that comes
    // back after another is logged again.
    if (open->loggedPhase != phase) {
        open->loggedPhase = phase;
        std::optional<qint64> estimateMs;
        if (value.estimatedTimeRemaining) {
            estimateMs = value.estimatedTimeRemaining->count();
        }
        EnhancedSyncLogger::logPhaseChange(trackerPhaseName(phase), applied, total, estimateMs);
    }
    add(*open, value);
}

void SyncProgressTrackerImpl::handleFailure(qint64 run, const QString& error,
                                            std::optional<SyncFailureCode> failureCode,
                                            std::optional<QString> failureReason) {
    OpenRun* open = resolve(run, SyncPhase::failed);
    if (open == nullptr) {
        return;
    }
    SyncProgress value;
    value.phase = SyncPhase::failed;
    // A run that fails before its first report has no counts to carry and shows 0 of 0. The failed
    // value then becomes the run's last, so a later markCancelled repeats its error texts.
    value.total = open->last ? open->last->total : 0;
    value.applied = open->last ? open->last->applied : 0;
    value.startedAt = open->startedAt;
    value.sessionId = run;
    value.error = error;
    value.failureCode = failureCode;
    value.failureReason = std::move(failureReason);
    value.filesPending = false;
    add(*open, value);
}

void SyncProgressTrackerImpl::markCancelled(const QList<qint64>& runs) {
    for (const qint64 run : runs) {
        const auto found = m_runs.find(run);
        if (found == m_runs.end()) {
            continue;
        }
        OpenRun& open = found->second;
        SyncProgress value;
        value.phase = SyncPhase::failed;
        value.startedAt = open.startedAt;
        value.sessionId = run;
        if (open.last) {
            value.total = open.last->total;
            value.applied = open.last->applied;
            value.error = open.last->error;
            value.failureCode = open.last->failureCode;
            value.failureReason = open.last->failureReason;
        }
        value.filesPending = false;
        add(open, value);
    }
}

void SyncProgressTrackerImpl::endRun(qint64 run) {
    const auto found = m_runs.find(run);
    if (found == m_runs.end()) {
        return;
    }
    // Closed while the controller still exists, since erase destroys it.
    found->second.controller.close();
    m_runs.erase(found);
}

std::optional<SyncProgress> SyncProgressTrackerImpl::lastProgressOf(qint64 run) const {
    const auto found = m_runs.find(run);
    // Empty both for a run that has ended and for an open one that has emitted nothing yet; isOpen
    // tells the two apart.
    return found == m_runs.end() ? std::nullopt : found->second.last;
}

} // namespace tovrin
