/*
 * Drives cut, copy, paste and duplicate of graph nodes on an open project screen and checks what
 * they leave in the clipboard, the toasts, the recorded repository calls and the dimmed rows. A
 * test opens the fixed plant below, fills the clipboard through a node's menu or directly through
 * the service, lets the screen catch up with settle(), and then acts and compares. One table of
 * paste cases runs twice, once in the list view and once in the graph view. The functions that
 * decide which nodes lie in a cut subtree are also tested on their own, over a small graph with a
 * cycle.
 */
#include "core/presentation/widgets/buttons/ink_button.h"
#include "features/graph/presentation/state/clipboard_service.h"
#include "features/graph/presentation/widgets/copy_node_dialogue_content_widget.h"
#include "features/graph/presentation/widgets/copy_type.h"
#include "features/graph/presentation/widgets/cut_subtree.h"
#include "features/graph/presentation/widgets/duplicate_node_dialogue_content_widget.h"
#include "features/graph/presentation/widgets/graph_actions_interactor.h"
#include "features/graph/presentation/widgets/graph_list_content_widget.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/graph_ui_test_stack.h"
#include "features/graph/presentation/widgets/list_node_tile_widget.h"
#include "features/graph/presentation/widgets/list_screen.h"
#include "features/graph/presentation/widgets/node_dialog_radio_row.h"
#include "features/graph/presentation/widgets/node_list_widget.h"
#include "support/accessibility_tree.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

inline void PrintTo(const ClipboardEntry& entry, std::ostream* os) {
    *os << entry.toString().toStdString();
}

// Held by the entry that opening the fixture's project must drop, so it has to differ from
// test::kGraphProject.
const QString kOtherProject = QStringLiteral("01hotherproject00000000000");

// main → system "Feed water" → subsystem "Pumps" → subsystem "Spare pumps" → item "Pump B";
// "Pumps" → item "Pump A" → part "Seal"; main → system "Heating" (no children).
QList<Node> clipboardPlant() {
    using test::graphNode;
    // Parents are given only through the child lists; no node names its own parent. "Pumps" holds
    // both an item and a nested subsystem, so that item1 can be pasted into its sibling sub2, and
    // sub1 into sub2, its own descendant.
    return {
        graphNode(QStringLiteral("main"), NodeType::main, {QStringLiteral("sys1"), QStringLiteral("sys2")},
                  QStringLiteral("Boiler house")),
        graphNode(QStringLiteral("sys1"), NodeType::system, {QStringLiteral("sub1")}, QStringLiteral("Feed water")),
        graphNode(QStringLiteral("sys2"), NodeType::system, {}, QStringLiteral("Heating")),
        graphNode(QStringLiteral("sub1"), NodeType::subsystem, {QStringLiteral("item1"), QStringLiteral("sub2")},
                  QStringLiteral("Pumps")),
        graphNode(QStringLiteral("item1"), NodeType::item, {QStringLiteral("part1")}, QStringLiteral("Pump A")),
        graphNode(QStringLiteral("part1"), NodeType::part, {}, QStringLiteral("Seal")),
        graphNode(QStringLiteral("sub2"), NodeType::subsystem, {QStringLiteral("item2")},
                  QStringLiteral("Spare pumps")),
        graphNode(QStringLiteral("item2"), NodeType::item, {}, QStringLiteral("Pump B")),
    };
}

// Holds the helpers the tests share for opening menus, pasting and reading results. The screen,
// clipboard, repository and window they act on come from GraphScreenFixture.
class NodeClipboardActionsTest : public ::testing::Test, protected test::GraphScreenFixture {
protected:
    // The menu of a node at its own level, as texts.
    QStringList menuOf(const QString& level, const QString& nodeId) {
        // The list shows the children of the active node, so the node's parent has to be active
        // before its row can open a menu. An empty level brings up the main node itself.
        activate(level);
        // The texts are read while the menu is open. Closing it afterwards lets the next case
        // start without one.
        const QStringList texts = menuTexts(openNodeMenu(nodeId));
        closeMenus();
        return texts;
    }

    // Runs every paste case in one view: true stays in the list, false switches to the graph
    // first.
    void runPasteCases(bool inListView);

    // Calls the interactor instead of the menu, so a paste can be tried on a target that has no
    // row on screen, and with an empty clipboard, when the menu offers no paste. Deferred
    // deletions are flushed at the end so that a later findChild does not return a widget that is
    // only waiting to be deleted.
    void paste(const QString& targetId) {
        screen()->interactor()->onNodePaste(screen(), node(targetId));
        settle();
        test::flushDeletes();
    }

    // The filter matches "move " anywhere in a call, not just at its start. That is enough as long
    // as no node name in the plant contains this text.
    QStringList moves() const { return stack.repository->calls.filter(QStringLiteral("move ")); }

    // Gives title and message as one string, for example "success: pasteSuccess". Without a toast
    // it gives a fixed marker, so a comparison fails with a readable text instead of dereferencing
    // null.
    QString toastText() const {
        AnimatedToast* current = toast();
        if (current == nullptr) {
            return QStringLiteral("<no toast>");
        }
        return current->title() + QStringLiteral(": ") + current->message();
    }

    // Fills in the fixture's project. The argument order differs from the entry's own: the
    // operation comes first here but sixth in ClipboardEntry.
    ClipboardEntry entry(ClipboardOperation operation, const QString& nodeId, const QString& name, NodeType type,
                         const QString& parentId, bool includeChildren) const {
        return ClipboardEntry{nodeId, name, type, test::kGraphProject, parentId, operation, includeChildren};
    }
};

// One open screen serves all cases, as each one replaces what the clipboard holds. Whether paste
// appears depends on the held type and the target: a held subsystem is offered to a system but not
// to the main node, a held system to the main node but not to another system.
TEST_F(NodeClipboardActionsTest, TheMenuFollowsTheCutSubtreeAndWhatTheClipboardHolds) {
    // At or below the cut node rename, cut, duplicate and delete are missing, and paste is not
    // offered either.
    const QStringList cutSubtree{QStringLiteral("information"), QStringLiteral("copy")};
    const QStringList free{QStringLiteral("information"), QStringLiteral("rename"),    QStringLiteral("copy"),
                           QStringLiteral("cut"),         QStringLiteral("duplicate"), QStringLiteral("delete")};
    // The lists are compared in order, so paste has to stand exactly between cut and duplicate.
    const QStringList freeWithPaste{
        QStringLiteral("information"), QStringLiteral("rename"),    QStringLiteral("copy"),  QStringLiteral("cut"),
        QStringLiteral("paste"),       QStringLiteral("duplicate"), QStringLiteral("delete")};
    struct Case {
        const char* name;
        // Called on the fixture's clipboard right before the menu opens, not while the table is
        // built, because every case needs its own content at that moment.
        std::function<void(ClipboardService&)> hold;
        // The node made active before the menu opens: the parent of the asked node, or empty for
        // the main node.
        const char* level;
        const char* node;
        QStringList entries;
    };
    // cutNode takes no flag for the children: a cut takes the whole subtree, and its entry records
    // includeChildren as true.
    const auto cutPumps = [](ClipboardService& c) {
        c.cutNode(QStringLiteral("sub1"), QStringLiteral("Pumps"), NodeType::subsystem, QStringLiteral("sys1"),
                  test::kGraphProject);
    };
    // The case "a system with a system held" asks for the menu of sys2 itself. Unlike a cut, a
    // copy takes nothing away from the menu of its own source.
    const auto copySystem = [](ClipboardService& c) {
        c.copyNode(true, QStringLiteral("sys2"), QStringLiteral("Heating"), NodeType::system, QStringLiteral("main"),
                   test::kGraphProject);
    };
    // Clears explicitly, since the entry of the case before would otherwise still be held.
    const auto nothing = [](ClipboardService& c) { c.clear(); };
    const QList<Case> cases = {
        {"the cut node itself", cutPumps, "sys1", "sub1", cutSubtree},
        {"a child of the cut node", cutPumps, "sub1", "item1", cutSubtree},
        {"a grandchild of the cut node", cutPumps, "item1", "part1", cutSubtree},
        {"a subsystem below the cut node", cutPumps, "sub1", "sub2", cutSubtree},
        {"a system outside, which takes the cut subsystem", cutPumps, "main", "sys2", freeWithPaste},
        {"the cut node's parent, which takes it back", cutPumps, "main", "sys1", freeWithPaste},
        {"the main node with a system held",
         copySystem,
         "",
         "main",
         {QStringLiteral("information"), QStringLiteral("rename"), QStringLiteral("paste")}},
        {"the main node with a subsystem held",
         cutPumps,
         "",
         "main",
         {QStringLiteral("information"), QStringLiteral("rename")}},
        {"the main node with nothing held",
         nothing,
         "",
         "main",
         {QStringLiteral("information"), QStringLiteral("rename")}},
        {"a system with a system held", copySystem, "main", "sys2", free},
        {"a part with nothing held", nothing, "item1", "part1", free},
    };
    openList(clipboardPlant());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.hold(*clipboard);
        // Lets the screen take up the clipboard change before the menu is opened.
        settle();
        EXPECT_EQ(menuOf(QLatin1String(c.level), QLatin1String(c.node)), c.entries);
    }
}

TEST_F(NodeClipboardActionsTest, CutAndCopyFromTheMenuFillTheClipboard) {
    openList(clipboardPlant(), QStringLiteral("main"));

    // sys1 has a child, yet cutting it asks nothing: the entry is there at once, with
    // includeChildren true. A copy of the same node would open the dialog.
    choose(openNodeMenu(QStringLiteral("sys1")), QStringLiteral("cut"));
    EXPECT_EQ(clipboard->currentEntry(),
              entry(ClipboardOperation::cut, QStringLiteral("sys1"), QStringLiteral("Feed water"), NodeType::system,
                    QStringLiteral("main"), true));
    EXPECT_EQ(toastText(), QStringLiteral("success: nodeCut"));
    EXPECT_EQ(toast()->type(), ToastType::success);

    // A node without children is copied at once, with its children, in place of the cut.
    choose(openNodeMenu(QStringLiteral("sys2")), QStringLiteral("copy"));
    EXPECT_EQ(window->findChild<CopyNodeDialogueContentWidget*>(), nullptr);
    EXPECT_EQ(clipboard->currentEntry(),
              entry(ClipboardOperation::copy, QStringLiteral("sys2"), QStringLiteral("Heating"), NodeType::system,
                    QStringLiteral("main"), true));
    // The copy replaces the whole entry, so no node stays marked as cut.
    EXPECT_EQ(clipboard->cutNodeId(), std::nullopt);
    EXPECT_EQ(toastText(), QStringLiteral("success: nodeCopied"));

    // The main node has no parent: its entry records "".
    activate(QString());
    // Goes straight to the interactor because the menu of the main node has no cut entry.
    screen()->interactor()->onNodeCut(list(), node(QStringLiteral("main")));
    // QString compares null and empty as equal, so either form of an empty parent id passes.
    EXPECT_EQ(clipboard->currentEntry()->parentId, QString());
}

// The two passes differ only in the click on the second row. The flag of the case must come back
// as includeChildren in the entry.
TEST_F(NodeClipboardActionsTest, ANodeWithChildrenAsksWhetherItsSubtreeGoesWithIt) {
    struct Case {
        const char* name;
        bool withChildren;
    };
    openList(clipboardPlant(), QStringLiteral("main"));
    for (const Case& c : {Case{"the node alone", false}, Case{"with all below", true}}) {
        SCOPED_TRACE(c.name);
        // Without this the entry of the first pass would still be held in the second, and the
        // check that nothing is held before the confirmation would fail.
        clipboard->clear();
        settle();
        choose(openNodeMenu(QStringLiteral("sys1")), QStringLiteral("copy"));
        // Found by type in the whole window, which is unambiguous only while a single dialog
        // exists. That is one reason each pass ends by checking that the dialog is gone.
        auto* content = window->findChild<CopyNodeDialogueContentWidget*>();
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->objectName(), QStringLiteral("copyNodeDialogContent"));
        // Nothing is held until the choice is confirmed; every dialog starts with the node alone.
        EXPECT_EQ(clipboard->currentEntry(), std::nullopt);
        EXPECT_EQ(content->selection(), CopyType::one);
        EXPECT_TRUE(content->oneRow()->isSelected());
        EXPECT_EQ(content->oneRow()->objectName(), QStringLiteral("copyOptionOne"));
        EXPECT_EQ(content->oneRow()->text(), QStringLiteral("copyOnlyCurrentElement"));
        EXPECT_EQ(content->oneAndChildrenRow()->objectName(), QStringLiteral("copyOptionOneAndChildren"));
        EXPECT_EQ(content->oneAndChildrenRow()->text(), QStringLiteral("copyElementWithAllElements"));
        // The dialog starts on CopyType::one, so the pass for the node alone confirms without
        // touching a row.
        if (c.withChildren) {
            QTest::mouseClick(content->oneAndChildrenRow(), Qt::LeftButton);
            EXPECT_EQ(content->selection(), CopyType::oneAndChildren);
            EXPECT_FALSE(content->oneRow()->isSelected());
            test::saveGrab(window.get(), QStringLiteral("graph_screen_copy_dialog"));
            // Every control of the dialog has a name for assistive technology.
            EXPECT_EQ(test::unnamedControls(test::accessibleTree(window.get())), QStringList());
        }
        auto* confirm = window->findChild<QAbstractButton*>(QStringLiteral("copyNodeConfirmButton"));
        ASSERT_NE(confirm, nullptr);
        // A button without an accessible name of its own is announced by its text, so the label
        // may be found in either place.
        EXPECT_EQ(confirm->accessibleName().isEmpty() ? confirm->text() : confirm->accessibleName(),
                  QStringLiteral("copy"));
        QTest::mouseClick(confirm, Qt::LeftButton);
        settle();
        // The closed dialog may still be waiting for its deferred deletion, and findChild would
        // return it.
        test::flushDeletes();
        EXPECT_EQ(window->findChild<CopyNodeDialogueContentWidget*>(), nullptr);
        EXPECT_EQ(clipboard->currentEntry(),
                  entry(ClipboardOperation::copy, QStringLiteral("sys1"), QStringLiteral("Feed water"),
                        NodeType::system, QStringLiteral("main"), c.withChildren));
        EXPECT_EQ(toastText(), QStringLiteral("success: nodeCopied"));
    }

    // "cancel" holds nothing.
    clipboard->clear();
    settle();
    choose(openNodeMenu(QStringLiteral("sys1")), QStringLiteral("copy"));
    auto* cancel = window->findChild<QAbstractButton*>(QStringLiteral("cancelButton"));
    if (cancel != nullptr) {
        QTest::mouseClick(cancel, Qt::LeftButton);
        settle();
        test::flushDeletes();
        EXPECT_EQ(window->findChild<CopyNodeDialogueContentWidget*>(), nullptr);
    }
    EXPECT_EQ(clipboard->currentEntry(), std::nullopt);
}

// Each paste case from the level of "Pumps" in the list view, or with "Pumps" active in the graph view.
void NodeClipboardActionsTest::runPasteCases(bool inListView) {
    // The recorded create and move calls end or continue with the user who made them, so the
    // expected texts are built with the owner that loadOwner() sets below.
    const QString owner = test::kGraphOwner;
    struct Case {
        const char* name;
        // Its operation also chooses whether the clipboard is filled through cutNode or copyNode.
        ClipboardEntry held;
        const char* target;
        // The message the repository fails with, or nullopt when it succeeds. The same text must
        // reach the user in the error toast.
        std::optional<QString> failing;
        // What is expected afterwards.
        QStringList calls;
        QString toast;
        // A cut is gone after every case here, whether it was moved, refused or failed. A copy
        // stays in every case, so it can be pasted again.
        std::optional<ClipboardEntry> remaining;
        // In the graph view; the list stays at the level it shows.
        bool activeCleared;
    };
    const ClipboardEntry cutPumps = entry(ClipboardOperation::cut, QStringLiteral("sub1"), QStringLiteral("Pumps"),
                                          NodeType::subsystem, QStringLiteral("sys1"), true);
    const ClipboardEntry copyPumps = entry(ClipboardOperation::copy, QStringLiteral("sub1"), QStringLiteral("Pumps"),
                                           NodeType::subsystem, QStringLiteral("sys1"), true);
    // Neither "gone" nor "sub9" is in the plant, so the source cannot be looked up in the loaded
    // graph. A copy can still be made from the name and type kept in the entry, while a cut is
    // sent to the repository as a move and fails there.
    const ClipboardEntry copyGone = entry(ClipboardOperation::copy, QStringLiteral("gone"), QStringLiteral("Old pump"),
                                          NodeType::item, QStringLiteral("sub9"), true);
    const ClipboardEntry cutGone = entry(ClipboardOperation::cut, QStringLiteral("gone"), QStringLiteral("Old pump"),
                                         NodeType::item, QStringLiteral("sub9"), true);
    // The one held entry with includeChildren false. It shows up as children=0 in the expected
    // calls, although item1 has a child.
    const ClipboardEntry copyPumpAlone = entry(ClipboardOperation::copy, QStringLiteral("item1"),
                                               QStringLiteral("Pump A"), NodeType::item, QStringLiteral("sub1"), false);
    const ClipboardEntry cutPumpA = entry(ClipboardOperation::cut, QStringLiteral("item1"), QStringLiteral("Pump A"),
                                          NodeType::item, QStringLiteral("sub1"), true);
    // In the expected calls delete=1 marks a cut and delete=0 a copy, and children repeats
    // includeChildren. Pump A pasted into sub2 thus gives "delete=1 children=1" when cut and
    // "delete=0 children=0" when copied alone.
    const QList<Case> cases = {
        {"a cut onto its own parent is refused and dropped",
         cutPumps,
         "sys1",
         std::nullopt,
         {},
         QStringLiteral("warning: cutPasteSameParentError"),
         std::nullopt,
         true},
        {"a copy of a deleted node becomes a new node of its name and type",
         copyGone,
         "sys2",
         std::nullopt,
         {QStringLiteral("create 01hcopy0000000000000000001 \"Old pump\" item under sys2 by ") + owner},
         QStringLiteral("success: pasteSuccess"),
         copyGone,
         true},
        {"a cut of a deleted node fails with the failure's message and is dropped",
         cutGone,
         "sys2",
         QStringLiteral("Node not found"),
         {QStringLiteral("move gone to sys2 by %1 delete=1 children=1 name=Old pump").arg(owner)},
         QStringLiteral("error: Node not found"),
         std::nullopt,
         false},
        {"a copy with children under its own descendant is copied once",
         copyPumps,
         "sub2",
         std::nullopt,
         {QStringLiteral("move sub1 to sub2 by %1 delete=0 children=1 name=Pumps").arg(owner)},
         QStringLiteral("success: pasteSuccess"),
         copyPumps,
         true},
        {"a copy of the node alone elsewhere",
         copyPumpAlone,
         "sub2",
         std::nullopt,
         {QStringLiteral("move item1 to sub2 by %1 delete=0 children=0 name=Pump A").arg(owner)},
         QStringLiteral("success: pasteSuccess"),
         copyPumpAlone,
         true},
        {"a cut elsewhere is moved and dropped",
         cutPumpA,
         "sub2",
         std::nullopt,
         {QStringLiteral("move item1 to sub2 by %1 delete=1 children=1 name=Pump A").arg(owner)},
         QStringLiteral("success: moveSuccess"),
         std::nullopt,
         true},
        {"a failed copy stays for another try",
         copyPumpAlone,
         "sub2",
         QStringLiteral("Target not found"),
         {QStringLiteral("move item1 to sub2 by %1 delete=0 children=0 name=Pump A").arg(owner)},
         QStringLiteral("error: Target not found"),
         copyPumpAlone,
         false},
    };
    // The changes are recorded with the signed-in user's id, so the owner has to be loaded before
    // the first paste.
    test::loadOwner(*user);
    openList(clipboardPlant());
    // openList() leaves the screen in the list view, so one switch leads to the graph view.
    if (!inListView) {
        screen()->navigationService()->switchView();
        settle();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings every case to the same start, whatever the paste before left behind: no recorded
        // calls, its own failure setting and sub1 active.
        stack.repository->calls.clear();
        stack.repository->failing = c.failing;
        controller->removeImmediately();
        activate(QStringLiteral("sub1"));
        // Filled directly and not through a menu, because the node "gone" has no row that could
        // open one.
        if (c.held.operation == ClipboardOperation::cut) {
            clipboard->cutNode(c.held.nodeId, c.held.nodeName, c.held.nodeType, c.held.parentId, c.held.projectId);
        } else {
            clipboard->copyNode(c.held.includeChildren, c.held.nodeId, c.held.nodeName, c.held.nodeType,
                                c.held.parentId, c.held.projectId);
        }
        settle();

        paste(QLatin1String(c.target));

        QStringList mutations = stack.repository->calls;
        // Reading the tree is recorded in the same list, as calls that begin with "load ". Only
        // changes are compared here.
        mutations.removeIf([](const QString& call) { return call.startsWith(QLatin1String("load ")); });
        EXPECT_EQ(mutations, c.calls);
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_EQ(clipboard->currentEntry(), c.remaining);
        // A missing active node reads as an empty id. In the graph view a paste that succeeds or
        // is refused clears it, while one that fails keeps sub1. In the list view it is sub1 in
        // every case.
        EXPECT_EQ(lastGraphCubit->state().activeNodeId().value_or(QString()),
                  c.activeCleared && !inListView ? QString() : QStringLiteral("sub1"));
        // The duplicate dialog belongs to a copy pasted onto its own parent, and no case here is
        // one.
        EXPECT_EQ(window->findChild<DuplicateNodeDialogueContentWidget*>(), nullptr);
    }
}

TEST_F(NodeClipboardActionsTest, PastingDecidesByWhatIsHeldAndWhereAndTheListStaysAtItsLevel) {
    runPasteCases(true);
}

TEST_F(NodeClipboardActionsTest, PastingInTheGraphViewLeavesNoActiveNode) {
    runPasteCases(false);
}

// sub1 is copied and pasted onto sys1, the parent its entry records. Instead of moving or copying
// anything, the paste has to open the duplicate dialog and wait for the choice.
TEST_F(NodeClipboardActionsTest, ACopyPastedOntoItsOwnParentAsksForADuplicate) {
    test::loadOwner(*user);
    openList(clipboardPlant(), QStringLiteral("sys1"));
    clipboard->copyNode(false, QStringLiteral("sub1"), QStringLiteral("Pumps"), NodeType::subsystem,
                        QStringLiteral("sys1"), test::kGraphProject);
    settle();
    // Kept for comparison: the copy made next through the menu, confirmed with the dialog's first
    // choice of the node alone, must produce an equal entry.
    const std::optional<ClipboardEntry> held = clipboard->currentEntry();
    choose(openNodeMenu(QStringLiteral("sub1")), QStringLiteral("copy"));
    // Back to the copy of the node alone, then paste it where it is.
    QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("copyNodeConfirmButton")), Qt::LeftButton);
    settle();
    test::flushDeletes();
    // The paste is chosen on the target, and the row of sys1 is shown at the level of the main
    // node.
    activate(QStringLiteral("main"));
    choose(openNodeMenu(QStringLiteral("sys1")), QStringLiteral("paste"));

    auto* content = window->findChild<DuplicateNodeDialogueContentWidget*>();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->selection(), DuplicateType::one);
    EXPECT_TRUE(content->oneRow()->isSelected());
    EXPECT_EQ(content->oneRow()->text(), QStringLiteral("duplicateOnlyCurrentElement"));
    // While the dialog is open nothing has been changed, and the entry is still held.
    EXPECT_TRUE(moves().isEmpty());
    EXPECT_EQ(clipboard->currentEntry(), held);
    // The dialog duplicates the source node.
    QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("duplicateNodeConfirmButton")),
                      Qt::LeftButton);
    settle();
    test::flushDeletes();
    // Checked with contains because loads are recorded in the same list. The new node takes name,
    // type and parent from the source and gets an id of its own.
    EXPECT_TRUE(stack.repository->calls.contains(
        QStringLiteral("create 01hcopy0000000000000000001 \"Pumps\" subsystem under sys1 by ") + test::kGraphOwner))
        << stack.repository->calls.join(QLatin1Char('\n')).toStdString();
}

TEST_F(NodeClipboardActionsTest, PastingWithAnEmptyClipboardDoesNothing) {
    // With the owner loaded, a missing user cannot be the reason that nothing happens.
    test::loadOwner(*user);
    openList(clipboardPlant(), QStringLiteral("sys1"));
    // Opening the screen has already recorded calls. Once they are cleared, even a reload caused
    // by the paste would fail the check below.
    stack.repository->calls.clear();
    paste(QStringLiteral("sys2"));
    EXPECT_TRUE(stack.repository->calls.isEmpty());
    EXPECT_EQ(toast(), nullptr);
    EXPECT_EQ(lastGraphCubit->state().activeNodeId(), QStringLiteral("sys1"));
}

TEST_F(NodeClipboardActionsTest, TheRowsOfTheCutSubtreeDimAtOnceAndComeBack) {
    openList(clipboardPlant(), QStringLiteral("sub1"));
    // Looks at the rows of the shown level only. The ids are sorted so that the comparison does
    // not depend on the order of the rows.
    const auto cutRows = [this] {
        QStringList cut;
        for (ListNodeTileWidget* tile : list()->tiles()) {
            if (tile->isCut()) {
                cut << tile->node().id().value();
            }
        }
        cut.sort();
        return cut;
    };
    EXPECT_TRUE(cutRows().isEmpty());

    clipboard->cutNode(QStringLiteral("sub1"), QStringLiteral("Pumps"), NodeType::subsystem, QStringLiteral("sys1"),
                       test::kGraphProject);
    settle();
    // sub1 has no row at its own level, so its two children are the dimmed ones.
    EXPECT_EQ(cutRows(), (QStringList{QStringLiteral("item1"), QStringLiteral("sub2")}));
    test::saveGrab(window.get(), QStringLiteral("graph_screen_cut_subtree"));

    // Only the cut row itself at its parent's level.
    activate(QStringLiteral("sys1"));
    EXPECT_EQ(cutRows(), QStringList{QStringLiteral("sub1")});

    // A copy in place of the cut, then a clear: no row is dimmed.
    clipboard->copyNode(true, QStringLiteral("sub1"), QStringLiteral("Pumps"), NodeType::subsystem,
                        QStringLiteral("sys1"), test::kGraphProject);
    settle();
    EXPECT_TRUE(cutRows().isEmpty());
    // Cut once more, so that the check after clear() starts from a dimmed row. The copy above has
    // already removed the first dimming.
    clipboard->cutNode(QStringLiteral("sub1"), QStringLiteral("Pumps"), NodeType::subsystem, QStringLiteral("sys1"),
                       test::kGraphProject);
    settle();
    EXPECT_EQ(cutRows(), QStringList{QStringLiteral("sub1")});
    clipboard->clear();
    settle();
    EXPECT_TRUE(cutRows().isEmpty());
}

TEST_F(NodeClipboardActionsTest, TheCutSubtreeTestEndsOnCyclesAndLooksOnlyBelowTheCutNode) {
    using test::graphNode;
    // a → b → c → a (a cycle a peer's moves could leave), d apart.
    const NodeMap nodes = NodeMap::fromList({
        graphNode(QStringLiteral("a"), NodeType::subsystem, {QStringLiteral("b")}),
        graphNode(QStringLiteral("b"), NodeType::subsystem, {QStringLiteral("c")}),
        graphNode(QStringLiteral("c"), NodeType::subsystem, {QStringLiteral("a"), QStringLiteral("missing")}),
        graphNode(QStringLiteral("d"), NodeType::subsystem, {QStringLiteral("a")}),
    });
    struct Case {
        const char* name;
        std::optional<QString> cut;
        const char* asked;
        bool expected;
    };
    // With b cut, the walk b → c → a reaches a through the cycle. With a cut, a → b → c reaches
    // "missing", which only stands in c's child list. d lists a but nothing below a lists d, so d
    // stays outside. A cut id without a node, such as x, marks nothing here.
    for (const Case& c : {
             Case{"nothing cut", std::nullopt, "a", false},
             Case{"the cut node", QStringLiteral("b"), "b", true},
             Case{"below the cut node", QStringLiteral("a"), "c", true},
             Case{"round the cycle", QStringLiteral("b"), "a", true},
             Case{"a node that is not loaded but listed", QStringLiteral("a"), "missing", true},
             Case{"outside, through the cycle", QStringLiteral("a"), "d", false},
             Case{"a cut node that is not loaded", QStringLiteral("x"), "a", false},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isNodeInCutSubtree(nodes, c.cut, QLatin1String(c.asked)), c.expected);
        // The graph's one walk for all its nodes answers alike.
        EXPECT_EQ(cutSubtreeIds(nodes, c.cut).contains(QLatin1String(c.asked)), c.expected);
    }
    // Both c and d list a as a child, and c is the parent expected. d is in no child list, which
    // gives an empty id.
    EXPECT_EQ(parentIdInTree(nodes, QStringLiteral("a")), QStringLiteral("c"));
    EXPECT_EQ(parentIdInTree(nodes, QStringLiteral("d")), QString());
}

TEST_F(NodeClipboardActionsTest, OpeningAProjectDropsAnEntryOfAnotherOne) {
    // Placed before the project is opened, so the opening itself has to drop it.
    clipboard->copyNode(true, QStringLiteral("x"), QStringLiteral("Other"), NodeType::system, QStringLiteral("m"),
                        kOtherProject);
    open(clipboardPlant());
    EXPECT_EQ(clipboard->currentEntry(), std::nullopt);

    // Leaves the project so that it can be opened a second time, now with an entry of the same
    // project, which has to survive.
    router->pop();
    settle();
    clipboard->copyNode(true, QStringLiteral("sys2"), QStringLiteral("Heating"), NodeType::system,
                        QStringLiteral("main"), test::kGraphProject);
    open(clipboardPlant());
    EXPECT_TRUE(clipboard->currentEntry().has_value());
}

TEST_F(NodeClipboardActionsTest, CopyTypeHasItsTextForm) {
    EXPECT_EQ(copyTypeToString(CopyType::one), QStringLiteral("CopyType.one"));
    EXPECT_EQ(copyTypeToString(CopyType::oneAndChildren), QStringLiteral("CopyType.oneAndChildren"));
}

} // namespace
} // namespace tovrin
