/*
 * Renders a search state as text, such as "EventsSearchUpdated(query: pump, selectedTag: )"; the
 * updated flag, not the two values, decides the form.
 */
#include "features/node_info/presentation/state/events_search_state.h"

namespace tovrin {

QString EventsSearchState::typeName() const {
    return m_updated ? QStringLiteral("EventsSearchUpdated") : QStringLiteral("EventsSearchInitial");
}

QString EventsSearchState::toString() const {
    if (!m_updated) {
        return typeName() + QStringLiteral("()");
    }
    return typeName() + QStringLiteral("(query: ") + m_query + QStringLiteral(", selectedTag: ") + m_selectedTag +
           QLatin1Char(')');
}

} // namespace tovrin
