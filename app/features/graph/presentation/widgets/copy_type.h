#pragma once

#include <QString>

namespace tovrin {

// What a copy puts into the node clipboard: the node alone, or the node with its whole subtree.
enum class CopyType { one, oneAndChildren };

// "CopyType.one", "CopyType.oneAndChildren".
QString copyTypeToString(CopyType type);

} // namespace tovrin
