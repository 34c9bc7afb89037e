#pragma once

#include "core/domain/entities/node_type.h"

#include <QColor>
#include <QString>

namespace tovrin {

// The translated name of the type; the empty text for `none`, which has no name of its own.
QString localizedName(NodeType type);
// The colour the tree draws nodes of this type in.
QColor color(NodeType type);

} // namespace tovrin
