#include "features/graph/presentation/state/layered_tree_layout.h"

#include <QHashFunctions>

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

// Input index by id: open addressing over one flat array of (hash, index) pairs. Unlike a QHash of
// QString keys it copies no strings, so building, probing and dropping it touch little memory, which
// keeps trees of a hundred thousand nodes in the caches' reach. The seed is the process's random one,
// so ids made to collide cannot slow it down.
class IdIndex {
public:
    explicit IdIndex(const QList<NodeInput>& inputs) : m_inputs(inputs), m_seed(QHashSeed::globalSeed()) {
        std::size_t capacity = 16;
        while (capacity < static_cast<std::size_t>(inputs.size()) * 2) {
            capacity *= 2;
        }
        m_mask = capacity - 1;
        m_slots.assign(capacity, Slot{});
        for (Index i = 0; i < inputs.size(); ++i) {
            insert(i);
        }
    }

    Index find(const QString& id) const {
        const std::size_t hash = qHash(id, m_seed);
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (slot.index == kNone) {
                return kNone;
            }
            if (slot.hash == hash && m_inputs[slot.index].id == id) {
                return slot.index;
            }
        }
    }

private:
    struct Slot {
        std::size_t hash = 0;
        Index index = kNone;
    };

    // A repeated id keeps naming the first input that bears it.
    void insert(Index input) {
        const QString& id = m_inputs[input].id;
        const std::size_t hash = qHash(id, m_seed);
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            Slot& slot = m_slots[at];
            if (slot.index == kNone) {
                slot = Slot{hash, input};
                return;
            }
            if (slot.hash == hash && m_inputs[slot.index].id == id) {
                return;
            }
        }
    }

    const QList<NodeInput>& m_inputs;
    std::size_t m_seed;
    std::size_t m_mask = 0;
    std::vector<Slot> m_slots;
};

// Every edge as an input index (kNone for an unknown id), the edges of input i at
// target[start[i]] … target[start[i + 1] - 1].
struct ResolvedEdges {
    std::vector<Index> start;
    std::vector<Index> target;
};

ResolvedEdges resolveEdges(const QList<NodeInput>& inputs) {
    const IdIndex index(inputs);
    ResolvedEdges edges;
    const Index count = inputs.size();
    Index edgeCount = 0;
    for (const NodeInput& input : inputs) {
        edgeCount += input.childIds.size();
    }
    edges.start.resize(static_cast<std::size_t>(count) + 1);
    edges.target.reserve(static_cast<std::size_t>(edgeCount));
    for (Index i = 0; i < count; ++i) {
        edges.start[i] = static_cast<Index>(edges.target.size());
        for (const QString& childId : inputs[i].childIds) {
            edges.target.push_back(index.find(childId));
        }
    }
    edges.start[count] = static_cast<Index>(edges.target.size());
    return edges;
}

// Where one node stands in the tree and, once measured, its band.
struct TreeNode {
    Index depth = 0;
    // Its children are kids[kidStart] … kids[kidStart + kidCount - 1], in edge order.
    Index kidStart = 0;
    Index kidCount = 0;
    qreal band = 0;
    qreal bandTop = 0;
};

// The tree the layout draws, picked out of the inputs' edges: every node once, each with at most one
// parent.
struct LayoutTree {
    std::vector<TreeNode> nodes;
    std::vector<Index> kids;
    // Every node, each parent before its children.
    std::vector<Index> preorder;
    std::vector<Index> roots;
};

// Picks the tree: roots are the inputs no edge enters; a node visited claims, in edge order, each child
// that nothing has claimed yet, and the edges to anything already claimed (a second parent, a back
// edge, itself) are left out. Whatever stays unclaimed sits on a cycle or below one and starts a tree
// of its own, in input order. Iterative, so depth costs no stack.
LayoutTree pickTree(Index count, const ResolvedEdges& edges) {
    LayoutTree tree;
    const auto n = static_cast<std::size_t>(count);
    tree.nodes.resize(n);
    tree.kids.reserve(n);
    tree.preorder.reserve(n);

    std::vector<bool> entered(n, false);
    for (Index i = 0; i < count; ++i) {
        for (Index e = edges.start[i]; e < edges.start[i + 1]; ++e) {
            const Index target = edges.target[e];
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
            TreeNode& parent = tree.nodes[node];
            parent.kidStart = static_cast<Index>(tree.kids.size());
            for (Index e = edges.start[node]; e < edges.start[node + 1]; ++e) {
                const Index child = edges.target[e];
                if (child == kNone || claimed[child]) {
                    continue;
                }
                claimed[child] = true;
                tree.nodes[child].depth = parent.depth + 1;
                tree.kids.push_back(child);
            }
            parent.kidCount = static_cast<Index>(tree.kids.size()) - parent.kidStart;
            // The first child is visited first.
            for (Index k = parent.kidStart + parent.kidCount - 1; k >= parent.kidStart; --k) {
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
    using layered_layout::TreeNode;
    Result result;
    const Index count = inputs.size();
    if (count == 0) {
        result.size = QSizeF(0, 0);
        return result;
    }

    layered_layout::LayoutTree tree = layered_layout::pickTree(count, layered_layout::resolveEdges(inputs));
    std::vector<TreeNode>& nodes = tree.nodes;

    // Columns: each as wide as its widest node plus the padding on both sides.
    std::vector<qreal> columnLeft;
    for (Index i = 0; i < count; ++i) {
        const auto depth = static_cast<std::size_t>(nodes[i].depth);
        if (depth >= columnLeft.size()) {
            columnLeft.resize(depth + 1, 0);
        }
        columnLeft[depth] = std::max(columnLeft[depth], inputs[i].size.width());
    }
    qreal totalWidth = 0;
    for (qreal& left : columnLeft) {
        const qreal widest = left;
        left = totalWidth;
        totalWidth += config.paddingLeft + widest + config.paddingRight;
    }

    // Bands, children before parents: a node's band holds its own cell and all its children's bands.
    for (auto it = tree.preorder.rbegin(); it != tree.preorder.rend(); ++it) {
        TreeNode& node = nodes[*it];
        qreal children = 0;
        for (Index k = node.kidStart; k < node.kidStart + node.kidCount; ++k) {
            children += nodes[tree.kids[k]].band;
        }
        const qreal own = config.paddingTop + inputs[*it].size.height() + config.paddingBottom;
        node.band = std::max(own, children);
    }

    // Band tops, parents before children: the first child shares its parent's top, each further one
    // starts below the band of the one before.
    qreal totalHeight = 0;
    for (const Index root : tree.roots) {
        nodes[root].bandTop = totalHeight;
        totalHeight += nodes[root].band;
    }
    for (const Index parent : tree.preorder) {
        const TreeNode& node = nodes[parent];
        qreal top = node.bandTop;
        for (Index k = node.kidStart; k < node.kidStart + node.kidCount; ++k) {
            TreeNode& child = nodes[tree.kids[k]];
            child.bandTop = top;
            top += child.band;
        }
    }

    result.nodeRects.reserve(count);
    for (Index i = 0; i < count; ++i) {
        result.nodeRects.append(
            QRectF(QPointF(columnLeft[nodes[i].depth] + config.paddingLeft, nodes[i].bandTop + config.paddingTop),
                   inputs[i].size));
    }

    result.edges.reserve(static_cast<qsizetype>(tree.kids.size()));
    for (Index parent = 0; parent < count; ++parent) {
        const QRectF& from = result.nodeRects[parent];
        for (Index j = 0; j < nodes[parent].kidCount; ++j) {
            const Index child = tree.kids[nodes[parent].kidStart + j];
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
