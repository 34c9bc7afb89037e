#pragma once

#include "core/util/date_time.h"
#include "core/util/stream.h"
#include "features/changelog_sync/domain/entities/sync_failure_code.h"
#include "features/changelog_sync/domain/entities/sync_phase.h"
#include "features/changelog_sync/domain/entities/sync_progress.h"

#include <QList>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class WallClock;

// Turns the reports of outbound sync runs into one stream of SyncProgress per run. A run is known by its
// number, counted from 1 and never reused, so a late report of a run that has ended is dropped instead of
// reaching a newer one, also when two runs started at the same instant. Also estimates the time left, logs
// each change of phase once per run, and makes the failed values of failures and cancellations.
class SyncProgressTrackerImpl {
public:
    struct Run {
        qint64 number = 0;
        Stream<SyncProgress> stream;
    };

    explicit SyncProgressTrackerImpl(std::shared_ptr<const WallClock> wallClock,
                                     std::shared_ptr<CategorizedLogger> log = nullptr);
    ~SyncProgressTrackerImpl();
    SyncProgressTrackerImpl(const SyncProgressTrackerImpl&) = delete;
    SyncProgressTrackerImpl& operator=(const SyncProgressTrackerImpl&) = delete;

    // Opens a run; a listener of its broadcast stream receives only values emitted after it subscribed.
    Run startRun(const DateTime& startedAt);
    void emitProgress(qint64 run, SyncPhase phase, qint64 total, qint64 applied, bool filesPending = false,
                      std::optional<qint64> peerChangelogCount = std::nullopt);
    // One failed value, with the counts of the run's last value.
    void handleFailure(qint64 run, const QString& error, std::optional<SyncFailureCode> failureCode = std::nullopt,
                       std::optional<QString> failureReason = std::nullopt);
    // One failed value to each of the given runs that is open, carrying the counts and error texts of that
    // run's last value. The runs stay open.
    void markCancelled(const QList<qint64>& runs);
    // Closes the run's stream; later reports for it are dropped.
    void endRun(qint64 run);

    bool isOpen(qint64 run) const { return m_runs.contains(run); }
    // The value the run emitted last, while it is open.
    std::optional<SyncProgress> lastProgressOf(qint64 run) const;
    // The value most recently emitted by any run.
    const std::optional<SyncProgress>& lastProgress() const { return m_lastProgress; }

    // (total − applied) at the rate so far, in whole milliseconds rounded half away from zero; none while
    // nothing is applied or nothing is counted.
    static std::optional<std::chrono::milliseconds> estimateTimeRemaining(qint64 total, qint64 applied,
                                                                          qint64 elapsedMs);

private:
    struct OpenRun {
        DateTime startedAt;
        StreamController<SyncProgress> controller;
        std::optional<SyncProgress> last;
        std::optional<SyncPhase> loggedPhase;
    };

    OpenRun* resolve(qint64 run, SyncPhase phase);
    void add(OpenRun& open, const SyncProgress& value);

    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<CategorizedLogger> m_log;
    std::optional<SyncProgress> m_lastProgress;
    std::map<qint64, OpenRun> m_runs;
    qint64 m_runCounter = 0;
};

} // namespace tovrin
