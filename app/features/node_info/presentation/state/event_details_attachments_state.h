#pragma once

#include "core/presentation/state/variant_state.h"
#include "features/node_info/domain/entities/event_attachment.h"

#include <QList>
#include <QString>

namespace tovrin {

struct EventDetailsAttachmentsLoading {
    bool operator==(const EventDetailsAttachmentsLoading&) const = default;
};
// The shown event's attachments whose files exist, photos and other files apart, each in load order, and
// how many were left out because their file is missing (not shown anywhere).
struct EventDetailsAttachmentsLoaded {
    QList<EventAttachment> photos;
    QList<EventAttachment> files;
    int missingCount = 0;
    bool operator==(const EventDetailsAttachmentsLoaded&) const = default;
};

class EventDetailsAttachmentsState
    : public VariantState<EventDetailsAttachmentsLoading, EventDetailsAttachmentsLoaded> {
public:
    using VariantState::VariantState;

    QString toString() const;
};

} // namespace tovrin
