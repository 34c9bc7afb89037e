/*
 * Switches one description between its two states. Expanding and collapsing emit only on a real
 * change, and toggling picks whichever of the two is a change.
 */
#include "features/node_info/presentation/state/event_expandable_description_cubit.h"

namespace tovrin {

EventExpandableDescriptionCubit::EventExpandableDescriptionCubit(QObject* parent)
    : Cubit<EventExpandableDescriptionState>(EventExpandableDescriptionState::collapsed(), parent) {}

void EventExpandableDescriptionCubit::expand() {
    // Returning here spares the listeners an emit that would carry an equal state.
    if (state().isExpanded()) {
        return;
    }
    safeEmit(EventExpandableDescriptionState::expanded());
}

void EventExpandableDescriptionCubit::collapse() {
    if (!state().isExpanded()) {
        return;
    }
    safeEmit(EventExpandableDescriptionState::collapsed());
}

void EventExpandableDescriptionCubit::toggle() {
    if (state().isExpanded()) {
        collapse();
    } else {
        expand();
    }
}

} // namespace tovrin
