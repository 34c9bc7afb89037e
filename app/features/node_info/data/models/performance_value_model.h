#pragma once

#include "core/infrastructure/database/tables.h"
#include "features/node_info/domain/entities/performance_value.h"

namespace tovrin {

// A performance reading in its storage form, a row of `performance_values`.
class PerformanceValueModel : public PerformanceValue {
public:
    using PerformanceValue::PerformanceValue;
    explicit PerformanceValueModel(const PerformanceValue& entity) : PerformanceValue(entity) {}

    static PerformanceValueModel fromEntity(const PerformanceValue& entity) { return PerformanceValueModel(entity); }
    static PerformanceValueModel fromRow(const db::PerformanceValue& row);
    PerformanceValue toEntity() const { return *this; }
    // Every column of the row, for an insert or for an update that rewrites the whole row.
    db::PerformanceValuesCompanion toCompanion() const;

    bool operator==(const PerformanceValueModel&) const = default;
};

} // namespace tovrin
