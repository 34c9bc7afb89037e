/*
 * Fits a breadcrumb row into a given width in two separate steps. The first decides which crumbs
 * stay visible and which are folded away; the second shrinks the widths of the visible ones if
 * they still exceed the room left. Both must count the fixed items alike, or the row overflows.
 */
#include "features/graph/presentation/widgets/breadcrumb_collapse.h"

#include <algorithm>

namespace tovrin {

BreadcrumbCollapseResult calculateBreadcrumbCollapse(const QList<Node>& breadcrumbs, const QList<qreal>& crumbWidths,
                                                     qreal availableWidth) {
    BreadcrumbCollapseResult result;
    if (breadcrumbs.isEmpty()) {
        return result;
    }
    result.first = breadcrumbs.first();
    const QList<Node> crumbs = breadcrumbs.mid(1);
    const qsizetype n = crumbs.size();
    if (n == 0) {
        return result;
    }
    const auto widthAt = [&crumbWidths](qsizetype i) { return i < crumbWidths.size() ? crumbWidths.at(i) : 0.0; };
    qreal sum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        sum += widthAt(i);
    }
    if (n * BreadcrumbRowMetrics::kChevronWidth + BreadcrumbRowMetrics::kHomeWidth + sum <= availableWidth) {
        result.visible = crumbs;
        return result;
    }

    qreal remaining = availableWidth - BreadcrumbRowMetrics::kCollapsedFixedWidth;
    qsizetype fitting = 0;
    // Counts from the last crumb backwards. The fixed width already includes the chevron before
    // the first visible crumb, so only further crumbs add one. With three crumbs of 100 and 340
    // available, the full row needs 392; 220 remain after the fixed 120, then 120, then 4, so two
    // crumbs fit and one folds.
    for (qsizetype i = n - 1; i >= 0; --i) {
        remaining -= widthAt(i) + (fitting == 0 ? 0 : BreadcrumbRowMetrics::kChevronWidth);
        if (remaining < 0) {
            break;
        }
        ++fitting;
    }
    // The inner max keeps the upper bound at 1 for a single crumb, as std::clamp needs a low bound
    // no greater than the high one.
    const qsizetype shown = std::clamp<qsizetype>(fitting, 1, std::max<qsizetype>(1, n - 1));
    result.visible = crumbs.mid(n - shown);
    result.collapsed = crumbs.mid(0, n - shown);
    return result;
}

QList<qreal> capBreadcrumbWidths(const QList<qreal>& visibleWidths, bool hasCollapse, qreal availableWidth) {
    const auto m = static_cast<qreal>(visibleWidths.size());
    qreal sum = 0;
    for (qreal width : visibleWidths) {
        sum += width;
    }
    // Two crumbs of 100 without collapse in 176 leave 176 - (32 + 44) = 100, so the factor is 0.5
    // and each gets 50.
    const qreal allowance =
        hasCollapse ? availableWidth -
                          ((m - 1) * BreadcrumbRowMetrics::kChevronWidth + BreadcrumbRowMetrics::kCollapsedFixedWidth)
                    : availableWidth - (m * BreadcrumbRowMetrics::kChevronWidth + BreadcrumbRowMetrics::kHomeWidth);
    if (sum <= allowance) {
        return visibleWidths;
    }
    // A window narrower than the fixed items leaves nothing for the crumbs.
    const qreal factor = sum > 0 ? std::max<qreal>(0, allowance) / sum : 0;
    QList<qreal> capped;
    capped.reserve(visibleWidths.size());
    for (qreal width : visibleWidths) {
        capped.append(std::max<qreal>(0, width * factor));
    }
    return capped;
}

} // namespace tovrin
