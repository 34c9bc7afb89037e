/*
 * Reads the events out of the state's variant and renders any of its alternatives as text.
 */
#include "features/node_info/presentation/state/events_state.h"

#include "core/util/overloaded.h"

#include <QStringList>

namespace tovrin {

// Callers need not check which alternative is held, but an empty result does not tell a node
// without events from one still loading or failed.
QList<Event> EventsState::events() const {
    const EventsLoaded* loaded = as<EventsLoaded>();
    return loaded != nullptr ? loaded->events : QList<Event>();
}

QString EventsState::toString() const {
    // There is one handler for each alternative and no catch-all, so a new alternative fails to
    // compile until it is given its text here.
    return std::visit(Overloaded{
                          [](const EventsInitial&) { return QStringLiteral("EventsInitial()"); },
                          [](const EventsLoading&) { return QStringLiteral("EventsLoading()"); },
                          [](const EventsLoaded& loaded) {
                              QStringList items;
                              for (const Event& event : loaded.events) {
                                  items << event.toString();
                              }
                              return QStringLiteral("EventsLoaded(events: [") + items.join(QStringLiteral(", ")) +
                                     QStringLiteral("])");
                          },
                          [](const EventsError& error) {
                              return QStringLiteral("EventsError(message: ") + error.message + QLatin1Char(')');
                          },
                      },
                      value());
}

} // namespace tovrin
