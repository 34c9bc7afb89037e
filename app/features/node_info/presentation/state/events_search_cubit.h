#pragma once

#include "core/presentation/state/cubit.h"
#include "features/node_info/presentation/state/events_search_state.h"

#include <QString>

namespace tovrin {

// The query and the selected tag of one events tab. The tab takes it from the registry and closes it
// with itself; states emitted after the close are dropped.
class EventsSearchCubit final : public Cubit<EventsSearchState> {
    Q_OBJECT
public:
    explicit EventsSearchCubit(QObject* parent = nullptr);

    // The whole text of the search field; the same text again changes nothing.
    void setQuery(const QString& query);
    // Selects the tag, or clears it when it is the selected one.
    void toggleTag(const QString& tag);
    // Clears the selected tag, if any.
    void clearTag();

private:
    // Updated while either part is non-empty, else back to the initial state.
    void emitSearch(const QString& query, const QString& selectedTag);
};

} // namespace tovrin
