/*
 * Reads the search state variant for its consumers: the hits as a plain list and the whole state
 * as text. Both work on the alternative currently held and change nothing.
 */
#include "features/graph/presentation/state/search_state.h"

#include "core/util/overloaded.h"

#include <QStringList>

namespace tovrin {

QList<SearchItem> SearchState::searchResults() const {
    // The pointer is null when another alternative is held, which gives the empty list; a loaded
    // search without hits gives the same, so the list alone can't tell the two apart.
    const SearchLoaded* loaded = as<SearchLoaded>();
    return loaded ? loaded->results : QList<SearchItem>();
}

QString SearchState::toString() const {
    // There is no catch-all branch, so a new alternative needs its own lambda here.
    return std::visit(Overloaded{
                          [](const SearchInitial&) { return QStringLiteral("SearchInitial()"); },
                          [](const SearchLoading&) { return QStringLiteral("SearchLoading()"); },
                          [](const SearchLoaded& loaded) {
                              QStringList items;
                              for (const SearchItem& item : loaded.results) {
                                  items << item.toString();
                              }
                              return QStringLiteral("SearchLoaded(results: [") + items.join(QStringLiteral(", ")) +
                                     QStringLiteral("], query: ") + loaded.query + QLatin1Char(')');
                          },
                          [](const SearchError& error) {
                              return QStringLiteral("SearchError(message: ") + error.message + QLatin1Char(')');
                          },
                      },
                      value());
}

} // namespace tovrin
