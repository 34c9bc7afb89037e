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
class ClipboardService;
class GraphNodeOperationsService;

// The node menu's entries and the dialogs and sheets behind them. Each one starts its operation on the
// node operations service without waiting; a success reloads the tree through the screen.
class GraphNodeDialogActions {
public:
    // Without a clipboard nothing is ever offered for pasting.
    GraphNodeDialogActions(std::shared_ptr<GraphNodeOperationsService> nodeOperations,
                           std::shared_ptr<ClipboardService> clipboard);

    // The menu of the node, in order: information (always); rename (not in the cut subtree); copy
    // (the type permits it); cut (the type permits it, not in the cut subtree); paste (the clipboard
    // holds a node this one accepts as a child, not in the cut subtree); duplicate (the type permits
    // it, not in the cut subtree); delete (the type permits it, not in the cut subtree).
    QList<DropdownMenuEntry> getDropdownActions(QWidget* context, const Node& node, bool isInCutSubtree,
                                                std::function<void()> onCopy, std::function<void()> onCut,
                                                std::function<void()> onInformation,
                                                std::function<void()> onPaste) const;

    // The confirmation, then the node and everything below it go.
    QDialog* onNodeDelete(QWidget* context, const Node& node) const;
    // The node alone (with its details) or the node with its subtree.
    QDialog* onNodeDuplicate(QWidget* context, const Node& node) const;
    // The choice between the node alone and the node with its subtree; "copy" closes the dialog, then
    // hands over whether the subtree goes with it.
    QDialog* onNodeCopyDialog(QWidget* context, std::function<void(bool includeChildren)> onCopy) const;
    // The name sheet with the current name; the node keeps everything but its name.
    BottomSheet* onNodeEdit(QWidget* context, const Node& node) const;
    // The choice of what to add under the parent; a choice leads to the create sheet of that type.
    BottomSheet* openOptionsBottomSheet(QWidget* context, const QList<NodeType>& nodeTypes,
                                        const Node& parentNode) const;
    // The name sheet of a new child of that type.
    BottomSheet* openCreateBottomSheet(QWidget* context, NodeType nodeType, const Node& parentNode) const;

    const std::shared_ptr<GraphNodeOperationsService>& nodeOperations() const { return m_nodeOperations; }
    const std::shared_ptr<ClipboardService>& clipboard() const { return m_clipboard; }

private:
    std::shared_ptr<GraphNodeOperationsService> m_nodeOperations;
    std::shared_ptr<ClipboardService> m_clipboard;
};

} // namespace tovrin
