/*
 * Feeds each new sync state through the timeline and hands the resulting steps to the stepper
 * widget. build() is the one path: the constructor calls it for the current state and stateChanged
 * calls it for later ones; without a holder it runs once with the idle default.
 */
#include "features/changelog_sync/presentation/widgets/sync_details_stepper_component.h"

#include "core/util/wall_clock.h"
#include "features/changelog_sync/presentation/state/sync_cubit.h"
#include "features/changelog_sync/presentation/widgets/sync_stepper_widget.h"

#include <QVBoxLayout>

namespace tovrin {

SyncDetailsStepperComponent::SyncDetailsStepperComponent(std::shared_ptr<SyncCubit> cubit,
                                                         std::shared_ptr<const WallClock> wallClock,
                                                         std::function<void()> retry, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)), m_wallClock(std::move(wallClock)), m_retry(std::move(retry)),
      m_stepper(new SyncStepperWidget(this)) {
    if (!m_wallClock) {
        m_wallClock = std::make_shared<SystemWallClock>();
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_stepper);
    if (m_cubit) {
        connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] { build(m_cubit->state()); });
        build(m_cubit->state());
    } else {
        build(defaultSyncIdleState());
    }
}

SyncDetailsStepperComponent::~SyncDetailsStepperComponent() {
    // The holder is the project screen's: it stays open when the details go.
    if (m_cubit) {
        // The connected lambda uses this, and the shared holder may live on after the widget.
        disconnect(m_cubit.get(), nullptr, this, nullptr);
    }
}

void SyncDetailsStepperComponent::build(const SyncState& state) {
    // m_shown starts empty and so equals no state, which lets the first build through.
    if (m_shown == state) {
        return;
    }
    m_shown = state;
    // observe() comes first so that steps() works from a timeline that has already taken in this
    // state.
    m_timeline.observe(state, m_wallClock->now().toLocal());
    m_stepper->setSteps(m_timeline.steps(state), m_retry);
}

} // namespace tovrin
