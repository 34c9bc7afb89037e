/*
 * Declares a bounded read of a parameter's values, for callers that don't need the whole series.
 */
#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/performance_value.h"
#include "features/node_info/domain/repositories/performance_data_repository.h"

#include <QList>
#include <QString>

#include <memory>

namespace tovrin {

struct LoadLatestPerformanceValuesParams {
    QString parameterId;
    // A caller that leaves this out passes 0, which under the at-most rule leaves no room for a
    // value, so set it.
    int limit = 0;
};

// The newest values of a performance parameter, at most `limit` of them, newest first.
class LoadLatestPerformanceValues final : public Usecase<QList<PerformanceValue>, LoadLatestPerformanceValuesParams> {
public:
    explicit LoadLatestPerformanceValues(std::shared_ptr<PerformanceDataRepository> repository);

    // The cut is made by the repository, not by call.
    QCoro::Task<FailureOr<QList<PerformanceValue>>> call(LoadLatestPerformanceValuesParams params) override;

private:
    std::shared_ptr<PerformanceDataRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
