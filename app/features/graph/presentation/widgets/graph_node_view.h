#pragma once

#include "core/domain/entities/node.h"
#include "features/graph/presentation/state/node_input.h"
#include "features/graph/presentation/state/node_map.h"

#include <QGraphicsObject>
#include <QHash>
#include <QPoint>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class NodeViewKey;
class NodeWidget;

// What every node view of one build shares: the shown nodes, the active node, the cut subtree among
// the shown nodes (found with one walk for all of them) and the node actions.
struct GraphNodeViewContext {
    NodeMap filteredNodes;
    std::optional<QString> activeNodeId;
    QSet<QString> cutSubtree;
    // What assistive technology calls the nodes whose type and name another shown node shares: the
    // name with the node's label ("Seal (Part 3)"); the others go by their name.
    QHash<QString, QString> titles;
    // The node menu at the pointer's position on the screen.
    std::function<void(const QPoint& globalPosition, const Node& node)> showNodeOptions;
    // Adding a child under the node.
    std::function<void(const Node& node)> createNode;
};

// The view of one node inside the layered graph: the node's NodeWidget under the node's key, or nothing
// when the layout input names a node that is not shown. The key is the one the process keeps for the
// node id, made and stored on first use, and it leads to this view while the view lives. Assistive
// technology reads it as "<type> <name>" ("Item Motor A"), its buttons as "Options for Motor A" and
// "Add child to Motor A".
class GraphNodeView final : public QGraphicsObject {
    Q_OBJECT
public:
    enum { Type = UserType + 0x473 };

    GraphNodeView(const NodeInput& input, std::shared_ptr<const GraphNodeViewContext> context,
                  QGraphicsItem* parent = nullptr);

    int type() const override { return Type; }
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    const QString& nodeId() const { return m_input.id; }
    // Null for an empty view.
    NodeWidget* nodeWidget() const { return m_widget; }
    // Null for an empty view.
    const std::shared_ptr<NodeViewKey>& key() const { return m_key; }
    // Whether the node is the cut node or lies below it among the shown nodes.
    bool isInCutSubtree(const QString& nodeId) const;
    // "" for an empty view.
    QString accessibleName() const;
    // The node's label ("System 2"); "" for an empty view.
    QString accessibleDescription() const;
    bool isActiveNode() const;
    // What the keyboard's ring goes round: the label row and the box, in the scene's coordinates.
    QRectF focusRect() const;

private:
    NodeInput m_input;
    std::shared_ptr<const GraphNodeViewContext> m_context;
    std::shared_ptr<NodeViewKey> m_key;
    std::optional<Node> m_node;
    QString m_title;
    NodeWidget* m_widget = nullptr;
};

} // namespace tovrin
