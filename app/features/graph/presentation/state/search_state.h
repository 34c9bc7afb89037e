#pragma once

#include "core/presentation/state/variant_state.h"
#include "features/graph/domain/entities/search_item.h"

#include <QList>
#include <QString>

namespace tovrin {

// Nothing searched.
struct SearchInitial {
    bool operator==(const SearchInitial&) const = default;
};
// A search is running.
struct SearchLoading {
    bool operator==(const SearchLoading&) const = default;
};
// The hits of `query`, the query as the user typed it.
struct SearchLoaded {
    QList<SearchItem> results;
    QString query;
    bool operator==(const SearchLoaded&) const = default;
};
struct SearchError {
    QString message;
    bool operator==(const SearchError&) const = default;
};

// The project search's state.
class SearchState : public VariantState<SearchInitial, SearchLoading, SearchLoaded, SearchError> {
public:
    using VariantState::VariantState;

    // The hits of a loaded state; empty in any other.
    QList<SearchItem> searchResults() const;

    QString toString() const;
};

} // namespace tovrin
