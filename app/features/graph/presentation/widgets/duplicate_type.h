#pragma once

#include <QString>

namespace tovrin {

// What a duplicate copies: the node alone, or the node with its whole subtree.
enum class DuplicateType { one, oneAndChildren };

// "DuplicateType.one", "DuplicateType.oneAndChildren".
QString duplicateTypeToString(DuplicateType type);

} // namespace tovrin
