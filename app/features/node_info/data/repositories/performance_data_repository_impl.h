/*
 * Puts the coroutine interface for a node's performance parameters and their readings on top of
 * two operation objects. Parameters are looked up by node and readings by parameter, so a caller
 * goes from node id to parameter id to readings.
 */
#pragma once

#include "features/node_info/data/operations/node_info_performance_query_operations.h"
#include "features/node_info/data/operations/node_info_performance_write_operations.h"
#include "features/node_info/domain/repositories/performance_data_repository.h"

#include <memory>

namespace tovrin {

// Performance parameters and values: reads through the query operations, writes through the write
// operations. Every call goes through RepositoryRequestHandler, so an error becomes the failure
// "Unexpected error occurred".
class PerformanceDataRepositoryImpl final : public PerformanceDataRepository {
public:
    // Both operation objects are held by shared pointer, so they live at least as long as this
    // repository.
    PerformanceDataRepositoryImpl(std::shared_ptr<NodeInfoPerformanceQueryOperations> queryOps,
                                  std::shared_ptr<NodeInfoPerformanceWriteOperations> writeOps);

    // Here and below the arguments come by value, so a coroutine that suspends keeps its own copy
    // and not a reference to a caller's temporary.
    QCoro::Task<FailureOr<QList<PerformanceParameter>>> getParametersByNodeId(QString nodeId) override;
    QCoro::Task<FailureOr<qint64>> createParameter(PerformanceParameter parameter) override;
    QCoro::Task<FailureOr<int>> updateParameter(PerformanceParameter parameter) override;
    QCoro::Task<FailureOr<int>> deleteParameter(QString parameterId) override;
    QCoro::Task<FailureOr<QList<PerformanceValue>>> getValuesByParameterId(QString parameterId) override;
    QCoro::Task<FailureOr<QList<PerformanceValue>>> getLatestValues(QString parameterId, int limit) override;
    QCoro::Task<FailureOr<qint64>> createValue(PerformanceValue value) override;
    QCoro::Task<FailureOr<int>> deleteValue(QString valueId) override;

private:
    std::shared_ptr<NodeInfoPerformanceQueryOperations> m_queryOps;
    std::shared_ptr<NodeInfoPerformanceWriteOperations> m_writeOps;
};

} // namespace tovrin
