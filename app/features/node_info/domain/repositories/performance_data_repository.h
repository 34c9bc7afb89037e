#pragma once

#include "core/error/handling/failures.h"
#include "features/node_info/domain/entities/performance_parameter.h"
#include "features/node_info/domain/entities/performance_value.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// A node's performance parameters and their dated values. Every operation gives a failure or its value;
// none throws. Creates answer the new row's row id, the others the number of rows changed.
class PerformanceDataRepository {
public:
    virtual ~PerformanceDataRepository() = default;

    virtual QCoro::Task<FailureOr<QList<PerformanceParameter>>> getParametersByNodeId(QString nodeId) = 0;
    virtual QCoro::Task<FailureOr<qint64>> createParameter(PerformanceParameter parameter) = 0;
    virtual QCoro::Task<FailureOr<int>> updateParameter(PerformanceParameter parameter) = 0;
    // The parameter's values go with it.
    virtual QCoro::Task<FailureOr<int>> deleteParameter(QString parameterId) = 0;
    // Newest first.
    virtual QCoro::Task<FailureOr<QList<PerformanceValue>>> getValuesByParameterId(QString parameterId) = 0;
    // Newest first, at most `limit`.
    virtual QCoro::Task<FailureOr<QList<PerformanceValue>>> getLatestValues(QString parameterId, int limit) = 0;
    virtual QCoro::Task<FailureOr<qint64>> createValue(PerformanceValue value) = 0;
    virtual QCoro::Task<FailureOr<int>> deleteValue(QString valueId) = 0;
};

} // namespace tovrin
