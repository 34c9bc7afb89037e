/*
 * Declares the maintenance data cubit, which offers loading and duplicating but no create, edit or
 * delete calls of its own. It adds no fields: the use cases go to the base class on construction.
 */
#pragma once

#include "features/node_info/domain/entities/maintenance_data.h"
#include "features/node_info/presentation/state/expandable_entity_cubit.h"
#include "features/node_info/presentation/state/maintenance_data_state.h"

#include <memory>

namespace tovrin {

// Forward declarations are enough, since the header only names these types inside shared pointers.
class DuplicateMaintenanceData;
class LoadMaintenanceData;

// One node's maintenance data: loads it and copies it to a duplicated node.
class MaintenanceDataCubit final : public ExpandableEntityCubit<MaintenanceData, MaintenanceDataState> {
    Q_OBJECT
public:
    MaintenanceDataCubit(std::shared_ptr<LoadMaintenanceData> loadMaintenanceData,
                         std::shared_ptr<DuplicateMaintenanceData> duplicateMaintenanceData, QObject* parent = nullptr);

    QCoro::Task<FailureOr<Unit>> duplicateAllData(QString fromNodeId, QString toNodeId) override;

protected:
    // These three give the base class the concrete states for its loading, failed and loaded
    // stages.
    MaintenanceDataState buildLoadingState() const override;
    MaintenanceDataState buildErrorState(const QString& message) const override;
    QCoro::Task<MaintenanceDataState> buildLoadedState(QList<MaintenanceData> dataList) override;
};

} // namespace tovrin
