/*
 * Writes a clipboard entry as one line of text, with the fields in the order the struct declares
 * them and both enums spelled through their name functions; an empty id leaves nothing after its
 * label.
 */
#include "features/graph/presentation/state/clipboard_entry.h"

namespace tovrin {

QString ClipboardEntry::toString() const {
    return QStringLiteral("ClipboardEntry(nodeId: ") + nodeId + QStringLiteral(", nodeName: ") + nodeName +
           QStringLiteral(", nodeType: NodeType.") + nodeTypeValue(nodeType) + QStringLiteral(", projectId: ") +
           projectId + QStringLiteral(", parentId: ") + parentId + QStringLiteral(", operation: ") +
           clipboardOperationToString(operation) + QStringLiteral(", includeChildren: ") +
           (includeChildren ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
}

} // namespace tovrin
