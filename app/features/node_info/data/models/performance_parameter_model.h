#pragma once

#include "core/infrastructure/database/tables.h"
#include "features/node_info/domain/entities/performance_parameter.h"

namespace tovrin {

// A performance parameter in its storage form, a row of `performance_parameters`.
class PerformanceParameterModel : public PerformanceParameter {
public:
    using PerformanceParameter::PerformanceParameter;
    explicit PerformanceParameterModel(const PerformanceParameter& entity) : PerformanceParameter(entity) {}

    static PerformanceParameterModel fromEntity(const PerformanceParameter& entity) {
        return PerformanceParameterModel(entity);
    }
    static PerformanceParameterModel fromRow(const db::PerformanceParameter& row);
    PerformanceParameter toEntity() const { return *this; }
    // Every column of the row, for an insert or for an update that rewrites the whole row.
    db::PerformanceParametersCompanion toCompanion() const;

    bool operator==(const PerformanceParameterModel&) const = default;
};

} // namespace tovrin
