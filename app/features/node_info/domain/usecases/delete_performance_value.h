#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/repositories/performance_data_repository.h"

#include <QString>

#include <memory>

namespace tovrin {

struct DeletePerformanceValueParams {
    QString id;
};

// Deletes one value of a performance parameter. Answers the number of rows deleted.
class DeletePerformanceValue final : public Usecase<int, DeletePerformanceValueParams> {
public:
    explicit DeletePerformanceValue(std::shared_ptr<PerformanceDataRepository> repository);

    QCoro::Task<FailureOr<int>> call(DeletePerformanceValueParams params) override;

private:
    std::shared_ptr<PerformanceDataRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
