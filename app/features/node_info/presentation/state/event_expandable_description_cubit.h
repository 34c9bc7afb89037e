#pragma once

#include "core/presentation/state/cubit.h"
#include "features/node_info/presentation/state/event_expandable_description_state.h"

namespace tovrin {

// Whether one card's description is expanded; each description takes its own from the registry,
// collapsed at first.
class EventExpandableDescriptionCubit final : public Cubit<EventExpandableDescriptionState> {
    Q_OBJECT
public:
    explicit EventExpandableDescriptionCubit(QObject* parent = nullptr);

    // Each changes nothing when the description is already so.
    void expand();
    void collapse();
    // Expands a collapsed description, collapses an expanded one.
    void toggle();
};

} // namespace tovrin
