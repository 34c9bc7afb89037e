#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// One kind of node details (general data, remarks, maintenance data, media data, performance data) as
// the node operations need it: copied to a duplicated node, and closed with the project screen.
class NodeDetailsHolder {
public:
    virtual ~NodeDetailsHolder() = default;

    // Copies this kind of details of one node to another, each copy stored and recorded as an insert; a
    // kind that a single-node duplicate does not take (media data) does nothing. Reports its own
    // failures and does not throw.
    virtual QCoro::Task<void> duplicateAllData(QString fromNodeId, QString toNodeId) = 0;
    virtual void close() = 0;
};

} // namespace tovrin
