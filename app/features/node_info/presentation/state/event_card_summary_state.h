#pragma once

#include "core/presentation/state/variant_state.h"

#include <QString>

#include <optional>

namespace tovrin {

struct EventCardSummaryInitial {
    bool operator==(const EventCardSummaryInitial&) const = default;
};
// What a card shows of its event's attachments: the absolute path of the first photo whose file exists
// (none when no photo's does) and the number of all attachments, photos and files, on disk or not.
struct EventCardSummaryLoaded {
    std::optional<QString> thumbnailPath;
    int attachmentCount = 0;
    bool operator==(const EventCardSummaryLoaded&) const = default;
};

class EventCardSummaryState : public VariantState<EventCardSummaryInitial, EventCardSummaryLoaded> {
public:
    using VariantState::VariantState;

    QString toString() const;
};

} // namespace tovrin
