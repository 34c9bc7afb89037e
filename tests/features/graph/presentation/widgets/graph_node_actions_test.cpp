/*
 * Drives the graph's list screen through its node actions and compares what the window shows and
 * what reached the repository with fixed texts. A test opens the sample tree, starts an action
 * from a row's menu or through the interactor, finds the resulting menu, sheet or dialog among the
 * window's children, and operates it. Effects are read from the repository's recorded calls, the
 * router's location, the graph cubit's state or the toast. Sheets and dialogs go away by deferred
 * deletion, so a lookup that must no longer find one comes after the event loop has settled and
 * pending deletes were flushed.
 */
#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "features/graph/presentation/widgets/create_node_button_widget.h"
#include "features/graph/presentation/widgets/delete_node_dialogue_content_widget.h"
#include "features/graph/presentation/widgets/duplicate_node_dialogue_content_widget.h"
#include "features/graph/presentation/widgets/duplicate_type.h"
#include "features/graph/presentation/widgets/graph_actions_interactor.h"
#include "features/graph/presentation/widgets/graph_list_content_widget.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/graph_ui_test_stack.h"
#include "features/graph/presentation/widgets/list_header_widget.h"
#include "features/graph/presentation/widgets/list_node_tile_widget.h"
#include "features/graph/presentation/widgets/list_screen.h"
#include "features/graph/presentation/widgets/node_dialog_radio_row.h"
#include "features/graph/presentation/widgets/node_list_widget.h"
#include "features/graph/presentation/widgets/node_options_bottom_sheet_widget.h"
#include "support/accessibility_tree.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Notes every copy it is asked for; answers with its failure when it has one.
class ScriptedDetails final : public NodeDetailsHolder {
public:
    // The log is shared between the holders of one test, so it also shows the order in which the
    // kinds were asked. Without a failure argument the holder succeeds.
    ScriptedDetails(QString kind, std::shared_ptr<QStringList> asked, std::optional<QString> failing = std::nullopt)
        : m_kind(std::move(kind)), m_asked(std::move(asked)), m_failing(std::move(failing)) {}

    QCoro::Task<FailureOr<Unit>> duplicateAllData(QString, QString) override {
        // Noted before the outcome is decided, so a kind that fails stands in the log too, and the
        // log alone does not tell success from failure.
        m_asked->append(m_kind);
        if (m_failing) {
            co_return Left(Failure(*m_failing));
        }
        co_return Right(Unit{});
    }
    void close() override {}

private:
    QString m_kind;
    std::shared_ptr<QStringList> m_asked;
    std::optional<QString> m_failing;
};

// Protected inheritance keeps the screen helpers usable in the tests, since TEST_F derives a class
// from this one for each test.
class GraphNodeActionsTest : public ::testing::Test, protected test::GraphScreenFixture {
protected:
    ListHeaderCrumbsWidget* crumbs() const { return screen()->body()->listHeader()->crumbs(); }

    QStringList tileIds() const {
        QList<Node> shown;
        for (ListNodeTileWidget* tile : list()->tiles()) {
            shown.append(tile->node());
        }
        std::sort(shown.begin(), shown.end(), [this](const Node& a, const Node& b) {
            return list()->tileFor(a.id().value())->y() < list()->tileFor(b.id().value())->y();
        });
        return test::nodeIds(shown);
    }

    QList<NodeType> createButtonTypes() const {
        QList<CreateNodeButtonWidget*> buttons = list()->createButtons();
        std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        QList<NodeType> types;
        for (CreateNodeButtonWidget* button : buttons) {
            types.append(button->nodeType());
        }
        return types;
    }

    QStringList crumbIds() const {
        QList<Node> shown;
        for (ListHeaderTileWidget* tile : crumbs()->visibleTiles()) {
            shown.append(tile->node());
        }
        return test::nodeIds(shown);
    }

    // Searches the labels at any depth below the sheet and wants the whole text to match; a label
    // that merely contains the text does not count.
    static bool hasLabel(QWidget* sheet, const QString& text) {
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            if (label->text() == text) {
                return true;
            }
        }
        return false;
    }

    // The content of the open dialog.
    template <typename T>
    T* dialogContent() const {
        // Null when no such widget exists, so callers assert on the result before they use it. A
        // dialog that is closed but not yet deleted would still be found here.
        return window->findChild<T*>();
    }
};

// Walks down the sample tree one level per case and compares the complete menu, so a missing,
// additional or reordered entry fails just as a wrong one does.
TEST_F(GraphNodeActionsTest, TheNodeMenuOffersWhatTheNodesTypePermits) {
    struct Case {
        const char* name;
        // The node activated before the menu is opened: the parent whose list holds the row, or
        // empty for the level on which the main node itself is a row.
        const char* level;
        const char* node;
        QStringList entries;
    };
    // The main node can be neither copied, cut, duplicated nor deleted, so its menu stops after
    // the first two entries of the full one.
    const QStringList limited{QStringLiteral("information"), QStringLiteral("rename")};
    const QStringList full{QStringLiteral("information"), QStringLiteral("rename"),    QStringLiteral("copy"),
                           QStringLiteral("cut"),         QStringLiteral("duplicate"), QStringLiteral("delete")};
    const QList<Case> cases = {
        {"the main node: information and rename only", "", "main", limited},
        {"a system", "main", "sys1", full},
        {"a subsystem", "sys1", "sub1", full},
        {"an item", "sub1", "item1", full},
        {"a part", "item1", "part1", full},
    };
    openList(test::boilerHouse());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the menu is opened, because the row asked for next belongs to this
        // level: item1, for example, is reached with sub1 active.
        activate(QLatin1String(c.level));
        QMenu* menu = openNodeMenu(QLatin1String(c.node));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), QStringLiteral("nodeOptionsMenu"));
        EXPECT_EQ(menuTexts(menu), c.entries);
        // Closed within the pass, so that the next case reads its own menu and not this one.
        closeMenus();
    }
}

// The more button, a secondary click and a long press on the row open the same menu.
TEST_F(GraphNodeActionsTest, TheRowsMenuOpensFromTheMoreButtonASecondaryClickAndALongPress) {
    openList(test::boilerHouse(), QStringLiteral("main"));
    const QStringList expected{QStringLiteral("information"), QStringLiteral("rename"),    QStringLiteral("copy"),
                               QStringLiteral("cut"),         QStringLiteral("duplicate"), QStringLiteral("delete")};
    struct Way {
        const char* name;
        // Performs only the gesture on the tile it is given; settling and reading the menu are the
        // same for the three ways and stay in the loop.
        std::function<void(ListNodeTileWidget*)> open;
    };
    const QList<Way> ways = {
        {"more button",
         [](ListNodeTileWidget* tile) { QTest::mousePress(tile->rightSection()->moreButton(), Qt::LeftButton); }},
        {"secondary click",
         [](ListNodeTileWidget* tile) {
             // The event carries the position twice, local and on the screen, as Qt requires. It
             // can live on the stack because sendEvent delivers it before returning.
             QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(60, 20), tile->mapToGlobal(QPoint(60, 20)));
             QApplication::sendEvent(tile->rightSection(), &event);
         }},
        {"long press",
         [this](ListNodeTileWidget* tile) {
             // The button is pressed and not released, since a release would end the press before
             // the delay is over. The test's scheduler is then moved forward by exactly the long
             // press delay, so no real time has to pass.
             QTest::mousePress(tile->rightSection(), Qt::LeftButton, {}, QPoint(60, 20));
             scheduler->advance(ListNodeTileWidget::kLongPressDelay);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.open(list()->tileFor(QStringLiteral("sys1")));
        settle();
        EXPECT_EQ(menuTexts(openMenu()), expected);
        closeMenus();
        // A long press is no tap: the level stays.
        EXPECT_EQ(lastGraphCubit->state().activeNodeId(), QStringLiteral("main"));
    }
}

// Three outcomes are possible when a child is added: one permitted type goes straight to its
// create sheet, several types bring up the choice sheet, and none opens nothing. Each case checks
// its expected outcome and that the other kind of sheet is absent.
TEST_F(GraphNodeActionsTest, AddingAChildOffersTheTypesItsParentMayHold) {
    struct Case {
        const char* name;
        // Id of the node that is to receive the child, handed to the interactor directly without
        // going through a row or button.
        const char* parent;
        // None: the create sheet of that type opens at once; the choice sheet otherwise.
        QList<NodeType> choices;
        std::optional<NodeType> direct;
    };
    const QList<Case> cases = {
        {"under the main node a system", "main", {}, NodeType::system},
        {"under a system a subsystem or an item", "sys1", {NodeType::subsystem, NodeType::item}, std::nullopt},
        {"under a subsystem a subsystem or an item", "sub1", {NodeType::subsystem, NodeType::item}, std::nullopt},
        {"under an item an item or a part", "item1", {NodeType::item, NodeType::part}, std::nullopt},
        {"under a part nothing", "part1", {}, std::nullopt},
    };
    open(test::boilerHouse());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One screen serves all the cases, so each pass has to leave the window without a sheet.
        screen()->interactor()->createNode(screen(), node(QLatin1String(c.parent)));
        settle();
        // Both lookups are made before the branches, as each branch also checks the sheet that
        // must not be there.
        auto* choice = window->findChild<NodeOptionsBottomSheetWidget*>();
        InputBottomSheet* sheet = openSheet();
        // Only the main node's case has a direct type, which is why the title below can be the
        // fixed text for a system.
        if (c.direct) {
            EXPECT_EQ(choice, nullptr);
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(sheet->titleBar()->title(), QStringLiteral("add system"));
            EXPECT_EQ(sheet->submitButton()->label(), QStringLiteral("add"));
            EXPECT_TRUE(sheet->field()->text().isEmpty());
            BottomSheet::of(sheet)->dismiss();
        } else if (!c.choices.isEmpty()) {
            EXPECT_EQ(sheet, nullptr);
            ASSERT_NE(choice, nullptr);
            // Compared as a list, so the order of the offered types counts: under item1 the item
            // comes before the part.
            EXPECT_EQ(choice->nodeTypes(), c.choices);
            EXPECT_EQ(choice->titleBar()->title(), QStringLiteral("whatDoYouWantToAdd"));
            QStringList labels;
            for (NodeOptionRowWidget* row : choice->rows()) {
                labels << row->label();
            }
            QStringList expected;
            // The labels are derived from the same types, in the same order, so the row for an
            // item has to read "add item".
            for (NodeType type : c.choices) {
                expected << QStringLiteral("add ") + nodeTypeValue(type);
            }
            EXPECT_EQ(labels, expected);
            BottomSheet::of(choice)->dismiss();
        } else {
            EXPECT_EQ(choice, nullptr);
            EXPECT_EQ(sheet, nullptr);
        }
        settle();
        // Settling lets the dismissal run its course; flushing then removes the dismissed sheet,
        // which the next pass could otherwise find and take for a new one.
        test::flushDeletes();
    }
}

// Follows one creation from end to end: choice sheet, click on a type, create sheet, submitted
// name, repository call and reload.
TEST_F(GraphNodeActionsTest, AChoiceLeadsToTheCreateSheetAndANewChild) {
    // The owner is loaded before the screen opens, because the create call checked at the end
    // names the user who made the node.
    test::loadOwner(*user);
    open(test::boilerHouse());
    screen()->interactor()->createNode(screen(), node(QStringLiteral("sys1")));
    settle();
    auto* choice = window->findChild<NodeOptionsBottomSheetWidget*>();
    ASSERT_NE(choice, nullptr);
    // Brings the sheet to the end of its animation, so the saved picture does not depend on
    // timing.
    BottomSheet::of(choice)->finishAnimation();
    test::saveGrab(window.get(), QStringLiteral("graph_screen_choice_sheet"));
    // Looked up by the object name built for the type, not by its place among the rows, so the
    // test does not depend on the order of the options.
    auto* item = window->findChild<NodeOptionRowWidget*>(GraphSemanticsIds::addOption(NodeType::item));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->label(), QStringLiteral("add item"));
    QTest::mouseClick(item, Qt::LeftButton);
    settle();
    // The choice sheet has to be really gone before the check that follows, which looks for any
    // instance still in the window.
    test::flushDeletes();

    EXPECT_EQ(window->findChild<NodeOptionsBottomSheetWidget*>(), nullptr);
    InputBottomSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleBar()->title(), QStringLiteral("add item"));
    EXPECT_TRUE(hasLabel(sheet, QStringLiteral("item name")));
    // The blanks around the name test the trimming: "  Valve  " must reach the repository as
    // "Valve", as the expected call below spells it out.
    sheet->field()->setText(QStringLiteral("  Valve  "));
    sheet->submit();
    settle();

    EXPECT_EQ(openSheet(), nullptr);
    // The whole call is compared, so the new id, the trimmed name, the type, the parent and the
    // user must all be right together.
    EXPECT_TRUE(stack.repository->calls.contains(
        QStringLiteral("create 01hcopy0000000000000000001 \"Valve\" item under sys1 by ") + test::kGraphOwner));
    // The success reloads the tree.
    EXPECT_EQ(stack.repository->calls.count(QStringLiteral("load ") + test::kGraphProject), 2);
}

// Goes through one refused and one accepted name in the same sheet, which opens filled with the
// node's present name.
TEST_F(GraphNodeActionsTest, RenamingKeepsTheNodeAndChangesItsName) {
    openList(test::boilerHouse(), QStringLiteral("main"));
    choose(openNodeMenu(QStringLiteral("sys1")), QStringLiteral("rename"));
    InputBottomSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->submitButton()->label(), QStringLiteral("rename")) << "the button says what it does";
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("Feed water"));
    EXPECT_TRUE(hasLabel(sheet, QStringLiteral("system name"))) << "the field is labelled with the type's name";
    BottomSheet::of(sheet)->finishAnimation();
    test::saveGrab(window.get(), QStringLiteral("graph_screen_rename_sheet"));

    // Too long: refused, the sheet stays.
    sheet->field()->setText(QString(101, QLatin1Char('x')));
    sheet->submit();
    settle();
    // The same pointer is expected, not just any sheet: the refusal must leave the open one in
    // place, so that the user can correct the name there.
    EXPECT_EQ(openSheet(), sheet);

    sheet->field()->setText(QStringLiteral(" Feed line "));
    sheet->submit();
    settle();
    EXPECT_EQ(openSheet(), nullptr);
    // The call carries the old id with the new name, and " Feed line " has lost its outer blanks.
    EXPECT_TRUE(stack.repository->calls.contains(QStringLiteral("edit sys1 \"Feed line\"")));
}

// The menu entry alone only opens the question; the repository call is looked for after the
// confirming button was clicked.
TEST_F(GraphNodeActionsTest, DeletingAsksFirstThenDeletesTheSubtree) {
    openList(test::boilerHouse(), QStringLiteral("main"));
    choose(openNodeMenu(QStringLiteral("sys1")), QStringLiteral("delete"));
    auto* content = dialogContent<DeleteNodeDialogueContentWidget>();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->title()->text(), QStringLiteral("delete"));
    EXPECT_EQ(content->text()->text(), QStringLiteral("deleteNodeText"));
    test::saveGrab(window.get(), QStringLiteral("graph_screen_delete_dialog"));
    // Compared with an empty list and not just counted, so a failure prints the controls that lack
    // an accessible name.
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(window.get())), QStringList());

    // Found by its object name, which leaves the accessible name as something the test can check
    // on its own.
    auto* confirm = window->findChild<QAbstractButton*>(QStringLiteral("deleteNodeConfirmButton"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->accessibleName(), QStringLiteral("yesDelete"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    settle();
    test::flushDeletes();
    // One call with the id of the top node is what the test looks for; the nodes below it are not
    // named in it.
    EXPECT_TRUE(stack.repository->calls.contains(QStringLiteral("delete sys1")));
    EXPECT_EQ(window->findChild<DeleteNodeDialogueContentWidget*>(), nullptr);
}

// Both choices are made on the same node in one open screen. The node alone becomes an ordinary
// create call with the name, type and parent of the original, while the copy with everything below
// is a single call naming the source.
TEST_F(GraphNodeActionsTest, DuplicatingTakesTheNodeAloneOrWithEverythingBelowIt) {
    struct Case {
        const char* name;
        bool withChildren;
        QString call;
    };
    const QList<Case> cases = {
        // A copy under the same parent with a new id.
        {"the node alone", false,
         QStringLiteral("create 01hcopy0000000000000000001 \"Feed water\" system under main by ") + test::kGraphOwner},
        {"with all below", true, QStringLiteral("duplicateTree sys1")},
    };
    openList(test::boilerHouse(), QStringLiteral("main"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose(openNodeMenu(QStringLiteral("sys1")), QStringLiteral("duplicate"));
        auto* content = dialogContent<DuplicateNodeDialogueContentWidget>();
        ASSERT_NE(content, nullptr);
        // Every dialog starts with the node alone.
        EXPECT_EQ(content->selection(), DuplicateType::one);
        // The second pass depends on this as well: the first dialog is gone by then, and the new
        // one must open with the default selected.
        EXPECT_TRUE(content->oneRow()->isSelected());
        EXPECT_EQ(content->oneRow()->text(), QStringLiteral("duplicateOnlyCurrentElement"));
        EXPECT_EQ(content->oneAndChildrenRow()->text(), QStringLiteral("duplicateElementWithAllElements"));
        if (c.withChildren) {
            // The rows exclude each other, so selecting the second must also clear the first; both
            // are checked, next to the selection they stand for.
            QTest::mouseClick(content->oneAndChildrenRow(), Qt::LeftButton);
            EXPECT_EQ(content->selection(), DuplicateType::oneAndChildren);
            EXPECT_FALSE(content->oneRow()->isSelected());
            EXPECT_TRUE(content->oneAndChildrenRow()->isSelected());
            test::saveGrab(window.get(), QStringLiteral("graph_screen_duplicate_dialog"));
        }
        QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("duplicateNodeConfirmButton")),
                          Qt::LeftButton);
        settle();
        test::flushDeletes();
        // The repository's log grows over both passes, so the call is searched for and not
        // compared with the whole log. On failure the message lists all recorded calls.
        EXPECT_TRUE(stack.repository->calls.contains(c.call))
            << stack.repository->calls.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(window->findChild<DuplicateNodeDialogueContentWidget*>(), nullptr);
    }
}

// Details that could not all be copied are told once, with the first failure; the other kinds are
// still copied. A copy whose details all arrived shows nothing.
TEST_F(GraphNodeActionsTest, ASingleNodeCopyWithMissingDetailsShowsOneErrorToast) {
    struct Case {
        const char* name;
        // No value lets that kind's copy succeed; a text makes it fail with that message.
        std::optional<QString> remarksFailing;
        std::optional<QString> performanceFailing;
        QString toast;
    };
    const QList<Case> cases = {
        {"all copied", std::nullopt, std::nullopt, QStringLiteral("<no toast>")},
        {"two kinds fail", QStringLiteral("Remarks not copied"), QStringLiteral("Parameters not copied"),
         QStringLiteral("error: Remarks not copied")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = std::make_shared<QStringList>();
        // Set before the list is opened, so the screen of this pass works with holders that write
        // to this pass's log.
        nodeDetailsHolders = NodeDetailsHolders{
            std::make_shared<ScriptedDetails>(QStringLiteral("general"), asked),
            std::make_shared<ScriptedDetails>(QStringLiteral("remarks"), asked, c.remarksFailing),
            std::make_shared<ScriptedDetails>(QStringLiteral("maintenance"), asked),
            std::make_shared<ScriptedDetails>(QStringLiteral("media"), asked),
            std::make_shared<ScriptedDetails>(QStringLiteral("performance"), asked, c.performanceFailing)};
        openList(test::boilerHouse(), QStringLiteral("main"));
        choose(openNodeMenu(QStringLiteral("sys1")), QStringLiteral("duplicate"));
        QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("duplicateNodeConfirmButton")),
                          Qt::LeftButton);
        test::drainEventLoop();
        test::flushDeletes();

        // Media has a holder but is missing here: copying a single node must not ask for it.
        // Performance still follows remarks in the second case, which shows that a failed kind
        // does not stop the ones after it.
        EXPECT_EQ(*asked, (QStringList{QStringLiteral("general"), QStringLiteral("remarks"),
                                       QStringLiteral("maintenance"), QStringLiteral("performance")}));
        AnimatedToast* shown = toast();
        // Turning the absence of a toast into a text lets one comparison serve both cases. With
        // two failures the message must be "Remarks not copied", the one met first, and not
        // "Parameters not copied".
        EXPECT_EQ(shown == nullptr ? QStringLiteral("<no toast>")
                                   : shown->title() + QStringLiteral(": ") + shown->message(),
                  c.toast);
        if (shown != nullptr) {
            EXPECT_EQ(shown->type(), ToastType::error);
        }
        // The lookup above yields a single toast, so a second one from the other failure would
        // only be noticed by counting.
        EXPECT_LE(window->findChildren<AnimatedToast*>().size(), 1);
        // Leaves the page and takes the toast away at once, as the next pass opens the list again
        // and must start with no toast showing.
        router->navigator()->goBack();
        settle();
        controller->removeImmediately();
        test::flushDeletes();
    }
}

// The id becomes the last part of the location, so main leads to /node/main.
TEST_F(GraphNodeActionsTest, InformationOpensTheNodesDetailsPage) {
    openList(test::boilerHouse());
    choose(openNodeMenu(QStringLiteral("main")), QStringLiteral("information"));
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/main"));
}

// The text form includes the name of the type before the value, and the comparison holds it fixed
// for code that relies on it.
TEST_F(GraphNodeActionsTest, DuplicateTypeHasItsTextForm) {
    EXPECT_EQ(duplicateTypeToString(DuplicateType::one), QStringLiteral("DuplicateType.one"));
    EXPECT_EQ(duplicateTypeToString(DuplicateType::oneAndChildren), QStringLiteral("DuplicateType.oneAndChildren"));
}

} // namespace
} // namespace tovrin
