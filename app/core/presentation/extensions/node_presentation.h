#pragma once

#include "core/domain/entities/node.h"

#include <QString>

namespace tovrin {

// "<type name> <number>", e.g. "System 2"; a node of type `none` shows a blank and its number.
QString localizedLabel(const Node& node);

} // namespace tovrin
