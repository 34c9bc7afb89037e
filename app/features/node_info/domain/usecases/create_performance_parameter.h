/*
 * Declares the use case that adds a performance parameter to a node, together with its input; id
 * and times are not part of that input, since the use case draws them itself.
 */
#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/performance_parameter.h"
#include "features/node_info/domain/repositories/performance_data_repository.h"

#include <QString>

#include <memory>

namespace tovrin {

struct CreatePerformanceParameterParams {
    QString userId;
    QString nodeId;
    QString name;
    // Stored as given, 0 when left out; it is not compared with the orders of the node's other
    // parameters.
    qint64 sortOrder = 0;
};

// A new performance parameter, created and updated at one reading of the clock. Answers the stored
// parameter.
class CreatePerformanceParameter final : public Usecase<PerformanceParameter, CreatePerformanceParameterParams> {
public:
    CreatePerformanceParameter(std::shared_ptr<PerformanceDataRepository> repository,
                               std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock);

    // Each call draws a new id, so calling twice with equal params asks the repository for two
    // separate parameters.
    QCoro::Task<FailureOr<PerformanceParameter>> call(CreatePerformanceParameterParams params) override;

private:
    std::shared_ptr<PerformanceDataRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
