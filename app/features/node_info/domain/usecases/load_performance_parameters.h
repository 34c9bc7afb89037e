/*
 * Declares the first of two reads: parameters are found by node here, and their values by
 * parameter id in other use cases.
 */
#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/performance_parameter.h"
#include "features/node_info/domain/repositories/performance_data_repository.h"

#include <QList>
#include <QString>

#include <memory>

namespace tovrin {

struct LoadPerformanceParametersParams {
    QString nodeId;
};

// A node's performance parameters, by sort order.
class LoadPerformanceParameters final : public Usecase<QList<PerformanceParameter>, LoadPerformanceParametersParams> {
public:
    explicit LoadPerformanceParameters(std::shared_ptr<PerformanceDataRepository> repository);

    // An empty list and a failure are different answers in FailureOr, so check for failure before
    // reading the list.
    QCoro::Task<FailureOr<QList<PerformanceParameter>>> call(LoadPerformanceParametersParams params) override;

private:
    std::shared_ptr<PerformanceDataRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
