#pragma once

#include "core/infrastructure/database/tables.h"
#include "features/node_info/domain/entities/maintenance_data.h"

namespace tovrin {

// A maintenance entry in its storage form, a row of `maintenance_datas`.
class MaintenanceDataModel : public MaintenanceData {
public:
    using MaintenanceData::MaintenanceData;
    explicit MaintenanceDataModel(const MaintenanceData& entity) : MaintenanceData(entity) {}

    static MaintenanceDataModel fromEntity(const MaintenanceData& entity) { return MaintenanceDataModel(entity); }
    static MaintenanceDataModel fromRow(const db::MaintenanceData& row);
    MaintenanceData toEntity() const { return *this; }
    // Every column of the row, for an insert or for an update that rewrites the whole row.
    db::MaintenanceDatasCompanion toCompanion() const;

    bool operator==(const MaintenanceDataModel&) const = default;
};

} // namespace tovrin
