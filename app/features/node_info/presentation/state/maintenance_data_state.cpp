/*
 * Turns a maintenance data state into one line of text, with one lambda for each alternative it
 * can hold. A new alternative needs its own lambda here, or the visit does not compile.
 */
#include "features/node_info/presentation/state/maintenance_data_state.h"

#include "core/util/overloaded.h"

#include <QStringList>

namespace tovrin {

QString MaintenanceDataState::toString() const {
    return std::visit(Overloaded{
                          [](const MaintenanceDataInitial&) { return QStringLiteral("MaintenanceDataInitial()"); },
                          [](const MaintenanceDataLoading&) { return QStringLiteral("MaintenanceDataLoading()"); },
                          [](const MaintenanceDataLoaded& loaded) {
                              QStringList items;
                              for (const MaintenanceData& entity : loaded.dataList) {
                                  items << entity.toString();
                              }
                              // The rows are joined only after all are collected, so there is no
                              // trailing comma: two rows give "[a, b]" and an empty list gives
                              // "[]".
                              return QStringLiteral("MaintenanceDataLoaded(dataList: [") +
                                     items.join(QStringLiteral(", ")) + QStringLiteral("])");
                          },
                          [](const MaintenanceDataError& error) {
                              return QStringLiteral("MaintenanceDataError(message: ") + error.message +
                                     QLatin1Char(')');
                          },
                      },
                      value());
}

} // namespace tovrin
