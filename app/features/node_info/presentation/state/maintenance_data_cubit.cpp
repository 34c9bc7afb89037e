/*
 * Connects the generic load-and-duplicate cubit to maintenance data. The two use cases are wrapped
 * in functions and given to the base class, which takes over loading and copying; what remains
 * here is building the loading, error and loaded states and logging the duplication.
 */
#include "features/node_info/presentation/state/maintenance_data_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/node_info/domain/usecases/duplicate_maintenance_data.h"
#include "features/node_info/domain/usecases/load_maintenance_data.h"

namespace tovrin {

// Each use case is moved into the lambda that calls it, so the lambdas own them and the class
// needs no fields for them.
MaintenanceDataCubit::MaintenanceDataCubit(std::shared_ptr<LoadMaintenanceData> loadMaintenanceData,
                                           std::shared_ptr<DuplicateMaintenanceData> duplicateMaintenanceData,
                                           QObject* parent)
    : ExpandableEntityCubit(
          [useCase = std::move(loadMaintenanceData)](const QString& nodeId) {
              return useCase->call(LoadMaintenanceDataParams{nodeId});
          },
          [useCase = std::move(duplicateMaintenanceData)](const MaintenanceData& source, const QString& toNodeId) {
              return useCase->call(DuplicateMaintenanceDataParams{source, toNodeId});
          },
          QStringLiteral("MaintenanceDataCubit"), MaintenanceDataInitial{}, parent) {}

// The log entry is written before the copying starts, so it records the request and not its
// outcome. It must also come before the return, which moves both ids away. This is no coroutine
// itself: it hands the base class's task straight to the caller.
QCoro::Task<FailureOr<Unit>> MaintenanceDataCubit::duplicateAllData(QString fromNodeId, QString toNodeId) {
    AppLogger::userAction()->i(QStringLiteral("All maintenance data duplicated between nodes"),
                               Json{{"action", "duplicate"},
                                    {"entity", "maintenanceData"},
                                    {"details", Json{{"fromNodeId", fromNodeId}, {"toNodeId", toNodeId}}}},
                               QStringLiteral("MaintenanceDataCubit"));
    return ExpandableEntityCubit::duplicateAllData(std::move(fromNodeId), std::move(toNodeId));
}

MaintenanceDataState MaintenanceDataCubit::buildLoadingState() const {
    return MaintenanceDataLoading{};
}

MaintenanceDataState MaintenanceDataCubit::buildErrorState(const QString& message) const {
    return MaintenanceDataError{message};
}

// Nothing is awaited here; it is a coroutine only because the base class expects a task, which
// lets other cubits look things up while building their loaded state.
QCoro::Task<MaintenanceDataState> MaintenanceDataCubit::buildLoadedState(QList<MaintenanceData> dataList) {
    co_return MaintenanceDataLoaded{std::move(dataList)};
}

} // namespace tovrin
