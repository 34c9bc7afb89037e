/*
 * Joins a node's translated type name and its number with a blank.
 */
#include "core/presentation/extensions/node_presentation.h"

#include "core/presentation/extensions/node_type_presentation.h"

namespace tovrin {

QString localizedLabel(const Node& node) {
    return localizedName(node.type()) + QLatin1Char(' ') + node.number().value();
}

} // namespace tovrin
