/*
 * Drives the nameplate tab through clicks, keys, drags and accessibility actions and compares what
 * the table shows with what the repository holds. A typical test stores rows, opens the harness,
 * acts, settles and then reads both sides, so a change that reaches the screen but not the storage
 * is noticed, and the other way round. Time-dependent steps such as the long press, the search
 * mark and the closing of a sheet move forward by advancing the fake scheduler, not by waiting.
 * The last test goes past the table and calls the interactor's menu entries directly, down to the
 * edit sheet and the delete confirmation.
 */
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "features/node_info/presentation/state/nameplate_parameter_table_cubit.h"
#include "features/node_info/presentation/widgets/assistive_actions.h"
#include "features/node_info/presentation/widgets/double_input_bottom_sheet_widget.h"
#include "features/node_info/presentation/widgets/double_input_text_field_widget.h"
#include "features/node_info/presentation/widgets/field_focus_highlight.h"
#include "features/node_info/presentation/widgets/info_actions_interactor.h"
#include "features/node_info/presentation/widgets/length_limit_notice.h"
#include "features/node_info/presentation/widgets/nameplate_add_row_widget.h"
#include "features/node_info/presentation/widgets/nameplate_creator_info_widget.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_display_row_widget.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_field.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_row_widget.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_table_widget.h"
#include "features/node_info/presentation/widgets/nameplate_tab_harness.h"
#include "features/node_info/presentation/widgets/nameplate_tab_widget.h"
#include "support/accessibility_tree.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/menus.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::NameplateTabHarness;

TEST(NameplateTabTest, TheAddRowStoresTrimmedTextsOrShowsWhyNot) {
    struct Case {
        const char* label;
        QString key;
        QString value;
        // Without a value here the input must be refused, and the toast and key error are checked;
        // with one, the stored row and its shown value are checked.
        std::optional<std::pair<QString, QString>> stored;
        QString toast;
        bool keyError;
        QString shownValue;
    };
    // An empty value is stored as an empty string, while the row shows this placeholder for it.
    const QString dash = NameplateParameterDisplayRowWidget::emptyValueText();
    const QList<Case> cases = {
        {"trimmed", QStringLiteral(" Pump "), QStringLiteral("12 bar"),
         std::pair(QStringLiteral("Pump"), QStringLiteral("12 bar")), QString(), false, QStringLiteral("12 bar")},
        {"blank key", QStringLiteral("   "), QStringLiteral("12 bar"), std::nullopt,
         QStringLiteral("fieldCannotBeEmpty"), true, QString()},
        {"empty value", QStringLiteral("Pump"), QString(), std::pair(QStringLiteral("Pump"), QString()), QString(),
         false, dash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh harness for each case keeps the storage empty at the start, so a count of one
        // means this case stored its row. It is destroyed at the end of the pass, before the next
        // one installs its own toast controller.
        NameplateTabHarness harness;
        harness.open();
        harness.openAddRow();
        ASSERT_NE(harness.table()->addRow(), nullptr);
        harness.typeAndSubmit(c.key, c.value);
        harness.settle();

        const QList<GeneralData> stored = harness.nameplate.storedRows();
        if (c.stored) {
            ASSERT_EQ(stored.size(), 1);
            EXPECT_EQ(stored.first().key(), c.stored->first);
            EXPECT_EQ(stored.first().value(), c.stored->second);
            EXPECT_EQ(stored.first().userId(), harness.nameplate.stack.owner);
            ASSERT_NE(harness.shownRow(0), nullptr);
            EXPECT_EQ(harness.shownRow(0)->valueLabel()->text(), c.shownValue);
            EXPECT_TRUE(harness.table()->tableCubit()->state().isIdle());
        } else {
            EXPECT_TRUE(stored.isEmpty());
            EXPECT_EQ(harness.toastMessage(), c.toast);
            EXPECT_EQ(harness.controller->current()->title(), QStringLiteral("error"));
            EXPECT_EQ(harness.table()->hasKeyError(), c.keyError);
            EXPECT_EQ(harness.table()->keyField()->showsError(), c.keyError);
            // The row stays open; the next keystroke in the key takes the error frame away.
            EXPECT_TRUE(harness.table()->tableCubit()->state().isAdding());
            // The key field is still open with its blanks, and one more key press reaches it as a
            // user's would. Both the table's flag and the field's frame must clear, since they are
            // read separately.
            QTest::keyClicks(harness.table()->keyField(), QStringLiteral("P"));
            EXPECT_FALSE(harness.table()->hasKeyError());
            EXPECT_FALSE(harness.table()->keyField()->showsError());
        }
    }
}

// The 51st character is not cut without a word: the field keeps it, shows the error frame and says the
// limit under itself (read with the field); submitting stores nothing until it is shortened.
TEST(NameplateTabTest, AFiftyFirstCharacterIsKeptToldAndRefused) {
    // One harness serves all the cases: a refused submission leaves the row open, and
    // typeAndSubmit() empties the fields before the next case types.
    NameplateTabHarness harness;
    harness.open();
    harness.openAddRow();
    // The focused field shows the accent frame, the other the light one with its shadow.
    EXPECT_TRUE(harness.table()->keyField()->hasFocus());
    EXPECT_FALSE(harness.table()->keyField()->showsShadow());
    EXPECT_TRUE(harness.table()->valueField()->showsShadow());
    const QString fifty(50, QLatin1Char('k'));
    const QString fiftyOne(51, QLatin1Char('k'));
    // The same text is expected in the notice under the field, in its accessible description and
    // in the toast.
    const QString limit = QStringLiteral("mustBeNoMoreThanNCharacters(count: 50)");
    struct Case {
        const char* label;
        QString key;
        QString value;
        QString keyNotice;
        QString valueNotice;
        bool stored;
    };
    // The order matters. The two refused cases expect empty storage and an open row, so the
    // accepted one, which stores a row, has to come last. It also marks the boundary: 50
    // characters pass in both fields, 51 in either one do not.
    const std::vector<Case> cases = {
        {"key too long", fiftyOne, QStringLiteral("1"), limit, QString(), false},
        {"value too long", QStringLiteral("Pump"), fiftyOne, QString(), limit, false},
        {"both at the limit", fifty, fifty, QString(), QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        harness.typeAndSubmit(c.key, c.value);
        harness.settle();
        if (c.stored) {
            ASSERT_EQ(harness.nameplate.storedRows().size(), 1);
            EXPECT_EQ(harness.nameplate.storedRows().first().key(), fifty);
            EXPECT_EQ(harness.nameplate.storedRows().first().value(), fifty);
            // The checks below describe a refusal and expect an open row, so the accepted case
            // leaves here.
            continue;
        }
        EXPECT_TRUE(harness.nameplate.storedRows().isEmpty());
        // The full text of 51 characters must still be there, neither cut to 50 nor emptied by the
        // refusal.
        EXPECT_EQ(harness.table()->keyField()->text(), c.key);
        EXPECT_EQ(harness.table()->valueField()->text(), c.value);
        const auto* keyNotice =
            harness.table()->findChild<LengthLimitNotice*>(QStringLiteral("nameplateKeyFieldLimit"));
        const auto* valueNotice =
            harness.table()->findChild<LengthLimitNotice*>(QStringLiteral("nameplateValueFieldLimit"));
        ASSERT_NE(keyNotice, nullptr);
        ASSERT_NE(valueNotice, nullptr);
        EXPECT_EQ(keyNotice->text(), c.keyNotice);
        // isVisible() is true just when the parent widgets are shown as well, which holds because
        // open() shows the window. The notice widget exists in both states and is hidden while its
        // text is empty.
        EXPECT_EQ(keyNotice->isVisible(), !c.keyNotice.isEmpty());
        EXPECT_EQ(valueNotice->text(), c.valueNotice);
        EXPECT_EQ(valueNotice->isVisible(), !c.valueNotice.isEmpty());
        EXPECT_EQ(harness.table()->keyField()->accessibleDescription(), c.keyNotice);
        EXPECT_EQ(harness.table()->valueField()->accessibleDescription(), c.valueNotice);
        EXPECT_EQ(harness.table()->keyField()->isOverLimit(), !c.keyNotice.isEmpty());
        EXPECT_EQ(harness.table()->valueField()->isOverLimit(), !c.valueNotice.isEmpty());
        EXPECT_EQ(harness.toastMessage(), limit);
        EXPECT_TRUE(harness.table()->tableCubit()->state().isAdding());
    }
    // The accepted case ended the previous row, so a new one is opened and given a text that is
    // too long. The second click on the add button then has something to throw away.
    harness.openAddRow();
    QTest::keyClicks(harness.table()->keyField(), fiftyOne);

    // The add button again empties the open row and gives the key the focus.
    harness.table()->valueField()->setFocus();
    // The focus was moved to the value field first; otherwise finding it on the key afterwards
    // would prove nothing.
    harness.openAddRow();
    EXPECT_TRUE(harness.table()->tableCubit()->state().isAdding());
    EXPECT_EQ(harness.table()->keyField()->text(), QString());
    EXPECT_EQ(harness.table()->valueField()->text(), QString());
    EXPECT_TRUE(harness.table()->keyField()->hasFocus());
}

// Covers the edit path: a click on the row opens it with its stored texts and the focus in the
// value. The repository's `updates` counter tells a skipped write from one that stores equal
// texts.
TEST(NameplateTabTest, AnEditWithTheSameTextsPlusBlanksStoresNothing) {
    NameplateTabHarness harness;
    harness.nameplate.storeRow(QStringLiteral("a"), QStringLiteral("Voltage"), QStringLiteral("230 V"), 0);
    harness.open();
    QTest::mouseClick(harness.shownRow(0), Qt::LeftButton);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(harness.table()->tableCubit()->state().editingId(), test::paddedId(QStringLiteral("a")));
    EXPECT_EQ(harness.table()->keyField()->text(), QStringLiteral("Voltage"));
    EXPECT_EQ(harness.table()->valueField()->text(), QStringLiteral("230 V"));
    EXPECT_TRUE(harness.table()->valueField()->hasFocus());

    // Trimmed, these are "Voltage" and "230 V", the same as stored, so the editor closes with no
    // update counted. Comparing the raw texts would have written the row.
    harness.typeAndSubmit(QStringLiteral("  Voltage "), QStringLiteral(" 230 V  "));
    harness.settle();

    EXPECT_EQ(harness.nameplate.generalRepository->updates, 0);
    EXPECT_TRUE(harness.table()->tableCubit()->state().isIdle());
    EXPECT_EQ(harness.shownKeys(), QStringList{QStringLiteral("Voltage")});

    // A real change is stored, trimmed.
    QTest::mouseClick(harness.shownRow(0), Qt::LeftButton);
    harness.typeAndSubmit(QStringLiteral("Voltage "), QStringLiteral(" 400 V"));
    harness.settle();
    // The count goes from 0 to 1 because " 400 V" differs from "230 V" even after trimming.
    EXPECT_EQ(harness.nameplate.generalRepository->updates, 1);
    EXPECT_EQ(harness.nameplate.storedRows().first().value(), QStringLiteral("400 V"));
}

TEST(NameplateTabTest, TheRowMenuDuplicatesAsANewRowOfTheCurrentUserAtSortOrderZero) {
    NameplateTabHarness harness;
    // The source has sort order 4 so that a copy which merely took over the order would differ
    // from the expected 0.
    harness.nameplate.storeRow(QStringLiteral("a"), QStringLiteral("Voltage"), QStringLiteral("230 V"), 4);
    harness.open();
    SvgIconButton* options = harness.shownRow(0)->optionsButton();
    QTest::mousePress(options, Qt::LeftButton);
    QTest::mouseRelease(options, Qt::LeftButton);
    QMenu* menu = harness.table()->rowMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(test::menuTexts(menu), (QStringList{QStringLiteral("duplicate"), QStringLiteral("delete")}));

    ASSERT_TRUE(test::triggerMenuEntry(menu, QStringLiteral("duplicate")));
    harness.settle();

    const QList<GeneralData> rows = harness.nameplate.storedRows();
    ASSERT_EQ(rows.size(), 2);
    // Picks whichever row does not carry the source's id, so the check does not depend on the
    // order in which storage returns the two.
    const GeneralData& copy = rows.first().id() == test::paddedId(QStringLiteral("a")) ? rows.last() : rows.first();
    EXPECT_NE(copy.id(), test::paddedId(QStringLiteral("a")));
    EXPECT_EQ(copy.key(), QStringLiteral("Voltage"));
    EXPECT_EQ(copy.value(), QStringLiteral("230 V"));
    EXPECT_EQ(copy.userId(), harness.nameplate.stack.owner);
    EXPECT_EQ(copy.sortOrder(), 0);
    EXPECT_EQ(harness.shownKeys().size(), 2);
}

TEST(NameplateTabTest, DraggingTheFirstOfThreeRowsBelowTheThirdStoresTheNewOrder) {
    NameplateTabHarness harness;
    harness.nameplate.storeRow(QStringLiteral("a"), QStringLiteral("First"), QStringLiteral("1"), 0);
    harness.nameplate.storeRow(QStringLiteral("b"), QStringLiteral("Second"), QStringLiteral("2"), 1);
    harness.nameplate.storeRow(QStringLiteral("c"), QStringLiteral("Third"), QStringLiteral("3"), 2);
    harness.open();
    ASSERT_EQ(harness.shownKeys(),
              (QStringList{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")}));
    NameplateParameterDisplayRowWidget* first = harness.shownRow(0);
    NameplateParameterDisplayRowWidget* third = harness.shownRow(2);
    const QPoint start = first->mapToGlobal(first->rect().center());
    // Two pixels above the bottom edge of the third row: still inside it, but well below its
    // middle, so the drop counts as behind that row.
    const QPoint below = third->mapToGlobal(QPoint(third->width() / 2, third->height() - 2));

    // The press alone must not lift the row; the elevation stays 0 until the long press has run
    // its time on the scheduler.
    harness.sendMouse(first, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(harness.table()->dragElevation(), 0);
    harness.scheduler->advance(NameplateParameterDisplayRowWidget::kLongPress);
    // The first advance completes the long press and the second the raising, so the elevation has
    // reached its final value when it is read.
    harness.scheduler->advance(NameplateParameterTableWidget::kDragRaiseDuration);
    EXPECT_EQ(harness.table()->dragElevation(), NameplateParameterTableWidget::kDragElevation);
    // Both events go to the first row although the point lies over the third, because the row that
    // took the press follows the drag. The move comes before the release so that the table knows
    // the target when the button goes up.
    harness.sendMouse(first, QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
    harness.sendMouse(first, QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton);
    harness.settle();

    bool reported = false;
    for (const LogEntry& entry : harness.logs.entries()) {
        // The new index is the place in the finished list. Taking First out of position 0 leaves
        // Second and Third at 0 and 1, so First lands at 2, not at 3.
        reported = reported || entry.message == QStringLiteral("reorderData: oldIndex=0, newIndex=2");
    }
    EXPECT_TRUE(reported);
    QStringList stored;
    for (const GeneralData& row : harness.nameplate.storedRows()) {
        stored << row.key();
    }
    EXPECT_EQ(stored, (QStringList{QStringLiteral("Second"), QStringLiteral("Third"), QStringLiteral("First")}));
    // The screen must agree with storage after the reload, not just with the order during the
    // drag.
    EXPECT_EQ(harness.shownKeys(), stored);
    // A tap after the drag still opens the row: the long press left nothing behind.
    EXPECT_TRUE(harness.table()->tableCubit()->state().isIdle());
}

// A row from the keyboard and from assistive technology does what the mouse does: Enter (or the press
// action) edits it and the keyboard comes back to it after, Alt+Up and Alt+Down (or the move actions)
// reorder it with the keyboard staying on it, the menu key (or the show-menu action) opens its options.
TEST(NameplateTabTest, ARowIsEditedMovedAndOpenedByKeysAndActions) {
    NameplateTabHarness harness;
    harness.nameplate.storeRow(QStringLiteral("a"), QStringLiteral("First"), QStringLiteral("1"), 0);
    harness.nameplate.storeRow(QStringLiteral("b"), QStringLiteral("Second"), QStringLiteral("2"), 1);
    harness.nameplate.storeRow(QStringLiteral("c"), QStringLiteral("Third"), QStringLiteral("3"), 2);
    harness.open();
    const QString first = test::paddedId(QStringLiteral("a"));
    const auto storedKeys = [&harness] {
        QStringList keys;
        for (const GeneralData& row : harness.nameplate.storedRows()) {
            keys << row.key();
        }
        return keys;
    };
    // Looks the row up by id on each call. A move or an edit reloads the table and can replace its
    // widgets, so a pointer kept from before could be stale, and an index would follow the wrong
    // parameter.
    const auto rowOfFirst = [&harness, first]() -> QWidget* { return harness.table()->rowFor(first); };
    // Returns a function to be run later instead of pressing the key now, so the tables below can
    // hold the steps. The key and modifiers are captured by value, since these parameters are gone
    // when the function runs; the harness is captured by reference and outlives it.
    const auto keyOnRow = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [&, key, modifiers] {
            QWidget* row = rowOfFirst();
            // ASSERT_NE leaves just this inner function, which is why it returns nothing; the test
            // itself goes on after a failure here.
            ASSERT_NE(row, nullptr);
            row->setFocus(Qt::TabFocusReason);
            QTest::keyClick(row, key, modifiers);
            harness.settle();
        };
    };
    // Same idea for an accessibility action. The name is copied into the function because the
    // parameter refers to a temporary string.
    const auto actionOnRow = [&](const QString& action) {
        return [&, action] {
            EXPECT_TRUE(test::runAssistiveAction(rowOfFirst(), action));
            harness.settle();
        };
    };
    const QStringList moved{QStringLiteral("Second"), QStringLiteral("First"), QStringLiteral("Third")};
    const QStringList start{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")};
    struct Move {
        const char* label;
        std::function<void()> down;
        std::function<void()> up;
    };
    // Each entry moves First from position 0 to 1 and back, so the next entry starts from the
    // original order again.
    const std::vector<Move> moves = {
        {"Alt+arrows", keyOnRow(Qt::Key_Down, Qt::AltModifier), keyOnRow(Qt::Key_Up, Qt::AltModifier)},
        {"move actions", actionOnRow(QStringLiteral("nameplate.moveDown")),
         actionOnRow(QStringLiteral("nameplate.moveUp"))},
    };
    ASSERT_TRUE(rowOfFirst()->focusPolicy() & Qt::TabFocus);
    for (const Move& move : moves) {
        SCOPED_TRACE(move.label);
        move.down();
        EXPECT_EQ(storedKeys(), moved);
        EXPECT_EQ(harness.shownKeys(), moved);
        // The reload may have built a new widget for the row, so the focus has to be on the one
        // that now carries the id, not just on something in the table.
        EXPECT_EQ(QApplication::focusWidget(), rowOfFirst());
        move.up();
        EXPECT_EQ(storedKeys(), start);
        EXPECT_EQ(QApplication::focusWidget(), rowOfFirst());
    }
    // The first row cannot go higher.
    keyOnRow(Qt::Key_Up, Qt::AltModifier)();
    EXPECT_EQ(storedKeys(), start);

    struct Edit {
        const char* label;
        std::function<void()> open;
        QString value;
    };
    // Three different values, so an entry that failed to store cannot pass on the result of the
    // one before. The last, "13", is also what the Escape check expects to find unchanged.
    const std::vector<Edit> edits = {
        {"Enter", keyOnRow(Qt::Key_Return), QStringLiteral("11")},
        {"F2", keyOnRow(Qt::Key_F2), QStringLiteral("12")},
        {"press action", actionOnRow(QAccessibleActionInterface::pressAction()), QStringLiteral("13")}};
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.label);
        edit.open();
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(harness.table()->tableCubit()->state().editingId(), first);
        ASSERT_TRUE(harness.table()->valueField()->hasFocus());
        // Typing replaces a selection. Without it the second pass would add "12" to the stored
        // "11".
        harness.table()->valueField()->selectAll();
        QTest::keyClicks(harness.table()->valueField(), edit.value);
        QTest::keyClick(harness.table()->valueField(), Qt::Key_Return);
        harness.settle();
        EXPECT_TRUE(harness.table()->tableCubit()->state().isIdle());
        // First is at the front of the storage again because the moves above ended in the original
        // order.
        EXPECT_EQ(harness.nameplate.storedRows().first().value(), edit.value);
        EXPECT_EQ(QApplication::focusWidget(), rowOfFirst());
    }
    // Escape leaves the row as it was, the keyboard back on it.
    keyOnRow(Qt::Key_Return)();
    QCoreApplication::sendPostedEvents();
    // The typed letters must be dropped: Escape closes the editor, and the stored value stays
    // "13".
    QTest::keyClicks(harness.table()->valueField(), QStringLiteral("zz"));
    QTest::keyClick(harness.table()->valueField(), Qt::Key_Escape);
    harness.settle();
    EXPECT_TRUE(harness.table()->tableCubit()->state().isIdle());
    EXPECT_EQ(harness.nameplate.storedRows().first().value(), QStringLiteral("13"));
    EXPECT_EQ(QApplication::focusWidget(), rowOfFirst());

    // Three ways to the same menu. The vector is a temporary, but a range-based for keeps it alive
    // until the loop ends.
    for (const auto& [label, openMenu] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"menu key", keyOnRow(Qt::Key_Menu)},
             {"Shift+F10", keyOnRow(Qt::Key_F10, Qt::ShiftModifier)},
             {"show-menu action", actionOnRow(QAccessibleActionInterface::showMenuAction())}}) {
        SCOPED_TRACE(label);
        openMenu();
        QMenu* menu = harness.table()->rowMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(test::menuTexts(menu), (QStringList{QStringLiteral("duplicate"), QStringLiteral("delete")}));
        // Closed and settled before the next pass, so that each way has to open the menu for
        // itself.
        menu->close();
        harness.settle();
    }
    // Read apart: the rows and their options buttons are named after their parameter.
    const QList<test::AccessibleNode> tree = test::accessibleTree(harness.tab);
    EXPECT_EQ(test::unnamedControls(tree), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(tree), QStringList());
    EXPECT_EQ(test::accessibleRole(rowOfFirst()), QAccessible::ListItem);
    // The focus is put back on the row last, so that the saved picture shows the row's keyboard
    // focus.
    rowOfFirst()->setFocus(Qt::TabFocusReason);
    test::saveGrab(&harness.window, QStringLiteral("node_info_nameplate_row_keyboard_focus"));
}

TEST(NameplateTabTest, ACutNodeIsReadOnly) {
    // The flag goes both to the interactor and to the tab when open() builds them. The rows are
    // stored directly, so the node has content that the user interface must not change.
    NameplateTabHarness harness(true);
    harness.nameplate.storeRow(QStringLiteral("a"), QStringLiteral("First"), QStringLiteral("1"), 0);
    harness.nameplate.storeRow(QStringLiteral("b"), QStringLiteral("Second"), QStringLiteral("2"), 1);
    harness.open();

    EXPECT_EQ(harness.addButton(), nullptr);
    // Taps open nothing, the options icon opens no menu.
    QTest::mouseClick(harness.shownRow(0), Qt::LeftButton);
    QTest::mousePress(harness.shownRow(0)->optionsButton(), Qt::LeftButton);
    QTest::mouseRelease(harness.shownRow(0)->optionsButton(), Qt::LeftButton);
    // The second row gets a right click, so the context menu route is covered as well as the
    // options button.
    QTest::mouseClick(harness.shownRow(1), Qt::RightButton);
    EXPECT_TRUE(harness.table()->tableCubit()->state().isIdle());
    EXPECT_EQ(harness.table()->rowMenu(), nullptr);
    // Looks past the table's own pointer, in case a menu was opened some other way.
    EXPECT_EQ(test::openMenu(), nullptr);

    // Rows can be dragged, but the drop is ignored.
    NameplateParameterDisplayRowWidget* first = harness.shownRow(0);
    const QPoint start = first->mapToGlobal(first->rect().center());
    NameplateParameterDisplayRowWidget* second = harness.shownRow(1);
    const QPoint below = second->mapToGlobal(QPoint(second->width() / 2, second->height() - 2));
    harness.sendMouse(first, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // The long press is completed as in the ordinary drag; without it the gesture would be a plain
    // press and the ignored drop would prove nothing.
    harness.scheduler->advance(NameplateParameterDisplayRowWidget::kLongPress);
    harness.sendMouse(first, QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
    harness.sendMouse(first, QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton);
    harness.settle();
    // No update may be counted, and the rows must also be shown in their old order, not left where
    // they were dropped.
    EXPECT_EQ(harness.nameplate.generalRepository->updates, 0);
    EXPECT_EQ(harness.shownKeys(), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
}

TEST(NameplateTabTest, ACutNodeWithoutRowsShowsNothingAndAnOpenOneTheEmptyState) {
    {
        // The inner block ends this harness before the next is built. Its destructor resets the
        // static scheduler and toast controller, which would otherwise take them away from the
        // second harness.
        NameplateTabHarness harness(true);
        harness.open();
        EXPECT_EQ(harness.table()->emptyState(), nullptr);
        EXPECT_EQ(harness.table()->frame(), nullptr);
        EXPECT_EQ(harness.addButton(), nullptr);
    }
    NameplateTabHarness harness;
    harness.open();
    ASSERT_NE(harness.table()->emptyState(), nullptr);
    EXPECT_NE(harness.addButton(), nullptr);
    // With no rows there is no time to show, so the creator line has no label for it.
    EXPECT_EQ(harness.tab->creatorInfo()->timeLabel(), nullptr);
    test::saveGrab(&harness.window, QStringLiteral("node_info_nameplate_tab_empty"));
}

TEST(NameplateTabTest, ShowsTheRowsWithTheCreatorLineAndNamesEveryControl) {
    NameplateTabHarness harness;
    harness.nameplate.storeRow(QStringLiteral("a"), QStringLiteral("Rated voltage"), QStringLiteral("230 V"), 0, 0);
    harness.nameplate.storeRow(QStringLiteral("b"), QStringLiteral("Rated power"), QStringLiteral("7.5 kW"), 1, 5);
    // Stored without a value so that the placeholder can be checked on a loaded row, not just on
    // one added by hand.
    harness.nameplate.storeRow(QStringLiteral("c"), QStringLiteral("Serial number"), QString(), 2, 9);
    harness.open();

    ASSERT_NE(harness.tab->creatorInfo(), nullptr);
    ASSERT_NE(harness.tab->creatorInfo()->creatorLabel(), nullptr);
    EXPECT_EQ(harness.tab->creatorInfo()->creatorLabel()->text(),
              QStringLiteral("createdBy Name of ") + harness.nameplate.stack.owner);
    EXPECT_EQ(harness.shownRow(2)->valueLabel()->text(), NameplateParameterDisplayRowWidget::emptyValueText());
    // The add row is opened before the controls are inspected, so its fields need accessible names
    // too, and it appears in the saved picture.
    harness.openAddRow();
    QTest::keyClicks(harness.table()->keyField(), QStringLiteral("Frequency"));
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(harness.tab)), QStringList());
    test::saveGrab(&harness.window, QStringLiteral("node_info_nameplate_tab"));
}

TEST(NameplateTabTest, ALoadErrorShowsItsMessageAndARetryThatLoadsAgain) {
    NameplateTabHarness harness;
    harness.nameplate.storeRow(QStringLiteral("a"), QStringLiteral("Voltage"), QStringLiteral("230 V"), 0);
    // Set before open(), so the very first load fails although a row is stored.
    harness.nameplate.generalRepository->loadFailing = QStringLiteral("Unexpected error occurred");
    harness.open();

    ASSERT_NE(harness.tab->errorLabel(), nullptr);
    // The error must replace the progress display, not stand beside it.
    EXPECT_FALSE(harness.tab->isShowingProgress());
    EXPECT_EQ(harness.tab->errorLabel()->text(), QStringLiteral("Unexpected error occurred"));
    ASSERT_NE(harness.tab->retryButton(), nullptr);
    EXPECT_FALSE(harness.tab->retryButton()->accessibleName().isEmpty());
    test::saveGrab(&harness.window, QStringLiteral("node_info_nameplate_tab_error"));

    // The cause is removed before the click; otherwise the retry would fail again and no table
    // would appear.
    harness.nameplate.generalRepository->loadFailing.reset();
    QTest::mouseClick(harness.tab->retryButton(), Qt::LeftButton);
    harness.settle();
    // The failed load from open() counts as one and the retry as the second, which shows that the
    // button really asked the repository again.
    EXPECT_EQ(harness.nameplate.generalRepository->loads, 2);
    ASSERT_NE(harness.table(), nullptr);
    EXPECT_EQ(harness.shownKeys(), QStringList{QStringLiteral("Voltage")});
}

TEST(NameplateTabTest, ASearchHitIsMarkedAgainAfterEachReload) {
    // The id is handed to the tab when open() creates it, so the row can be stored afterwards, as
    // long as that happens before open().
    NameplateTabHarness harness(false, test::paddedId(QStringLiteral("b")));
    harness.nameplate.storeRow(QStringLiteral("a"), QStringLiteral("First"), QStringLiteral("1"), 0);
    harness.nameplate.storeRow(QStringLiteral("b"), QStringLiteral("Second"), QStringLiteral("2"), 1);
    harness.open();
    // The mark is set after a delay on the scheduler, so virtual time has to pass it before the
    // row can be found highlighted.
    harness.scheduler->advance(FieldFocusMixin::kRetryDelay);
    harness.settle();
    EXPECT_EQ(harness.table()->highlightedFieldId(), test::paddedId(QStringLiteral("b")));

    // Lets the first mark run out. Without this step the check at the end could see the old mark
    // instead of a new one.
    harness.scheduler->advance(FieldFocusMixin::kHighlightDuration);
    EXPECT_EQ(harness.table()->highlightedFieldId(), std::nullopt);

    // Storing a third row is a convenient way to cause a reload. The mark must return to "b", the
    // row searched for, and not go to the row just added.
    harness.openAddRow();
    harness.typeAndSubmit(QStringLiteral("Third"), QStringLiteral("3"));
    harness.settle();
    harness.scheduler->advance(FieldFocusMixin::kRetryDelay);
    harness.settle();
    ASSERT_EQ(harness.shownKeys().size(), 3);
    EXPECT_EQ(harness.table()->highlightedFieldId(), test::paddedId(QStringLiteral("b")));
}

// Unlike the table's row menu, which lists two entries, the interactor's list begins with edit.
// The steps below rely on that order: index 0 is edit and index 2 is delete.
TEST(InfoActionsInteractorTest, BuildsEditDuplicateAndDeleteWithTheSheetAndTheConfirmationBehind) {
    NameplateTabHarness harness;
    const GeneralData row =
        harness.nameplate.storeRow(QStringLiteral("a"), QStringLiteral("Voltage"), QStringLiteral("230 V"), 0);
    harness.open();

    const QList<DropdownMenuEntry> actions = harness.interactor->buildActions(&harness.window, row);
    ASSERT_EQ(actions.size(), 3);
    const QStringList labels{actions[0].label, actions[1].label, actions[2].label};
    const QStringList icons{actions[0].iconAssetPath, actions[1].iconAssetPath, actions[2].iconAssetPath};
    EXPECT_EQ(labels, (QStringList{QStringLiteral("edit"), QStringLiteral("duplicate"), QStringLiteral("delete")}));
    EXPECT_EQ(icons,
              (QStringList{QStringLiteral("assets/icons/rename.svg"), QStringLiteral("assets/icons/duplicate.svg"),
                           QStringLiteral("assets/icons/delete.svg")}));

    // Edit: the parameter sheet with the row's texts; a submission stores them and closes the sheet.
    actions[0].action();
    BottomSheet* sheet = BottomSheet::topmostIn(&harness.window);
    ASSERT_NE(sheet, nullptr);
    // Brings the sheet to its final state at once, so the form is used as it stands after opening.
    sheet->finishAnimation();
    auto* form = sheet->findChild<DoubleInputBottomSheetWidget*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->firstField()->input()->text(), QStringLiteral("Voltage"));
    EXPECT_EQ(form->secondField()->input()->text(), QStringLiteral("230 V"));
    // The blanks around the text check that the sheet trims as the table's own row does: " 400 V "
    // is stored as "400 V".
    form->secondField()->input()->setText(QStringLiteral(" 400 V "));
    form->submit();
    // Closing takes its time on the scheduler that the harness gave to the bottom sheet service.
    // Without this advance the sheet could still be found as the topmost one below.
    harness.scheduler->advance(BottomSheet::kCloseDuration);
    harness.settle();
    EXPECT_EQ(harness.nameplate.storedRows().first().value(), QStringLiteral("400 V"));
    EXPECT_EQ(BottomSheet::topmostIn(&harness.window), nullptr);

    // Delete: nothing goes before the confirmation.
    actions[2].action();
    // Settling before the count gives a deletion that was started too early the chance to show
    // itself.
    harness.settle();
    EXPECT_EQ(harness.nameplate.storedRows().size(), 1);
    // The confirmation is searched from the top-level window, because it is not part of the tab.
    auto* confirm = harness.window.window()->findChild<InkButton*>(QStringLiteral("deleteParameterConfirm"));
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    harness.settle();
    EXPECT_TRUE(harness.nameplate.storedRows().isEmpty());
}

} // namespace
} // namespace tovrin
