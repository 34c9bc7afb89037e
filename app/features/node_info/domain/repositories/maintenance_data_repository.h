#pragma once

#include "core/error/handling/failures.h"
#include "features/node_info/domain/entities/maintenance_data.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// A node's maintenance data. Every operation gives a failure or its value; none throws.
class MaintenanceDataRepository {
public:
    virtual ~MaintenanceDataRepository() = default;

    virtual QCoro::Task<FailureOr<QList<MaintenanceData>>> getMaintenanceDataByNodeId(QString nodeId) = 0;
    // Answers the new row's row id.
    virtual QCoro::Task<FailureOr<qint64>> createMaintenanceData(MaintenanceData maintenanceData) = 0;
};

} // namespace tovrin
