#pragma once

#include "core/domain/entities/node_type.h"
#include "features/graph/domain/entities/search_item_type.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// One project search hit as the screen shows it.
struct SearchItem {
    QString matchedText;
    SearchItemType type = SearchItemType::node;
    // Set for node hits only.
    std::optional<NodeType> nodeType;
    // The node itself for a node hit, else the node the detail belongs to.
    QString nodeId;
    // Node names from the top of the tree down to nodeId, that node included; empty when it is gone.
    QStringList breadcrumbs;
    // The detail row's id; a performance value's parameter; none for a node hit.
    std::optional<QString> entityId;

    bool operator==(const SearchItem&) const = default;

    // "SearchItem(matchedText: …, type: SearchItemType.node, nodeType: main, nodeId: …, breadcrumbs: [a, b],
    // entityId: null)".
    QString toString() const;
};

} // namespace tovrin
