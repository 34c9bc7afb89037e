/*
 * Builds a node's menu and opens the dialogs and sheets its entries lead to. A menu entry calls
 * back into one of the open methods here, which puts a confirm button or submit callback into a
 * dialog or sheet; that callback starts the change on the shared node operations service and
 * closes its own window. Callbacks outlive the call that made them, so they hold the service, the
 * nodes and the actions object by value and reach widgets other than their own button through
 * QPointer.
 */
#include "features/graph/presentation/widgets/graph_node_dialog_actions.h"

#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/extensions/node_type_presentation.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/delete_button.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/graph/presentation/state/clipboard_service.h"
#include "features/graph/presentation/state/graph_node_operations_service.h"
#include "features/graph/presentation/widgets/copy_button_widget.h"
#include "features/graph/presentation/widgets/copy_node_dialogue_content_widget.h"
#include "features/graph/presentation/widgets/delete_node_dialogue_content_widget.h"
#include "features/graph/presentation/widgets/duplicate_button_widget.h"
#include "features/graph/presentation/widgets/duplicate_node_dialogue_content_widget.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/node_options_bottom_sheet_widget.h"

#include <QPointer>

namespace tovrin {

namespace {

// A sheet's submit callback exists before the sheet; it closes the sheet through this.
using NodeSheetRef = std::shared_ptr<QPointer<BottomSheet>>;

// Does nothing when the holder is empty or the sheet is already gone, so a submit callback can
// call it without checking first.
void closeNodeSheet(const NodeSheetRef& sheet) {
    if (sheet && !sheet->isNull()) {
        (*sheet)->dismiss();
    }
}

// "<Type> name", the label of a node's name field.
QString nameFieldLabel(NodeType type) {
    return localizedName(type) + QLatin1Char(' ') + tovrin::tr(QStringLiteral("name"));
}

// A copy whose details were not all copied says so once; the window stays when the dialog is gone.
QCoro::Task<void> duplicateAndReport(std::shared_ptr<GraphNodeOperationsService> operations, Node node,
                                     QPointer<QWidget> window) {
    // The service and the node are parameters by value, so they live in the coroutine's frame;
    // references could dangle, because the caller detaches the task and returns while it is still
    // running.
    auto duplicate = operations->duplicateSingleNode(std::move(node));
    const FailureOr<Unit> result = co_await std::move(duplicate);
    // The window is tested after the await because it can be destroyed during it; the failure is
    // then dropped silently. A success shows nothing.
    if (result.isLeft() && window) {
        AppToast::show(window.data(), result.left().errorMessage(), tovrin::tr(QStringLiteral("error")),
                       ToastType::error);
    }
}

} // namespace

// The callbacks use the operations service without a check, so it must not be null; only the
// clipboard may be.
GraphNodeDialogActions::GraphNodeDialogActions(std::shared_ptr<GraphNodeOperationsService> nodeOperations,
                                               std::shared_ptr<ClipboardService> clipboard)
    : m_nodeOperations(std::move(nodeOperations)), m_clipboard(std::move(clipboard)) {}

// Each condition is evaluated while the list is built, not when an entry is picked. For example, a
// node that can be copied and deleted gets just information and copy inside the cut subtree;
// outside it, without a clipboard, it gets information, rename, copy, cut, duplicate and delete.
QList<DropdownMenuEntry> GraphNodeDialogActions::getDropdownActions(QWidget* context, const Node& node,
                                                                    bool isInCutSubtree, std::function<void()> onCopy,
                                                                    std::function<void()> onCut,
                                                                    std::function<void()> onInformation,
                                                                    std::function<void()> onPaste) const {
    QPointer<QWidget> guard(context);
    // The menu's actions run once it has closed; the screen they were asked from may be gone by then.
    const auto withContext = [guard](std::function<void(QWidget*)> action) {
        // The guard is read when the entry runs: a QPointer turns null once its widget is
        // destroyed, and the action is then skipped. The four callbacks passed in by the caller do
        // not go through this guard.
        return [guard, action = std::move(action)] {
            if (guard) {
                action(guard);
            }
        };
    };
    // The entries hold a copy of these actions: the menu may outlive the screen that opened it.
    const GraphNodeDialogActions self = *this;
    QList<DropdownMenuEntry> entries;
    entries.append({tovrin::tr(QStringLiteral("information")), QStringLiteral("assets/icons/info-circle.svg"),
                    std::move(onInformation)});
    if (!isInCutSubtree) {
        entries.append({tovrin::tr(QStringLiteral("rename")), QStringLiteral("assets/icons/rename.svg"),
                        withContext([self, node](QWidget* at) { self.onNodeEdit(at, node); })});
    }
    // Copying leaves the node where it is, so unlike the entries below it stays available in the
    // cut subtree.
    if (canCopy(node.type())) {
        entries.append(
            {tovrin::tr(QStringLiteral("copy")), QStringLiteral("assets/icons/copy.svg"), std::move(onCopy)});
    }
    if (canCopy(node.type()) && !isInCutSubtree) {
        entries.append({tovrin::tr(QStringLiteral("cut")), QStringLiteral("assets/icons/cut.svg"), std::move(onCut)});
    }
    // The null test has to come first; canPasteTo then decides by the type of this node, the one
    // that would become the parent.
    if (m_clipboard && m_clipboard->canPasteTo(node.type()) && !isInCutSubtree) {
        entries.append(
            {tovrin::tr(QStringLiteral("paste")), QStringLiteral("assets/icons/paste.svg"), std::move(onPaste)});
    }
    if (canCopy(node.type()) && !isInCutSubtree) {
        entries.append({tovrin::tr(QStringLiteral("duplicate")), QStringLiteral("assets/icons/duplicate.svg"),
                        withContext([self, node](QWidget* at) { self.onNodeDuplicate(at, node); })});
    }
    if (canDelete(node.type()) && !isInCutSubtree) {
        entries.append({tovrin::tr(QStringLiteral("delete")), QStringLiteral("assets/icons/delete.svg"),
                        withContext([self, node](QWidget* at) { self.onNodeDelete(at, node); })});
    }
    return entries;
}

QDialog* GraphNodeDialogActions::onNodeDelete(QWidget* context, const Node& node) const {
    auto* content = new DeleteNodeDialogueContentWidget();
    auto operations = m_nodeOperations;
    const QString nodeId = node.id().value();
    // Created without an action because the action needs the button's own pointer to close the
    // dialog; setOnTap supplies it afterwards.
    auto* confirm = new DeleteButton({});
    confirm->setObjectName(QString::fromLatin1(GraphSemanticsIds::kDeleteConfirm));
    // The deletion starts before the dialog closes, and only the id is captured, not the node.
    confirm->setOnTap([confirm, operations, nodeId] {
        operations->deleteNodeCascade(nodeId);
        RouteCloser::closeCurrentRoute(confirm, QDialog::Accepted);
    });
    return DialogOpener::openDialog(context, confirm, new CancelButton(), content);
}

QDialog* GraphNodeDialogActions::onNodeDuplicate(QWidget* context, const Node& node) const {
    auto* content = new DuplicateNodeDialogueContentWidget();
    auto operations = m_nodeOperations;
    QPointer<DuplicateNodeDialogueContentWidget> choice(content);
    // The window is kept rather than the context widget, since a failure may be reported long
    // after the dialog has closed. A null context gives a null window, and then no message is
    // shown.
    const QPointer<QWidget> window(context != nullptr ? context->window() : nullptr);
    auto* confirm = new DuplicateButtonWidget({});
    confirm->setOnTap([confirm, choice, operations, node, window] {
        // The choice is read at the tap, not when the dialog opens; if the content is gone, the
        // node alone is duplicated.
        const DuplicateType type = choice ? choice->selection() : DuplicateType::one;
        if (type == DuplicateType::oneAndChildren) {
            operations->duplicateNodeTree(node);
        } else {
            // Only the copy of a single node is awaited for its result, in a detached task, so the
            // dialog closes without waiting for it.
            detach(duplicateAndReport(operations, node, window), QStringLiteral("duplicateSingleNode"));
        }
        RouteCloser::closeCurrentRoute(confirm, QDialog::Accepted);
    });
    return DialogOpener::openDialog(context, confirm, new CancelButton(), content);
}

QDialog* GraphNodeDialogActions::onNodeCopyDialog(QWidget* context,
                                                  std::function<void(bool includeChildren)> onCopy) const {
    auto* content = new CopyNodeDialogueContentWidget();
    QPointer<CopyNodeDialogueContentWidget> choice(content);
    auto* confirm = new CopyButtonWidget({});
    confirm->setOnTap([confirm, choice, onCopy = std::move(onCopy)] {
        // Read before the dialog closes, while the content still exists; missing content counts as
        // the node alone.
        const bool includeChildren = choice && choice->selection() == CopyType::oneAndChildren;
        // Closing may take this button, and so this closure, with it.
        const std::function<void(bool)> callback = onCopy;
        // Unlike delete and duplicate, the dialog closes first and the work follows, so from here
        // on only the locals may be used.
        RouteCloser::closeCurrentRoute(confirm, QDialog::Accepted);
        // Calling an empty std::function would throw, so a missing callback just closes the
        // dialog.
        if (callback) {
            callback(includeChildren);
        }
    });
    return DialogOpener::openDialog(context, confirm, new CancelButton(), content);
}

BottomSheet* GraphNodeDialogActions::onNodeEdit(QWidget* context, const Node& node) const {
    auto sheet = std::make_shared<QPointer<BottomSheet>>();
    auto operations = m_nodeOperations;
    auto onSubmit = [sheet, operations, node](const QString& name) {
        // The edit starts from the node as it was when the sheet opened, with only the name
        // replaced.
        operations->editNode(node.copyWith(std::nullopt, NodeName(name)));
        closeNodeSheet(sheet);
    };
    // The button says what it does: on a desktop "Edit" reads as opening an editor, not as renaming.
    *sheet = BottomSheetService::openInputBottomSheet(context, tovrin::tr(QStringLiteral("rename")),
                                                      nameFieldLabel(node.type()), onSubmit,
                                                      tovrin::tr(QStringLiteral("rename")), node.name().value());
    return *sheet;
}

BottomSheet* GraphNodeDialogActions::openOptionsBottomSheet(QWidget* context, const QList<NodeType>& nodeTypes,
                                                            const Node& parentNode) const {
    auto sheet = std::make_shared<QPointer<BottomSheet>>();
    auto view = std::make_shared<QPointer<QWidget>>();
    GraphNodeDialogActions actions = *this;
    // The order matters: the window is looked up through the content while that still exists, then
    // this sheet is dismissed, then the create sheet opens. Without a window the choice only
    // closes the sheet.
    auto onSelected = [sheet, view, actions, parentNode](NodeType type) {
        // The next sheet opens over the same window while this one slides away.
        QWidget* at = !view->isNull() ? view->data()->window() : nullptr;
        closeNodeSheet(sheet);
        if (at != nullptr) {
            actions.openCreateBottomSheet(at, type, parentNode);
        }
    };
    auto* content = new NodeOptionsBottomSheetWidget(nodeTypes, onSelected);
    *view = content;
    *sheet = BottomSheetService::openCustomBottomSheet(context, content);
    return *sheet;
}

BottomSheet* GraphNodeDialogActions::openCreateBottomSheet(QWidget* context, NodeType nodeType,
                                                           const Node& parentNode) const {
    auto sheet = std::make_shared<QPointer<BottomSheet>>();
    auto operations = m_nodeOperations;
    // The parent and the type are fixed when the sheet opens; only the name comes from the user.
    auto onSubmit = [sheet, operations, parentNode, nodeType](const QString& name) {
        operations->createNode(parentNode, name, nodeType);
        closeNodeSheet(sheet);
    };
    const QString title = tovrin::tr(QStringLiteral("add")) + QLatin1Char(' ') + localizedName(nodeType);
    *sheet = BottomSheetService::openInputBottomSheet(context, tovrin::tr(QStringLiteral("add")),
                                                      nameFieldLabel(nodeType), onSubmit, title, QString());
    return *sheet;
}

} // namespace tovrin
