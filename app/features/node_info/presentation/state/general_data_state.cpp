/*
 * Turns a nameplate state into one line of text by visiting whichever of its four alternatives it
 * holds. Each alternative has its own lambda and there is no catch-all, so an alternative added to
 * the state without a lambda here fails to compile.
 */
#include "features/node_info/presentation/state/general_data_state.h"

#include "core/util/overloaded.h"

#include <QStringList>

namespace tovrin {

QString GeneralDataState::toString() const {
    return std::visit(Overloaded{
                          [](const GeneralDataInitial&) { return QStringLiteral("GeneralDataInitial()"); },
                          [](const GeneralDataLoading&) { return QStringLiteral("GeneralDataLoading()"); },
                          [](const GeneralDataLoaded& loaded) {
                              QStringList items;
                              for (const GeneralData& entity : loaded.dataList) {
                                  items << entity.toString();
                              }
                              // An absent creator name or creation time prints as the bare word
                              // null. A loaded state with no rows, no name and no time reads
                              // "GeneralDataLoaded(dataList: [], creatorName: null, createdAt:
                              // null)".
                              return QStringLiteral("GeneralDataLoaded(dataList: [") +
                                     items.join(QStringLiteral(", ")) + QStringLiteral("], creatorName: ") +
                                     loaded.creatorName.value_or(QStringLiteral("null")) +
                                     QStringLiteral(", createdAt: ") +
                                     (loaded.createdAt ? loaded.createdAt->toIso8601String() : QStringLiteral("null")) +
                                     QLatin1Char(')');
                          },
                          [](const GeneralDataError& error) {
                              return QStringLiteral("GeneralDataError(message: ") + error.message + QLatin1Char(')');
                          },
                      },
                      value());
}

} // namespace tovrin
