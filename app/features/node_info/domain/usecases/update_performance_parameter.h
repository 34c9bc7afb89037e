/*
 * Declares the update of a performance parameter; the caller passes the full new state and only
 * the time is filled in.
 */
#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/performance_parameter.h"
#include "features/node_info/domain/repositories/performance_data_repository.h"

#include <memory>

namespace tovrin {

struct UpdatePerformanceParameterParams {
    // The complete row, not a partial change; its updatedAt is overwritten.
    PerformanceParameter parameter;
};

// Stores the parameter as given, stamped with a new update time. Answers the stored parameter.
class UpdatePerformanceParameter final : public Usecase<PerformanceParameter, UpdatePerformanceParameterParams> {
public:
    UpdatePerformanceParameter(std::shared_ptr<PerformanceDataRepository> repository, std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<PerformanceParameter>> call(UpdatePerformanceParameterParams params) override;

private:
    std::shared_ptr<PerformanceDataRepository> m_repository;
    // Source of the update stamp; must not be null, as call reads it unchecked.
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
