/*
 * Declares the unbounded counterpart of LoadLatestPerformanceValues, over the same repository
 * type.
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

struct LoadPerformanceValuesParams {
    QString parameterId;
};

// All values of a performance parameter, newest first.
class LoadPerformanceValues final : public Usecase<QList<PerformanceValue>, LoadPerformanceValuesParams> {
public:
    explicit LoadPerformanceValues(std::shared_ptr<PerformanceDataRepository> repository);

    // The list grows with the number of stored values; where a few recent ones are enough, the
    // limited use case keeps the answer small.
    QCoro::Task<FailureOr<QList<PerformanceValue>>> call(LoadPerformanceValuesParams params) override;

private:
    std::shared_ptr<PerformanceDataRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
