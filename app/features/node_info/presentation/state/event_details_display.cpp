/*
 * Picks the event to show by a linear search of the loaded list, and cuts the label of a file tile
 * out of a file name.
 */
#include "features/node_info/presentation/state/event_details_display.h"

namespace tovrin {

Event displayEvent(const EventsState& state, const Event& routeEvent) {
    if (const EventsLoaded* loaded = state.as<EventsLoaded>()) {
        for (const Event& event : loaded->events) {
            if (event.id() == routeEvent.id()) {
                return event;
            }
        }
    }
    // Also reached when the list is loaded but does not hold the id.
    return routeEvent;
}

QString fileExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return fileName;
    }
    // A name ending in "." gives an empty label.
    return fileName.mid(dot + 1).toUpper();
}

} // namespace tovrin
