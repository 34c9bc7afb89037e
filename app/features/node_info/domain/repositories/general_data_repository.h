#pragma once

#include "core/error/handling/failures.h"
#include "features/node_info/domain/entities/general_data.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// A node's nameplate parameters. Every operation gives a failure or its value; none throws. Creates
// answer the new row's row id, updates and deletes the number of rows changed.
class GeneralDataRepository {
public:
    virtual ~GeneralDataRepository() = default;

    virtual QCoro::Task<FailureOr<QList<GeneralData>>> getGeneralDataListByNodeId(QString nodeId) = 0;
    virtual QCoro::Task<FailureOr<qint64>> createGeneralData(GeneralData generalData) = 0;
    virtual QCoro::Task<FailureOr<int>> updateGeneralData(GeneralData generalData) = 0;
    virtual QCoro::Task<FailureOr<int>> deleteGeneralData(QString id) = 0;
};

} // namespace tovrin
