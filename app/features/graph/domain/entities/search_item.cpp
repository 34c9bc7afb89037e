/*
 * Renders a search hit as one line of text, writing the word null for an optional that holds
 * nothing.
 */
#include "features/graph/domain/entities/search_item.h"

namespace tovrin {

QString SearchItem::toString() const {
    // A hit without breadcrumbs prints "breadcrumbs: []", since joining an empty list gives empty
    // text between the brackets.
    return QStringLiteral("SearchItem(matchedText: ") + matchedText + QStringLiteral(", type: ") +
           searchItemTypeToString(type) + QStringLiteral(", nodeType: ") +
           (nodeType ? nodeTypeValue(*nodeType) : QStringLiteral("null")) + QStringLiteral(", nodeId: ") + nodeId +
           QStringLiteral(", breadcrumbs: [") + breadcrumbs.join(QStringLiteral(", ")) +
           QStringLiteral("], entityId: ") + entityId.value_or(QStringLiteral("null")) + QLatin1Char(')');
}

} // namespace tovrin
