#include "features/node_info/presentation/state/performance_data_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "features/node_info/domain/usecases/create_performance_parameter.h"
#include "features/node_info/domain/usecases/create_performance_value.h"
#include "features/node_info/domain/usecases/delete_performance_parameter.h"
#include "features/node_info/domain/usecases/load_latest_performance_values.h"
#include "features/node_info/domain/usecases/load_performance_parameters.h"
#include "features/node_info/domain/usecases/update_performance_parameter.h"

namespace tovrin {

PerformanceDataCubit::PerformanceDataCubit(std::shared_ptr<LoadPerformanceParameters> loadPerformanceParameters,
                                           std::shared_ptr<CreatePerformanceParameter> createPerformanceParameter,
                                           std::shared_ptr<UpdatePerformanceParameter> updatePerformanceParameter,
                                           std::shared_ptr<DeletePerformanceParameter> deletePerformanceParameter,
                                           std::shared_ptr<LoadLatestPerformanceValues> loadLatestPerformanceValues,
                                           std::shared_ptr<CreatePerformanceValue> createPerformanceValue,
                                           QObject* parent)
    : BaseCubitImpl<PerformanceDataState>(PerformanceDataInitial{}, parent),
      m_loadPerformanceParameters(std::move(loadPerformanceParameters)),
      m_createPerformanceParameter(std::move(createPerformanceParameter)),
      m_updatePerformanceParameter(std::move(updatePerformanceParameter)),
      m_deletePerformanceParameter(std::move(deletePerformanceParameter)),
      m_loadLatestPerformanceValues(std::move(loadLatestPerformanceValues)),
      m_createPerformanceValue(std::move(createPerformanceValue)),
      m_log(AppLogger::tag(QStringLiteral("PerformanceDataCubit"))) {}

// Everything used after the first wait is held in locals: the holder may be closed and dropped while
// the copy runs.
QCoro::Task<FailureOr<Unit>> PerformanceDataCubit::duplicateAllData(QString fromNodeId, QString toNodeId) {
    const std::shared_ptr<TaggedLogger> log = m_log;
    const std::shared_ptr<LoadPerformanceParameters> load = m_loadPerformanceParameters;
    const std::shared_ptr<CreatePerformanceParameter> create = m_createPerformanceParameter;
    log->d(QStringLiteral("duplicateAllData: from=") + fromNodeId + QStringLiteral(", to=") + toNodeId);
    auto loading = load->call(LoadPerformanceParametersParams{fromNodeId});
    const FailureOr<QList<PerformanceParameter>> source = co_await std::move(loading);
    if (source.isLeft()) {
        log->e(QStringLiteral("duplicateAllData failed to load: ") + source.left().errorMessage());
        co_return Left(source.left());
    }
    std::optional<Failure> firstFailure;
    for (const PerformanceParameter& parameter : source.right()) {
        auto creating = create->call(
            CreatePerformanceParameterParams{parameter.userId(), toNodeId, parameter.name(), parameter.sortOrder()});
        const FailureOr<PerformanceParameter> created = co_await std::move(creating);
        if (created.isLeft()) {
            log->e(QStringLiteral("duplicateAllData failed to copy ") + parameter.id() + QStringLiteral(": ") +
                   created.left().errorMessage());
            if (!firstFailure) {
                firstFailure = created.left();
            }
        }
    }
    log->i(QStringLiteral("Duplicated ") + QString::number(source.right().size()) + QStringLiteral(" parameters to ") +
           toNodeId);
    if (firstFailure) {
        co_return Left(*firstFailure);
    }
    co_return Right(Unit{});
}

} // namespace tovrin
