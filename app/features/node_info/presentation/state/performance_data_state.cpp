/*
 * Copies the loaded state with selected fields replaced, and turns each kind of state into text.
 * The copy leaves its source untouched and always carries the parameters over. The text comes from
 * a visit over the variant, with one handler for each alternative, so an alternative added without
 * a handler does not compile.
 */
#include "features/node_info/presentation/state/performance_data_state.h"

#include "core/util/overloaded.h"

#include <QStringList>

namespace tovrin {

// An unset field of the changes keeps the current value, while a set but empty one replaces it.
// Passing an empty latestValues therefore clears the three newest values and leaves selectedIndex
// and allLatestValues as they were.
PerformanceDataLoaded PerformanceDataLoaded::copyWith(const Changes& changes) const {
    return PerformanceDataLoaded{parameters, changes.selectedIndex.value_or(selectedIndex),
                                 changes.latestValues.value_or(latestValues),
                                 changes.allLatestValues.value_or(allLatestValues)};
}

QString PerformanceDataState::toString() const {
    return std::visit(
        Overloaded{
            [](const PerformanceDataInitial&) { return QStringLiteral("PerformanceDataInitial()"); },
            [](const PerformanceDataLoading&) { return QStringLiteral("PerformanceDataLoading()"); },
            [](const PerformanceDataLoaded& loaded) {
                QStringList parameters;
                for (const PerformanceParameter& parameter : loaded.parameters) {
                    parameters << parameter.toString();
                }
                QStringList values;
                for (const PerformanceValue& value : loaded.latestValues) {
                    values << value.toString();
                }
                QStringList latest;
                // QMap iterates in ascending key order, so equal maps give the same text whatever
                // order they were filled in.
                for (auto it = loaded.allLatestValues.cbegin(); it != loaded.allLatestValues.cend(); ++it) {
                    latest << it.key() + QStringLiteral(": ") + it.value();
                }
                return QStringLiteral("PerformanceDataLoaded(parameters: [") + parameters.join(QStringLiteral(", ")) +
                       QStringLiteral("], selectedIndex: ") + QString::number(loaded.selectedIndex) +
                       QStringLiteral(", latestValues: [") + values.join(QStringLiteral(", ")) +
                       QStringLiteral("], allLatestValues: {") + latest.join(QStringLiteral(", ")) +
                       QStringLiteral("})");
            },
            [](const PerformanceDataError& error) {
                return QStringLiteral("PerformanceDataError(message: ") + error.message + QLatin1Char(')');
            },
        },
        value());
}

} // namespace tovrin
