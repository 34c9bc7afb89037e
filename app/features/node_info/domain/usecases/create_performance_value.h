/*
 * Declares the use case that records a reading of a performance parameter, together with its
 * input; the id and the date come from the use case, not from the caller.
 */
#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/performance_value.h"
#include "features/node_info/domain/repositories/performance_data_repository.h"

#include <QString>

#include <memory>

namespace tovrin {

struct CreatePerformanceValueParams {
    QString parameterId;
    QString userId;
    // Taken from the caller as it is, neither looked up through the parameter nor compared with
    // it.
    QString nodeId;
    // Text, handed on without parsing or a range check, so its form is up to the caller.
    QString value;
};

// A new reading of a performance parameter, without description, dated now. Answers the stored value.
class CreatePerformanceValue final : public Usecase<PerformanceValue, CreatePerformanceValueParams> {
public:
    CreatePerformanceValue(std::shared_ptr<PerformanceDataRepository> repository,
                           std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<PerformanceValue>> call(CreatePerformanceValueParams params) override;

private:
    std::shared_ptr<PerformanceDataRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
