#pragma once

#include "core/error/handling/failures.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// One kind of node details (general data, remarks, maintenance data, media data, performance data) as
// the node operations need it: copied to a duplicated node, and closed with the project screen.
class NodeDetailsHolder {
public:
    virtual ~NodeDetailsHolder() = default;

    // Copies this kind of details of one node to another, one row after another, each copy stored and
    // recorded as an insert. A row that fails to copy does not stop the others: the first failure (of
    // the load or of a copy) is logged and handed back once every row was tried. Does not throw.
    virtual QCoro::Task<FailureOr<Unit>> duplicateAllData(QString fromNodeId, QString toNodeId) = 0;
    virtual void close() = 0;
};

} // namespace tovrin
