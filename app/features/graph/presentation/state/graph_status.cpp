/*
 * Turns a status into its bare name, or into the prefixed form that GraphState::toString() prints.
 */
#include "features/graph/presentation/state/graph_status.h"

namespace tovrin {

QString graphStatusName(GraphStatus status) {
    switch (status) {
    case GraphStatus::initial:
        return QStringLiteral("initial");
    case GraphStatus::loading:
        return QStringLiteral("loading");
    case GraphStatus::nodesLoaded:
        return QStringLiteral("nodesLoaded");
    case GraphStatus::fullyLoaded:
        return QStringLiteral("fullyLoaded");
    case GraphStatus::error:
        return QStringLiteral("error");
    }
    // Reached only by a value that matches no case; without a default label, compilers can warn
    // about a status left out above.
    return QStringLiteral("initial");
}

QString graphStatusText(GraphStatus status) {
    return QStringLiteral("GraphStatus.") + graphStatusName(status);
}

} // namespace tovrin
