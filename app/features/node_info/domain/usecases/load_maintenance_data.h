/*
 * Declares the read of a node's maintenance data, with the node id as its sole input.
 */
#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/maintenance_data.h"
#include "features/node_info/domain/repositories/maintenance_data_repository.h"

#include <QList>
#include <QString>

#include <memory>

namespace tovrin {

struct LoadMaintenanceDataParams {
    QString nodeId;
};

// A node's maintenance data, in the database's own order.
class LoadMaintenanceData final : public Usecase<QList<MaintenanceData>, LoadMaintenanceDataParams> {
public:
    explicit LoadMaintenanceData(std::shared_ptr<MaintenanceDataRepository> repository);

    // Callers that need a fixed order have to sort the list themselves, since call passes it on as
    // it comes.
    QCoro::Task<FailureOr<QList<MaintenanceData>>> call(LoadMaintenanceDataParams params) override;

private:
    std::shared_ptr<MaintenanceDataRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
