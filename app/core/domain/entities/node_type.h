#pragma once

#include <QList>
#include <QString>

#include <array>

namespace tovrin {

// The level of a node in the equipment tree, from the one root (`main`) down to parts. `none` is the
// fallback for a stored text that names no type.
enum class NodeType { main, system, subsystem, item, part, none };

// In declaration order.
inline constexpr std::array<NodeType, 6> kAllNodeTypes = {NodeType::main, NodeType::system, NodeType::subsystem,
                                                          NodeType::item, NodeType::part,   NodeType::none};

// The text stored in the `type` column of `nodes`: the value's name ("main", "system", …).
QString nodeTypeValue(NodeType type);
// The first type whose stored text equals `text` exactly (case matters); `none` when none does.
NodeType nodeTypeFromString(const QString& text);

// Only the root can be neither copied, cut, duplicated nor deleted.
bool canCopy(NodeType type);
bool canDelete(NodeType type);

// The types a node of this type may hold as direct children, in menu order.
QList<NodeType> acceptableChildTypes(NodeType type);

} // namespace tovrin
