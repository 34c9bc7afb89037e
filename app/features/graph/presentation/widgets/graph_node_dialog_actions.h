#pragma once

#include "core/domain/entities/node.h"
#include "core/presentation/util/dropdown_opener.h"

#include <QList>

#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace tovrin {

class BottomSheet;
class GraphNodeOperationsService;

// The node menu's entries and the dialogs and sheets behind them. Each one starts its operation on the
// node operations service without waiting; a success reloads the tree through the screen.
class GraphNodeDialogActions {
public:
    explicit GraphNodeDialogActions(std::shared_ptr<GraphNodeOperationsService> nodeOperations);

    // The menu of the node, in order: information (always), then rename, duplicate and delete where
    // the node is not in the cut subtree and its type permits them.
    QList<DropdownMenuEntry> getDropdownActions(QWidget* context, const Node& node, bool isInCutSubtree,
                                                std::function<void()> onInformation) const;

    // The confirmation, then the node and everything below it go.
    QDialog* onNodeDelete(QWidget* context, const Node& node) const;
    // The node alone (with its details) or the node with its subtree.
    QDialog* onNodeDuplicate(QWidget* context, const Node& node) const;
    // The name sheet with the current name; the node keeps everything but its name.
    BottomSheet* onNodeEdit(QWidget* context, const Node& node) const;
    // The choice of what to add under the parent; a choice leads to the create sheet of that type.
    BottomSheet* openOptionsBottomSheet(QWidget* context, const QList<NodeType>& nodeTypes,
                                        const Node& parentNode) const;
    // The name sheet of a new child of that type.
    BottomSheet* openCreateBottomSheet(QWidget* context, NodeType nodeType, const Node& parentNode) const;

    const std::shared_ptr<GraphNodeOperationsService>& nodeOperations() const { return m_nodeOperations; }

private:
    std::shared_ptr<GraphNodeOperationsService> m_nodeOperations;
};

} // namespace tovrin
