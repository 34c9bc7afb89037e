/*
 * Writes a photos state as one line of text by visiting the variant that holds it, with one lambda
 * for each alternative. A loaded state joins the texts of its media items, and an error state
 * carries its message.
 */
#include "features/node_info/presentation/state/media_data_state.h"

#include "core/util/overloaded.h"

#include <QStringList>

namespace tovrin {

QString MediaDataState::toString() const {
    return std::visit(Overloaded{
                          [](const MediaDataInitial&) { return QStringLiteral("MediaDataInitial()"); },
                          [](const MediaDataLoading&) { return QStringLiteral("MediaDataLoading()"); },
                          [](const MediaDataLoaded& loaded) {
                              QStringList items;
                              for (const MediaData& entity : loaded.dataList) {
                                  items << entity.toString();
                              }
                              // Two items whose texts are a and b give "MediaDataLoaded(dataList:
                              // [a, b])"; an empty list gives "MediaDataLoaded(dataList: [])".
                              return QStringLiteral("MediaDataLoaded(dataList: [") + items.join(QStringLiteral(", ")) +
                                     QStringLiteral("])");
                          },
                          [](const MediaDataError& error) {
                              return QStringLiteral("MediaDataError(message: ") + error.message + QLatin1Char(')');
                          },
                      },
                      value());
}

} // namespace tovrin
