#pragma once

#include <QString>

namespace tovrin {

// Where the loading of a project's tree stands: the nodes arrive (nodesLoaded), then the layout
// inputs made from them (fullyLoaded).
enum class GraphStatus { initial, loading, nodesLoaded, fullyLoaded, error };

// The value's name ("nodesLoaded").
QString graphStatusName(GraphStatus status);
// "GraphStatus." followed by the value's name.
QString graphStatusText(GraphStatus status);

} // namespace tovrin
