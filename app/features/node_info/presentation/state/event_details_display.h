#pragma once

#include "features/node_info/domain/entities/event.h"
#include "features/node_info/presentation/state/events_state.h"

#include <QString>

namespace tovrin {

// The event the details screen shows: the listed event of the route's id while the events are loaded and
// list it (so an edit or a sync reload shows at once), otherwise the event the screen was opened with.
Event displayEvent(const EventsState& state, const Event& routeEvent);

// The label of a file tile: the part of the name after its last "." in upper case ("report.final.pdf" →
// "PDF"), or the whole name when it holds no ".".
QString fileExtension(const QString& fileName);

} // namespace tovrin
