#pragma once

#include "core/presentation/state/variant_state.h"

#include <QString>

#include <optional>

namespace tovrin {

struct EventDetailsHeaderInitial {
    bool operator==(const EventDetailsHeaderInitial&) const = default;
};
// The creator's display name, or none when no name is known.
struct EventDetailsHeaderResolved {
    std::optional<QString> creatorName;
    bool operator==(const EventDetailsHeaderResolved&) const = default;
};

// The creator line of the event details: nothing while the name is looked up, then the answer.
class EventDetailsHeaderState : public VariantState<EventDetailsHeaderInitial, EventDetailsHeaderResolved> {
public:
    using VariantState::VariantState;

    QString toString() const;
};

} // namespace tovrin
