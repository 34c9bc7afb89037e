/*
 * Keeps the query and the selected tag together as one state: each edit replaces one part, carries
 * the other over from the current state, and goes through emitSearch.
 */
#include "features/node_info/presentation/state/events_search_cubit.h"

namespace tovrin {

EventsSearchCubit::EventsSearchCubit(QObject* parent)
    : Cubit<EventsSearchState>(EventsSearchState::initial(), parent) {}

void EventsSearchCubit::setQuery(const QString& query) {
    if (query == state().query()) {
        return;
    }
    emitSearch(query, state().selectedTag());
}

// At most one tag is selected: with "pump" selected, "valve" replaces it and "pump" again leaves
// none.
void EventsSearchCubit::toggleTag(const QString& tag) {
    const QString selected = tag == state().selectedTag() ? QString() : tag;
    emitSearch(state().query(), selected);
}

void EventsSearchCubit::clearTag() {
    if (state().selectedTag().isEmpty()) {
        return;
    }
    emitSearch(state().query(), QString());
}

void EventsSearchCubit::emitSearch(const QString& query, const QString& selectedTag) {
    if (query.isEmpty() && selectedTag.isEmpty()) {
        safeEmit(EventsSearchState::initial());
    } else {
        safeEmit(EventsSearchState::updated(query, selectedTag));
    }
}

} // namespace tovrin
