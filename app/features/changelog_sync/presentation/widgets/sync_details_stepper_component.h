#pragma once

#include "features/changelog_sync/presentation/state/sync_state.h"
#include "features/changelog_sync/presentation/state/sync_timeline.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class SyncCubit;
class SyncStepperWidget;
class WallClock;

// The timeline of the sync details screen over the project's sync status holder. It keeps, while the
// screen is open, the last phase seen and when each phase was first seen, and builds the steps anew only
// when the holder's state changes by value. The retry of a failed step runs `retry`.
class SyncDetailsStepperComponent final : public QWidget {
    Q_OBJECT
public:
    SyncDetailsStepperComponent(std::shared_ptr<SyncCubit> cubit, std::shared_ptr<const WallClock> wallClock,
                                std::function<void()> retry, QWidget* parent = nullptr);
    ~SyncDetailsStepperComponent() override;

    SyncStepperWidget* stepper() const { return m_stepper; }
    const SyncTimeline& timeline() const { return m_timeline; }

private:
    void build(const SyncState& state);

    std::shared_ptr<SyncCubit> m_cubit;
    std::shared_ptr<const WallClock> m_wallClock;
    std::function<void()> m_retry;
    SyncTimeline m_timeline;
    std::optional<SyncState> m_shown;
    SyncStepperWidget* m_stepper;
};

} // namespace tovrin
