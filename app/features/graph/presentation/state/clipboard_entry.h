#pragma once

#include "core/domain/entities/node_type.h"
#include "features/graph/presentation/state/clipboard_operation.h"

#include <QString>

namespace tovrin {

// The one node the clipboard holds, as it was when it was cut or copied. Compared by its fields.
struct ClipboardEntry {
    QString nodeId;
    // The node's name at the time of the cut or copy.
    QString nodeName;
    NodeType nodeType = NodeType::none;
    QString projectId;
    // The node's parent at the time of the cut or copy, as the caller gave it (empty for a node
    // without parent).
    QString parentId;
    ClipboardOperation operation = ClipboardOperation::copy;
    // Whether the paste takes the whole subtree; always true for a cut.
    bool includeChildren = false;

    bool operator==(const ClipboardEntry&) const = default;

    // For test output and debugging.
    QString toString() const;
};

} // namespace tovrin
