#pragma once

#include "core/util/date_time.h"
#include "features/changelog_sync/presentation/state/sync_state.h"

#include <QList>
#include <QString>

#include <map>
#include <optional>

namespace tovrin {

// The status of one step of the sync details timeline. In this order.
enum class SyncStepStatus { completed, active, error, pending };

// One step of the timeline: its texts, its status, and for the first failed step the failure's text and
// whether it offers a retry. The retry itself is the screen's.
struct SyncStepData {
    // The catalogue key of the title, which names the step's widgets.
    QString titleKey;
    QString title;
    QString description;
    SyncStepStatus status = SyncStepStatus::pending;
    std::optional<QString> errorMessage;
    bool offersRetry = false;
    // When the step was done: the time the phase after it began, in local time.
    std::optional<DateTime> completedAt;

    bool operator==(const SyncStepData&) const = default;
};

// The four steps of a run (preparing, connecting, syncing the data, finalizing) for the states of the
// project's sync status, with the time each phase was first seen while the screen is open. A run that
// reports connecting starts the times over.
class SyncTimeline {
public:
    // Records the phase of a new state, first time kept; `now` is the local time.
    void observe(const SyncState& state, const DateTime& now);
    // No steps for an idle state with changes waiting.
    QList<SyncStepData> steps(const SyncState& state) const;
    SyncPhase effectivePhase(const SyncState& state) const;

    SyncPhase lastPhaseSeen() const { return m_lastPhase; }
    std::optional<DateTime> phaseTime(SyncPhase phase) const;

    // The text a failure shows on its step; none for a state that is not a failure.
    static std::optional<QString> failureMessage(const SyncState& state);

private:
    void record(SyncPhase phase, const DateTime& now);

    SyncPhase m_lastPhase = SyncPhase::connecting;
    std::map<SyncPhase, DateTime> m_phaseTimes;
};

} // namespace tovrin
