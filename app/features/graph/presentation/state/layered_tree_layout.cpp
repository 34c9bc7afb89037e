#include "features/graph/presentation/state/layered_tree_layout.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace tovrin {

// Named apart from the other files that a unity build puts into one unit.
namespace {
namespace layered_layout {

using Index = qsizetype;
constexpr Index kNone = -1;
// How far right of its parent an elbow's trunk runs (the edge painter draws it there).
constexpr qreal kTrunkOffset = 50;

// The tree the layout draws, picked out of the inputs' edges: every node once, each with at most one
// parent. Children of a node lie contiguous in `kids`, in edge order.
struct LayoutTree {
    std::vector<Index> depth;
    std::vector<Index> kidStart;
    std::vector<Index> kidCount;
    std::vector<Index> kids;
    // Every node, each parent before its children.
    std::vector<Index> preorder;
    std::vector<Index> roots;
};

// Resolves every edge to an input index (kNone for an unknown id) with one hash lookup per edge.
void resolveEdges(const QList<NodeInput>& inputs, std::vector<Index>& edgeStart, std::vector<Index>& edgeTarget) {
    const Index count = inputs.size();
    QHash<QString, Index> indexById;
    indexById.reserve(count);
    Index edgeCount = 0;
    // Backwards, so that a repeated id names the first input that bears it (insert replaces).
    for (Index i = count - 1; i >= 0; --i) {
        indexById.insert(inputs[i].id, i);
        edgeCount += inputs[i].childIds.size();
    }
    edgeStart.assign(static_cast<std::size_t>(count) + 1, 0);
    edgeTarget.reserve(static_cast<std::size_t>(edgeCount));
    for (Index i = 0; i < count; ++i) {
        edgeStart[i] = static_cast<Index>(edgeTarget.size());
        for (const QString& childId : inputs[i].childIds) {
            edgeTarget.push_back(indexById.value(childId, kNone));
        }
    }
    edgeStart[count] = static_cast<Index>(edgeTarget.size());
}

// Picks the tree: roots are the inputs no edge enters; a node visited claims, in edge order, each child
// that nothing has claimed yet, and the edges to anything already claimed (a second parent, a back
// edge, itself) are left out. Whatever stays unclaimed sits on a cycle or below one and starts a tree
// of its own, in input order. Iterative, so depth costs no stack.
LayoutTree pickTree(Index count, const std::vector<Index>& edgeStart, const std::vector<Index>& edgeTarget) {
    LayoutTree tree;
    const auto n = static_cast<std::size_t>(count);
    tree.depth.assign(n, 0);
    tree.kidStart.assign(n, 0);
    tree.kidCount.assign(n, 0);
    tree.kids.reserve(n);
    tree.preorder.reserve(n);

    std::vector<bool> entered(n, false);
    for (Index i = 0; i < count; ++i) {
        for (Index e = edgeStart[i]; e < edgeStart[i + 1]; ++e) {
            const Index target = edgeTarget[e];
            if (target != kNone && target != i) {
                entered[target] = true;
            }
        }
    }

    std::vector<bool> claimed(n, false);
    std::vector<Index> stack;
    const auto growFrom = [&](Index root) {
        claimed[root] = true;
        tree.roots.push_back(root);
        stack.push_back(root);
        while (!stack.empty()) {
            const Index node = stack.back();
            stack.pop_back();
            tree.preorder.push_back(node);
            tree.kidStart[node] = static_cast<Index>(tree.kids.size());
            for (Index e = edgeStart[node]; e < edgeStart[node + 1]; ++e) {
                const Index child = edgeTarget[e];
                if (child == kNone || claimed[child]) {
                    continue;
                }
                claimed[child] = true;
                tree.depth[child] = tree.depth[node] + 1;
                tree.kids.push_back(child);
            }
            tree.kidCount[node] = static_cast<Index>(tree.kids.size()) - tree.kidStart[node];
            // The first child is visited first.
            for (Index k = tree.kidStart[node] + tree.kidCount[node] - 1; k >= tree.kidStart[node]; --k) {
                stack.push_back(tree.kids[k]);
            }
        }
    };

    for (Index i = 0; i < count; ++i) {
        if (!entered[i] && !claimed[i]) {
            growFrom(i);
        }
    }
    for (Index i = 0; i < count; ++i) {
        if (!claimed[i]) {
            growFrom(i);
        }
    }
    return tree;
}

} // namespace layered_layout
} // namespace

LayeredTreeLayout::Result LayeredTreeLayout::layOut(const QList<NodeInput>& inputs, const LayeredLayoutConfig& config) {
    using layered_layout::Index;
    Result result;
    const Index count = inputs.size();
    if (count == 0) {
        result.size = QSizeF(0, 0);
        return result;
    }
    const auto n = static_cast<std::size_t>(count);

    std::vector<Index> edgeStart;
    std::vector<Index> edgeTarget;
    layered_layout::resolveEdges(inputs, edgeStart, edgeTarget);
    const layered_layout::LayoutTree tree = layered_layout::pickTree(count, edgeStart, edgeTarget);

    // Columns: each as wide as its widest node plus the padding on both sides.
    Index columnCount = 0;
    for (Index i = 0; i < count; ++i) {
        columnCount = std::max(columnCount, tree.depth[i] + 1);
    }
    std::vector<qreal> widest(static_cast<std::size_t>(columnCount), 0);
    for (Index i = 0; i < count; ++i) {
        widest[tree.depth[i]] = std::max(widest[tree.depth[i]], inputs[i].size.width());
    }
    std::vector<qreal> columnLeft(static_cast<std::size_t>(columnCount), 0);
    qreal totalWidth = 0;
    for (Index d = 0; d < columnCount; ++d) {
        columnLeft[d] = totalWidth;
        totalWidth += config.paddingLeft + widest[d] + config.paddingRight;
    }

    // Bands, children before parents: a node's band holds its own cell and all its children's bands.
    std::vector<qreal> band(n, 0);
    for (auto it = tree.preorder.rbegin(); it != tree.preorder.rend(); ++it) {
        const Index node = *it;
        qreal children = 0;
        for (Index k = tree.kidStart[node]; k < tree.kidStart[node] + tree.kidCount[node]; ++k) {
            children += band[tree.kids[k]];
        }
        const qreal own = config.paddingTop + inputs[node].size.height() + config.paddingBottom;
        band[node] = std::max(own, children);
    }

    // Band tops, parents before children: the first child shares its parent's top, each further one
    // starts below the band of the one before.
    std::vector<qreal> bandTop(n, 0);
    qreal totalHeight = 0;
    for (const Index root : tree.roots) {
        bandTop[root] = totalHeight;
        totalHeight += band[root];
    }
    for (const Index node : tree.preorder) {
        qreal top = bandTop[node];
        for (Index k = tree.kidStart[node]; k < tree.kidStart[node] + tree.kidCount[node]; ++k) {
            bandTop[tree.kids[k]] = top;
            top += band[tree.kids[k]];
        }
    }

    result.nodeRects.reserve(count);
    for (Index i = 0; i < count; ++i) {
        result.nodeRects.append(QRectF(
            QPointF(columnLeft[tree.depth[i]] + config.paddingLeft, bandTop[i] + config.paddingTop), inputs[i].size));
    }

    result.edges.reserve(static_cast<qsizetype>(tree.kids.size()));
    for (Index parent = 0; parent < count; ++parent) {
        const QRectF& from = result.nodeRects[parent];
        for (Index j = 0; j < tree.kidCount[parent]; ++j) {
            const Index child = tree.kids[tree.kidStart[parent] + j];
            const QRectF& to = result.nodeRects[child];
            LaidOutEdge edge{parent, child, {}};
            if (j == 0) {
                edge.points = {QPointF(from.right(), from.top() + kStraightAnchorY),
                               QPointF(to.left(), to.top() + kStraightAnchorY)};
            } else {
                const auto step = static_cast<qreal>(std::min<Index>(j, kMaxAnchorSteps));
                edge.points = {QPointF(from.left() + from.width() / 2,
                                       from.top() + kBendStartAnchorY + step * config.anchorSpacing),
                               QPointF(from.right() + layered_layout::kTrunkOffset, to.top() + kBendEndAnchorY),
                               QPointF(to.left() - 1, to.top() + kBendEndAnchorY)};
            }
            result.edges.append(std::move(edge));
        }
    }

    result.size = QSizeF(totalWidth, totalHeight);
    return result;
}

} // namespace tovrin
