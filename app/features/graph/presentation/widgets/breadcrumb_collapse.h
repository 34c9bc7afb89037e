#pragma once

#include "core/domain/entities/node.h"

#include <QList>

#include <optional>

namespace tovrin {

// How the list header's crumb row is split for one width: the breadcrumb list's first element (the
// placeholder the home item stands for), the crumbs drawn in the row and the leading crumbs folded
// into the overflow menu, both in path order.
struct BreadcrumbCollapseResult {
    std::optional<Node> first;
    QList<Node> visible;
    QList<Node> collapsed;

    bool hasCollapse() const { return !collapsed.isEmpty(); }

    bool operator==(const BreadcrumbCollapseResult&) const = default;
};

// The widths of the row's fixed items.
struct BreadcrumbRowMetrics {
    static constexpr qreal kHomeWidth = 44;
    static constexpr qreal kOverflowWidth = 44;
    static constexpr qreal kChevronWidth = 16;
    // Home, chevron, overflow, chevron.
    static constexpr qreal kCollapsedFixedWidth = kHomeWidth + kChevronWidth + kOverflowWidth + kChevronWidth;
};

// Splits the crumbs (the breadcrumbs after the first) for the available width. `crumbWidths` holds one
// width per crumb; a crumb without one counts as 0 wide. All crumbs stay when they fit beside the home
// item; otherwise as many trailing crumbs as fit beside home and overflow stay, at least the last one,
// and at least the first goes into the overflow menu when there are two crumbs or more.
BreadcrumbCollapseResult calculateBreadcrumbCollapse(const QList<Node>& breadcrumbs, const QList<qreal>& crumbWidths,
                                                     qreal availableWidth);

// The widths of the visible crumbs, scaled down together when they do not fit into what the fixed
// items leave of the available width; never below 0.
QList<qreal> capBreadcrumbWidths(const QList<qreal>& visibleWidths, bool hasCollapse, qreal availableWidth);

} // namespace tovrin
