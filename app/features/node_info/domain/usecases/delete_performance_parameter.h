#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/repositories/performance_data_repository.h"

#include <QString>

#include <memory>

namespace tovrin {

struct DeletePerformanceParameterParams {
    QString id;
};

// Deletes a performance parameter with its values. Answers the number of parameters deleted.
class DeletePerformanceParameter final : public Usecase<int, DeletePerformanceParameterParams> {
public:
    explicit DeletePerformanceParameter(std::shared_ptr<PerformanceDataRepository> repository);

    QCoro::Task<FailureOr<int>> call(DeletePerformanceParameterParams params) override;

private:
    std::shared_ptr<PerformanceDataRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
