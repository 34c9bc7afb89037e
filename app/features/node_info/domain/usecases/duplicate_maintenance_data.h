#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/maintenance_data.h"
#include "features/node_info/domain/repositories/maintenance_data_repository.h"

#include <QString>

#include <memory>

namespace tovrin {

struct DuplicateMaintenanceDataParams {
    MaintenanceData source;
    QString toNodeId;
};

// A copy of a maintenance entry on another node, with a new id and new times; the creator, key and
// value stay the source's. Stored as a new row. Answers the copy.
class DuplicateMaintenanceData final : public Usecase<MaintenanceData, DuplicateMaintenanceDataParams> {
public:
    DuplicateMaintenanceData(std::shared_ptr<MaintenanceDataRepository> repository,
                             std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<MaintenanceData>> call(DuplicateMaintenanceDataParams params) override;

private:
    std::shared_ptr<MaintenanceDataRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
