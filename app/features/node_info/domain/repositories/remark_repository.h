#pragma once

#include "core/error/handling/failures.h"
#include "features/node_info/domain/entities/remark.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// A node's remarks. Every operation gives a failure or its value; none throws.
class RemarkRepository {
public:
    virtual ~RemarkRepository() = default;

    virtual QCoro::Task<FailureOr<QList<Remark>>> getRemarksByNodeId(QString nodeId) = 0;
    // Answers the new row's row id.
    virtual QCoro::Task<FailureOr<qint64>> createRemark(Remark remark) = 0;
};

} // namespace tovrin
