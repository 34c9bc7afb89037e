/*
 * Reads the parameter id out of whichever editing state is active, and turns each kind of state
 * into text for output. Both work on the variant's current alternative.
 */
#include "features/node_info/presentation/state/performance_edit_state.h"

#include "core/util/overloaded.h"

namespace tovrin {

// The two editing states are separate types that each hold their own id, so both are tried in
// turn. At most one can match, because the variant holds one alternative at a time.
std::optional<QString> PerformanceEditState::parameterId() const {
    if (const auto* name = as<PerformanceEditEditingName>()) {
        return name->parameterId;
    }
    if (const auto* value = as<PerformanceEditEditingValue>()) {
        return value->parameterId;
    }
    return std::nullopt;
}

QString PerformanceEditState::toString() const {
    return std::visit(
        Overloaded{
            [](const PerformanceEditIdle&) { return QStringLiteral("PerformanceEditIdle()"); },
            [](const PerformanceEditAddingParameter&) { return QStringLiteral("PerformanceEditAddingParameter()"); },
            [](const PerformanceEditEditingName& editing) {
                return QStringLiteral("PerformanceEditEditingName(") + editing.parameterId + QLatin1Char(')');
            },
            [](const PerformanceEditEditingValue& editing) {
                return QStringLiteral("PerformanceEditEditingValue(") + editing.parameterId + QLatin1Char(')');
            },
        },
        value());
}

} // namespace tovrin
