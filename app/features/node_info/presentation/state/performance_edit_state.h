#pragma once

#include "core/presentation/state/variant_state.h"

#include <QString>

#include <optional>

namespace tovrin {

struct PerformanceEditIdle {
    bool operator==(const PerformanceEditIdle&) const = default;
};
struct PerformanceEditAddingParameter {
    bool operator==(const PerformanceEditAddingParameter&) const = default;
};
// A new name for the parameter is being typed.
struct PerformanceEditEditingName {
    QString parameterId;
    bool operator==(const PerformanceEditEditingName&) const = default;
};
// A new value for the parameter is being typed.
struct PerformanceEditEditingValue {
    QString parameterId;
    bool operator==(const PerformanceEditEditingValue&) const = default;
};

// Which inline input of the performance tab is open: none, the new parameter's name, a parameter's new
// name, or a new value of a parameter.
class PerformanceEditState : public VariantState<PerformanceEditIdle, PerformanceEditAddingParameter,
                                                 PerformanceEditEditingName, PerformanceEditEditingValue> {
public:
    using VariantState::VariantState;

    // The parameter being renamed or given a value; none otherwise.
    std::optional<QString> parameterId() const;
    QString toString() const;
};

} // namespace tovrin
