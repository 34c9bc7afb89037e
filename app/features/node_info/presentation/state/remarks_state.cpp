/*
 * Renders a remarks state as one line of text by visiting the alternative it holds.
 */
#include "features/node_info/presentation/state/remarks_state.h"

#include "core/util/overloaded.h"

#include <QStringList>

namespace tovrin {

QString RemarksState::toString() const {
    // There is one lambda per alternative and no generic fallback, so an alternative added to the
    // state without a lambda here does not compile.
    return std::visit(Overloaded{
                          [](const RemarksInitial&) { return QStringLiteral("RemarksInitial()"); },
                          [](const RemarksLoading&) { return QStringLiteral("RemarksLoading()"); },
                          [](const RemarksLoaded& loaded) {
                              // Two remarks that print as a and b give "RemarksLoaded(dataList:
                              // [a, b])"; an empty list gives "RemarksLoaded(dataList: [])".
                              QStringList items;
                              for (const Remark& entity : loaded.dataList) {
                                  items << entity.toString();
                              }
                              return QStringLiteral("RemarksLoaded(dataList: [") + items.join(QStringLiteral(", ")) +
                                     QStringLiteral("])");
                          },
                          [](const RemarksError& error) {
                              return QStringLiteral("RemarksError(message: ") + error.message + QLatin1Char(')');
                          },
                      },
                      value());
}

} // namespace tovrin
