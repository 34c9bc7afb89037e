/*
 * Turns the states of a sync run into the rows of a step list. Each state goes to observe first,
 * which stamps the time a phase is first seen and remembers the phase of the last running state.
 * steps then reduces a state to one phase and compares it, by enum order, with the phase range of
 * each table row. A state that carries no phase of its own falls back on the remembered one, so
 * steps gives sound rows only when the states before it were observed.
 */
#include "features/changelog_sync/presentation/state/sync_timeline.h"

#include "core/util/overloaded.h"
#include "core/util/translations.h"
#include "features/changelog_sync/presentation/state/sync_status_card_variant.h"

namespace tovrin {

namespace {

// One row covers the phases from first to last, both included. The texts are catalogue keys,
// translated each time the rows are built.
struct TimelineStep {
    const char* title;
    const char* description;
    SyncPhase first;
    SyncPhase last;
};

// The rows must follow the enum order of SyncPhase without overlapping, since steps() tells past,
// current and pending rows apart by those values alone.
constexpr TimelineStep kTimelineSteps[] = {
    {"preparingChanges", "preparingChangesDesc", SyncPhase::connecting, SyncPhase::connecting},
    {"connectingToProject", "connectingToProjectDesc", SyncPhase::negotiating, SyncPhase::negotiating},
    {"syncingData", "syncingDataDesc", SyncPhase::transferring, SyncPhase::applying},
    {"finalizing", "finalizingDesc", SyncPhase::completed, SyncPhase::completed},
};

// The enum's numeric order stands for the order of a run, so moving an enumerator changes which
// rows count as past.
int timelineOrder(SyncPhase phase) {
    return static_cast<int>(phase);
}

} // namespace

void SyncTimeline::record(SyncPhase phase, const DateTime& now) {
    // emplace leaves an existing entry alone: transferring seen at 10:00:05 and again at 10:00:09
    // keeps 10:00:05.
    m_phaseTimes.emplace(phase, now);
}

std::optional<DateTime> SyncTimeline::phaseTime(SyncPhase phase) const {
    const auto found = m_phaseTimes.find(phase);
    return found == m_phaseTimes.end() ? std::nullopt : std::optional<DateTime>(found->second);
}

void SyncTimeline::observe(const SyncState& state, const DateTime& now) {
    if (const auto* running = std::get_if<SyncInProgress>(&state)) {
        // Without this clearing, record() would keep the times of the previous run, as it does not
        // overwrite.
        if (running->progress.phase == SyncPhase::connecting) {
            // A new run starts.
            m_phaseTimes.clear();
        }
        // Completed states leave this untouched, so it holds the last phase that was reported as
        // running.
        m_lastPhase = running->progress.phase;
        record(m_lastPhase, now);
    } else if (std::holds_alternative<SyncCompleted>(state)) {
        record(SyncPhase::completed, now);
    }
}

SyncPhase SyncTimeline::effectivePhase(const SyncState& state) const {
    return std::visit(Overloaded{
                          [](const SyncInProgress& running) { return running.progress.phase; },
                          [](const SyncReceiving&) { return SyncPhase::connecting; },
                          [this](const SyncRetrying& retrying) { return retrying.phase.value_or(m_lastPhase); },
                          [this](const SyncFailure& failure) { return failure.phase.value_or(m_lastPhase); },
                          [this](const SyncFailed& failed) {
                              // The phase "failed" does not tell where the run stopped, so the
                              // last running phase takes its place and puts the error on that row.
                              return failed.progress.phase == SyncPhase::failed ? m_lastPhase : failed.progress.phase;
                          },
                          [](const SyncCompleted&) { return SyncPhase::completed; },
                          [](const SyncIdle& idle) {
                              // An idle project shows as fully synced only if all three conditions
                              // hold; otherwise the phase is idle.
                              return idle.newCount == 0 && idle.hasMutualPairing && idle.baselineKnown
                                         ? SyncPhase::completed
                                         : SyncPhase::idle;
                          },
                      },
                      state);
}

std::optional<QString> SyncTimeline::failureMessage(const SyncState& state) {
    if (const auto* failure = std::get_if<SyncFailure>(&state)) {
        // A missing message and one of blanks only both end up empty here, and the text for the
        // reason is shown instead.
        const QString message = failure->message.value_or(QString()).trimmed();
        return message.isEmpty() ? syncFailureReasonText(failure->reason) : message;
    }
    if (const auto* failed = std::get_if<SyncFailed>(&state)) {
        const SyncProgress& progress = failed->progress;
        const bool dataPhase = progress.phase == SyncPhase::transferring || progress.phase == SyncPhase::applying ||
                               progress.phase == SyncPhase::failed;
        // With total 10 and applied 7 the text says 3 of 10 failed. A total of 0, or a failure in
        // an earlier phase, has no useful count and shows the error itself.
        if (dataPhase && progress.total > 0) {
            return tr(QStringLiteral("failedToSyncData"),
                      {{QStringLiteral("failed"), QString::number(progress.total - progress.applied)},
                       {QStringLiteral("total"), QString::number(progress.total)}});
        }
        return failed->error;
    }
    return std::nullopt;
}

QList<SyncStepData> SyncTimeline::steps(const SyncState& state) const {
    if (const auto* idle = std::get_if<SyncIdle>(&state); idle && idle->newCount > 0) {
        return {};
    }
    const bool failed = std::holds_alternative<SyncFailed>(state) || std::holds_alternative<SyncFailure>(state);
    const int phase = timelineOrder(effectivePhase(state));
    QList<SyncStepData> steps;
    bool errorShown = false;
    for (const TimelineStep& step : kTimelineSteps) {
        SyncStepData data;
        data.titleKey = QString::fromLatin1(step.title);
        data.title = tr(data.titleKey);
        data.description = tr(QString::fromLatin1(step.description));
        // For a run in the applying phase the first two rows are past, the syncing row is within
        // its range, and the finalizing row is neither.
        const bool past = phase > timelineOrder(step.last);
        const bool within = phase >= timelineOrder(step.first) && phase <= timelineOrder(step.last);
        if (failed) {
            data.status = past ? SyncStepStatus::completed : within ? SyncStepStatus::error : SyncStepStatus::pending;
        } else {
            // At completed, the finalizing row is only within its range, not past it; the extra
            // comparison makes it completed instead of active.
            data.status = past || phase == timelineOrder(SyncPhase::completed) ? SyncStepStatus::completed
                          : within                                             ? SyncStepStatus::active
                                                                               : SyncStepStatus::pending;
        }
        if (data.status == SyncStepStatus::completed) {
            // The time the phase after the step began.
            data.completedAt = phaseTime(static_cast<SyncPhase>(timelineOrder(step.last) + 1));
        }
        // The flag keeps the message and the retry offer to the first row in error, even if ranges
        // in the table should come to overlap.
        if (data.status == SyncStepStatus::error && !errorShown) {
            errorShown = true;
            data.errorMessage = failureMessage(state);
            data.offersRetry = true;
        }
        steps.append(std::move(data));
    }
    return steps;
}

} // namespace tovrin
