#pragma once

#include "core/presentation/state/variant_state.h"
#include "features/node_info/domain/entities/event.h"

#include <QList>
#include <QString>

namespace tovrin {

struct EventsInitial {
    bool operator==(const EventsInitial&) const = default;
};
struct EventsLoading {
    bool operator==(const EventsLoading&) const = default;
};
// The node's events, newest first.
struct EventsLoaded {
    QList<Event> events;
    bool operator==(const EventsLoaded&) const = default;
};
// The load failed.
struct EventsError {
    QString message;
    bool operator==(const EventsError&) const = default;
};

// The state of one node's events.
class EventsState : public VariantState<EventsInitial, EventsLoading, EventsLoaded, EventsError> {
public:
    using VariantState::VariantState;

    // The loaded events; empty in every other state.
    QList<Event> events() const;
    QString toString() const;
};

} // namespace tovrin
