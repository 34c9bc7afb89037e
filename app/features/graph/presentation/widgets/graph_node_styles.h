#pragma once

#include <QFont>

namespace tovrin {

// The two text styles of the graph's nodes, made once from the theme's base style (family "Mulish",
// letter spacing 0.3). Where that family is not installed the platform's fallback draws and measures
// alike, so the sizes still fit what is painted.
class GraphNodeStyles {
public:
    // The type-and-number label above the box: 12 px, weight 600.
    static const QFont& labelTextStyle();
    // The node's name inside the box: 18 px, weight 700.
    static const QFont& nodeTextStyle();
};

} // namespace tovrin
