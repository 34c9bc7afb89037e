#pragma once

#include <QString>

#include <array>

namespace tovrin {

// The node type as the project search reads it from a hit: the same six values, stored texts and
// copy/delete rules as NodeType, kept apart because the search speaks its own vocabulary.
enum class GraphNodeType { main, system, subsystem, item, part, none };

// In declaration order.
inline constexpr std::array<GraphNodeType, 6> kAllGraphNodeTypes = {GraphNodeType::main,      GraphNodeType::system,
                                                                    GraphNodeType::subsystem, GraphNodeType::item,
                                                                    GraphNodeType::part,      GraphNodeType::none};

// "main", "system", … as in the `type` column of `nodes`.
QString graphNodeTypeValue(GraphNodeType type);
// The first value whose stored text equals `text` exactly; `none` when none does.
GraphNodeType graphNodeTypeFromString(const QString& text);
// "GraphNodeType.main", …
QString graphNodeTypeToString(GraphNodeType type);

bool canCopy(GraphNodeType type);
bool canDelete(GraphNodeType type);

} // namespace tovrin
