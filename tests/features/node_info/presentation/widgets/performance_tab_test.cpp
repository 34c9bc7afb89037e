/*
 * Exercises the performance tab with its data cubit, edit cubit and toasts over a test storage. A
 * harness owns all of them, and its helpers click or type and then settle the event loop, so a
 * test can check the widgets, the edit state and the stored names right after a call. Stored
 * parameters and load failures have to be set up before open, because open is what loads the node.
 * Time moves only when a test advances the fake scheduler, which matters for long presses and
 * toasts.
 */
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "features/node_info/performance_test_stack.h"
#include "features/node_info/presentation/state/performance_edit_cubit.h"
#include "features/node_info/presentation/widgets/assistive_actions.h"
#include "features/node_info/presentation/widgets/length_limit_notice.h"
#include "features/node_info/presentation/widgets/performance_add_parameter_button_widget.h"
#include "features/node_info/presentation/widgets/performance_data_card_widget.h"
#include "features/node_info/presentation/widgets/performance_horizontal_values_row_widget.h"
#include "features/node_info/presentation/widgets/performance_inline_parameter_text_field_widget.h"
#include "features/node_info/presentation/widgets/performance_parameter_list_widget.h"
#include "features/node_info/presentation/widgets/performance_parameter_tile_widget.h"
#include "features/node_info/presentation/widgets/performance_tab_widget.h"
#include "support/accessibility_tree.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/menus.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {
namespace {

using test::paddedId;

// The performance tab of the stack's node over the real storage (with the failures the test asks for),
// the owner as the current user; toasts run in virtual time.
class PerformanceTabHarness {
public:
    // A cut node and a parameter to focus are passed here because the tab takes both when open
    // creates it.
    explicit PerformanceTabHarness(bool isCut = false, std::optional<QString> focusEntityId = std::nullopt)
        : m_isCut(isCut), m_focusEntityId(std::move(focusEntityId)) {
        // The toast controller is shared by the whole process and is installed before any tab
        // exists, so that messages land in this harness and can be read back.
        controller = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
        AppToast::setController(controller);
        window.resize(480, 800);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }
    // The order matters. The tab goes first, while the cubits and the toast controller it was
    // using still work; the loop is then drained so that late deletions happen now. The shared
    // controller is taken away next, so it does not reach into the following test, and the cubits
    // are closed last. Deleting a null tab does nothing, so a harness that was never opened can be
    // destroyed too.
    ~PerformanceTabHarness() {
        delete tab;
        test::drainEventLoop();
        test::flushDeletes();
        AppToast::setController(nullptr);
        data->close();
        edit->close();
    }

    // Builds the tab and loads the node's parameters, as the screen does.
    void open() {
        // The first callback records each request for a timeline as "id|name". The second is asked
        // for the user when the tab needs one, so it reads the current userId and not a copy taken
        // here.
        tab = new PerformanceTabWidget(
            data, edit, [this](const QString& id, const QString& name) { opened.append(id + QLatin1Char('|') + name); },
            [this] { return userId; }, m_isCut, m_focusEntityId, &window, scheduler);
        window.layout()->addWidget(tab);
        window.show();
        // The tests check hasFocus, which is true only inside the active window.
        QApplication::setActiveWindow(&window);
        // The load starts after the tab is shown, so the tab has to follow the cubit from its
        // state before loading to the loaded or failed one.
        test::await(data->loadData(stack.node()));
        settle();
    }

    // One round is not enough when handling an event posts another or schedules a deletion, so
    // three are run, with a last delivery of posted events at the end. The fake scheduler is not
    // advanced here, so timed things such as a long press stay pending.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            test::drainEventLoop();
            test::flushDeletes();
        }
        QCoreApplication::sendPostedEvents();
    }

    // Null when there is no list, as after a failed load, or when the index is past the end. The
    // tile is looked up afresh on each call, so fetch it again after a change rather than keep the
    // pointer.
    PerformanceParameterTileWidget* tile(int index) const {
        if (tab->parameterList() == nullptr || index >= tab->parameterList()->tiles().size()) {
            return nullptr;
        }
        return tab->parameterList()->tiles().at(index);
    }
    QStringList shownNames() const {
        QStringList names;
        if (tab->parameterList() != nullptr) {
            for (PerformanceParameterTileWidget* shown : tab->parameterList()->tiles()) {
                // A tile whose name is being edited has no name label; it is listed as "<input>"
                // so that the positions of the others stay right.
                names << (shown->nameLabel() != nullptr ? shown->nameLabel()->text() : QStringLiteral("<input>"));
            }
        }
        return names;
    }
    // The index of the first selected tile. Empty both when there is no list and when no tile is
    // selected, as while a parameter is being added.
    std::optional<int> selectedTile() const {
        if (tab->parameterList() != nullptr) {
            for (PerformanceParameterTileWidget* shown : tab->parameterList()->tiles()) {
                if (shown->isSelected()) {
                    return shown->index();
                }
            }
        }
        return std::nullopt;
    }
    // Empty when no toast is showing, so a test that expects a text fails with a readable
    // difference and not with a null access.
    QString toastMessage() const {
        return controller->current() != nullptr ? controller->current()->message() : QString();
    }
    QString toastTitle() const { return controller->current() != nullptr ? controller->current()->title() : QString(); }

    void clickAdd() {
        // A failed ASSERT returns from this helper only, and the test that called it carries on.
        ASSERT_NE(tab->addButton(), nullptr);
        QTest::mouseClick(tab->addButton(), Qt::LeftButton);
        settle();
    }
    void clickName(int index) {
        ASSERT_NE(tile(index), nullptr);
        // The click is sent to the tile and not to the child under it, at the centre of the name
        // area, so it is the tile that decides what was hit. On a selected tile this opens the
        // rename input; on another it takes a first click to select it.
        QTest::mouseClick(tile(index), Qt::LeftButton, Qt::NoModifier, tile(index)->nameArea()->geometry().center());
        settle();
    }
    void clickValue(int index) {
        ASSERT_NE(tile(index), nullptr);
        QTest::mouseClick(tile(index), Qt::LeftButton, Qt::NoModifier, tile(index)->valueArea()->geometry().center());
        settle();
    }
    // Somewhere on the tile outside its name and value.
    void clickTileEdge(int index) {
        ASSERT_NE(tile(index), nullptr);
        QTest::mouseClick(tile(index), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        settle();
    }
    // Needs the add button, so no other new name may be open. The name is typed as given, spaces
    // included, and Return submits it.
    void addParameter(const QString& name) {
        clickAdd();
        QTest::keyClicks(tab->newNameInput(), name);
        QTest::keyClick(tab->newNameInput(), Qt::Key_Return);
        settle();
    }
    // Needs an open value input, which clickValue or a freshly added parameter provides.
    void typeValue(const QString& value) {
        QTest::keyClicks(tab->valueInput(), value);
        QTest::keyClick(tab->valueInput(), Qt::Key_Return);
        settle();
    }

    // Declared first, so it is in place before the stack is built and stays until after the stack
    // is gone.
    test::LogCapture logs;
    // The cubit and the owner below are taken from the stack in their initialisers, so it has to
    // stay declared above them.
    test::PerformanceTestStack stack;
    std::shared_ptr<PerformanceDataCubit> data = stack.makeCubit();
    std::shared_ptr<PerformanceEditCubit> edit = std::make_shared<PerformanceEditCubit>();
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<AppToastController> controller;
    std::optional<QString> userId = stack.owner();
    QStringList opened;
    QWidget window;
    // Null until open. The window is its parent, but the destructor deletes it earlier, while the
    // cubits are still open.
    PerformanceTabWidget* tab = nullptr;

private:
    bool m_isCut;
    std::optional<QString> m_focusEntityId;
};

TEST(PerformanceTabTest, ANodeWithoutParametersShowsTheHintAndTheAddButtonButNoCard) {
    PerformanceTabHarness harness;
    harness.open();

    EXPECT_EQ(harness.tab->dataCard(), nullptr);
    // Fatal, because the next line reads the label. The expected texts throughout are lookup keys
    // and not translated sentences.
    ASSERT_NE(harness.tab->hintLabel(), nullptr);
    EXPECT_EQ(harness.tab->hintLabel()->text(), QStringLiteral("selectParameterHint"));
    ASSERT_NE(harness.tab->parameterList(), nullptr);
    EXPECT_TRUE(harness.tab->parameterList()->tiles().isEmpty());
    ASSERT_NE(harness.tab->addButton(), nullptr);
    EXPECT_EQ(harness.tab->addButton()->text(), QStringLiteral("addParameter"));
    EXPECT_EQ(harness.tab->addButton()->accessibleName(), QStringLiteral("addParameter"));
    EXPECT_EQ(harness.tab->newParameterField(), nullptr);
}

TEST(PerformanceTabTest, AFailedLoadShowsItsMessageInPlaceOfTheTab) {
    PerformanceTabHarness harness;
    // Set before open, since the load that has to fail runs inside it.
    harness.stack.repository->loadFailing = QStringLiteral("Unexpected error occurred");
    harness.open();

    ASSERT_NE(harness.tab->errorLabel(), nullptr);
    EXPECT_EQ(harness.tab->errorLabel()->text(), QStringLiteral("Unexpected error occurred"));
    EXPECT_EQ(harness.tab->parameterList(), nullptr);
    EXPECT_EQ(harness.tab->addButton(), nullptr);
}

// A blank name confirmed with the check icon is refused with the error border; a keystroke takes the
// border away. A blank input that loses the focus just closes.
TEST(PerformanceTabTest, ABlankNameIsRefusedAndABlankInputLeftCloses) {
    PerformanceTabHarness harness;
    harness.open();
    harness.clickAdd();
    ASSERT_NE(harness.tab->newParameterField(), nullptr);
    EXPECT_EQ(harness.tab->addButton(), nullptr);
    EXPECT_TRUE(harness.tab->newNameInput()->hasFocus());

    // Three spaces are not an empty text, so this also checks that blanks do not count as a name.
    QTest::keyClicks(harness.tab->newNameInput(), QStringLiteral("   "));
    QTest::mouseClick(harness.tab->newParameterField()->submitButton(), Qt::LeftButton);
    harness.settle();

    EXPECT_EQ(harness.toastMessage(), QStringLiteral("fieldCannotBeEmpty"));
    EXPECT_EQ(harness.toastTitle(), QStringLiteral("error"));
    EXPECT_TRUE(harness.tab->hasNewNameError());
    ASSERT_NE(harness.tab->newParameterField(), nullptr);
    EXPECT_TRUE(harness.tab->newParameterField()->showsError());
    // A refusal leaves the edit state at adding, with the input open and focused, so the user can
    // go on typing at once.
    EXPECT_TRUE(harness.edit->state().is<PerformanceEditAddingParameter>());
    EXPECT_TRUE(harness.tab->newNameInput()->hasFocus());
    test::saveGrab(&harness.window, QStringLiteral("performance_tab_new_parameter_error"));

    // The letter lands behind the three spaces and makes the name valid, but nothing is stored by
    // typing alone; that takes a submission.
    QTest::keyClick(harness.tab->newNameInput(), Qt::Key_P);
    EXPECT_FALSE(harness.tab->hasNewNameError());
    EXPECT_FALSE(harness.tab->newParameterField()->showsError());
    EXPECT_TRUE(harness.stack.storedNames().isEmpty());

    // Blank again, then a press on the tab outside any control.
    harness.tab->newNameInput()->clear();
    // The earlier error is removed so that the check for no toast further down speaks about the
    // closing alone.
    harness.controller->removeImmediately();
    // A press on the hint takes the focus from the input, which is what makes the blank input
    // close.
    QTest::mouseClick(harness.tab->hintLabel(), Qt::LeftButton);
    harness.settle();

    EXPECT_TRUE(harness.edit->state().is<PerformanceEditIdle>());
    EXPECT_EQ(harness.tab->newParameterField(), nullptr);
    EXPECT_NE(harness.tab->addButton(), nullptr);
    EXPECT_EQ(harness.controller->current(), nullptr);
    EXPECT_TRUE(harness.stack.storedNames().isEmpty());
}

// A 51st character is not cut without a word, in any of the three inputs: the input keeps it, the limit
// is said under it (and read with it), and submitting stores nothing while it is too long.
TEST(PerformanceTabTest, AFiftyFirstCharacterIsKeptToldAndRefusedInEveryInput) {
    PerformanceTabHarness harness;
    harness.stack.storeParameter(QStringLiteral("flow"), QStringLiteral("Flow"), 0);
    harness.open();
    const QString fiftyOne(51, QLatin1Char('k'));
    const QString limit = QStringLiteral("mustBeNoMoreThanNCharacters(count: 50)");
    // The notice is found by the input's object name plus "Limit". Hidden ones are passed over, so
    // null means that the user sees no notice.
    const auto shownNotice = [&harness](QLineEdit* input) -> LengthLimitNotice* {
        for (auto* notice :
             harness.tab->findChildren<LengthLimitNotice*>(input->objectName() + QStringLiteral("Limit"))) {
            if (notice->isVisible()) {
                return notice;
            }
        }
        return nullptr;
    };
    // The input must have the focus when this is called, and is left blank so that the next step
    // can close it. An ASSERT inside ends this lambda and not the whole test.
    const auto expectKeptToldAndRefused = [&](QLineEdit* input) {
        SCOPED_TRACE(input->objectName().toStdString());
        ASSERT_TRUE(input->hasFocus());
        QTest::keyClicks(input, fiftyOne);
        // All 51 characters must be there. A maximum length set on the line edit would cut the
        // text to 50 here.
        EXPECT_EQ(input->text(), fiftyOne);
        const LengthLimitNotice* notice = shownNotice(input);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->text(), limit);
        EXPECT_EQ(input->accessibleDescription(), limit);
        QTest::keyClick(input, Qt::Key_Return);
        harness.settle();
        // Read through the same pointer after settling, so the refused input must still be the
        // same widget with its text unharmed.
        EXPECT_EQ(input->text(), fiftyOne);
        EXPECT_EQ(harness.toastMessage(), limit);
        // Stored names are written as name@sort order, so "Flow@0" is the parameter stored at the
        // start, untouched.
        EXPECT_EQ(harness.stack.storedNames(), QStringList{QStringLiteral("Flow@0")});
        // Shortened to the limit, the notice goes.
        QTest::keyClick(input, Qt::Key_Backspace);
        // One Backspace goes from 51 to 50 characters, and 50 is still allowed, so both the notice
        // and the spoken description must go.
        EXPECT_EQ(shownNotice(input), nullptr);
        EXPECT_EQ(input->accessibleDescription(), QString());
        input->clear();
    };

    harness.clickAdd();
    expectKeptToldAndRefused(harness.tab->newNameInput());

    // While adding no tile is selected: the first tap selects (closing the blank input), the next opens.
    harness.clickTileEdge(0);
    EXPECT_TRUE(harness.edit->state().is<PerformanceEditIdle>());
    harness.clickValue(0);
    ASSERT_TRUE(harness.edit->state().is<PerformanceEditEditingValue>());
    expectKeptToldAndRefused(harness.tab->valueInput());

    harness.clickName(0);
    ASSERT_TRUE(harness.edit->state().is<PerformanceEditEditingName>());
    EXPECT_EQ(harness.tab->renameInput()->text(), QStringLiteral("Flow"));
    // The rename input starts with the current name. Without clearing it the text would be 4 + 51
    // = 55 characters and the comparison with 51 would fail.
    harness.tab->renameInput()->clear();
    expectKeptToldAndRefused(harness.tab->renameInput());
    // Nothing was stored on the way: the blank inputs closed as the next one opened.
    EXPECT_EQ(harness.stack.storedNames(), QStringList{QStringLiteral("Flow@0")});
}

// A new parameter takes the count as its sort order, is selected and gets the value input; values then
// show in its tile and in the card, at most three, newest on the right.
TEST(PerformanceTabTest, ANewParameterIsSelectedAndItsValuesShowInTileAndCard) {
    PerformanceTabHarness harness;
    harness.stack.storeParameter(QStringLiteral("flow"), QStringLiteral("Flow"), 0);
    harness.stack.storeParameter(QStringLiteral("noise"), QStringLiteral("Noise"), 1);
    harness.open();

    harness.addParameter(QStringLiteral(" Voltage "));

    // Two parameters hold the orders 0 and 1, so the new one gets 2. The spaces typed around the
    // name are gone from what was stored.
    EXPECT_EQ(harness.stack.storedNames().last(), QStringLiteral("Voltage@2"));
    EXPECT_EQ(harness.selectedTile(), std::optional<int>(2));
    ASSERT_TRUE(harness.edit->state().is<PerformanceEditEditingValue>());
    // Nobody clicked the value: storing the name moves the edit state on to the new parameter's
    // value by itself.
    EXPECT_EQ(harness.tile(2)->shownInput(), PerformanceParameterTileWidget::Input::value);
    EXPECT_TRUE(harness.tab->valueInput()->hasFocus());
    EXPECT_FALSE(harness.tab->isSubmissionInFlight());
    test::saveGrab(&harness.window, QStringLiteral("performance_tab_value_input"));

    harness.typeValue(QStringLiteral("230 V"));

    EXPECT_TRUE(harness.edit->state().is<PerformanceEditIdle>());
    ASSERT_NE(harness.tile(2), nullptr);
    EXPECT_EQ(harness.tile(2)->valueLabel()->text(), QStringLiteral("230 V"));
    ASSERT_NE(harness.tab->dataCard(), nullptr);
    EXPECT_EQ(harness.tab->dataCard()->nameLabel()->text(), QStringLiteral("Voltage"));
    ASSERT_NE(harness.tab->dataCard()->valuesRow(), nullptr);
    EXPECT_EQ(harness.tab->dataCard()->valuesRow()->shownValues(), QStringList{QStringLiteral("230 V")});
    // A parameter without values: "—" when not selected.
    EXPECT_EQ(harness.tile(0)->valueLabel()->text(), QStringLiteral("—"));

    // Together with the 230 V above this makes four values, one more than the card shows, so the
    // oldest must drop out on the left.
    for (const QString& value : {QStringLiteral("231 V"), QStringLiteral("232 V"), QStringLiteral("233 V")}) {
        harness.clickValue(2);
        harness.typeValue(value);
    }
    EXPECT_EQ(harness.selectedTile(), std::optional<int>(2));
    EXPECT_EQ(harness.tab->dataCard()->valuesRow()->shownValues(),
              (QStringList{QStringLiteral("231 V"), QStringLiteral("232 V"), QStringLiteral("233 V")}));
    EXPECT_EQ(harness.tile(2)->valueLabel()->text(), QStringLiteral("233 V"));
    // The labels run in the same order as the values. Their number is checked with a fatal ASSERT
    // before the first one is read.
    const QList<QLabel*> dates = harness.tab->dataCard()->valuesRow()->dateLabels();
    ASSERT_EQ(dates.size(), 3);
    // The expected date goes through the widget's own formatter and local time, so the check holds
    // in whatever time zone the test runs.
    EXPECT_EQ(dates[0]->text(),
              PerformanceHorizontalValuesRowWidget::dateText(test::PerformanceSteppingClock::kStart.toLocal()));
    test::saveGrab(&harness.window, QStringLiteral("performance_tab_values"));

    // The card opens the selected parameter's timeline.
    QTest::mouseClick(harness.tab->dataCard()->historyButton(), Qt::LeftButton);
    harness.settle();
    ASSERT_EQ(harness.opened.size(), 1);
    // Only the name is compared, since the id was made when the parameter was created and the test
    // does not know it.
    EXPECT_TRUE(harness.opened[0].endsWith(QStringLiteral("|Voltage")));
}

TEST(PerformanceTabTest, ASelectedParameterWithoutValuesShowsTheValuePlaceholderAndTheCardADash) {
    PerformanceTabHarness harness;
    harness.stack.storeParameter(QStringLiteral("flow"), QStringLiteral("Flow"), 0);
    harness.open();

    // The first parameter is selected by the load, so its tile shows the "value" placeholder,
    // where an unselected one would show a dash.
    EXPECT_EQ(harness.tile(0)->valueLabel()->text(), QStringLiteral("value"));
    ASSERT_NE(harness.tab->dataCard(), nullptr);
    EXPECT_EQ(harness.tab->dataCard()->valuesRow(), nullptr);
    ASSERT_NE(harness.tab->dataCard()->emptyLabel(), nullptr);
    EXPECT_EQ(harness.tab->dataCard()->emptyLabel()->text(), QStringLiteral("—"));
}

TEST(PerformanceTabTest, RenamingOrDeletingReturnsTheSelectionToTheFirst) {
    PerformanceTabHarness harness;
    harness.stack.storeParameter(QStringLiteral("flow"), QStringLiteral("Flow"), 0);
    harness.stack.storeParameter(QStringLiteral("noise"), QStringLiteral("Noise"), 1);
    // Kept for its id, which the edit state must carry while this name is being edited.
    const PerformanceParameter pressure =
        harness.stack.storeParameter(QStringLiteral("pressure"), QStringLiteral("Pressure"), 2);
    harness.open();

    // The first click selects the tile and the next opens the rename input. The edge is used so
    // that the selecting click hits neither the name nor the value.
    harness.clickTileEdge(2);
    EXPECT_EQ(harness.selectedTile(), std::optional<int>(2));
    harness.clickName(2);
    ASSERT_EQ(harness.edit->state(), PerformanceEditState(PerformanceEditEditingName{pressure.id()}));
    // Typing replaces the selected text; without this the new name would be added to "Pressure".
    harness.tab->renameInput()->selectAll();
    QTest::keyClicks(harness.tab->renameInput(), QStringLiteral("Head"));
    QTest::keyClick(harness.tab->renameInput(), Qt::Key_Return);
    harness.settle();

    EXPECT_EQ(harness.shownNames(),
              (QStringList{QStringLiteral("Flow"), QStringLiteral("Noise"), QStringLiteral("Head")}));
    // The renamed parameter keeps its place at the end, yet the selection goes back to the first
    // tile.
    EXPECT_EQ(harness.selectedTile(), std::optional<int>(0));

    harness.clickTileEdge(1);
    EXPECT_EQ(harness.selectedTile(), std::optional<int>(1));
    SvgIconButton* options = harness.tile(1)->optionsButton();
    ASSERT_NE(options, nullptr);
    QTest::mouseClick(options, Qt::LeftButton);
    QMenu* menu = harness.tab->optionsMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(test::menuTexts(menu), (QStringList{QStringLiteral("duplicate"), QStringLiteral("delete")}));
    ASSERT_TRUE(test::triggerMenuEntry(menu, QStringLiteral("delete")));
    harness.settle();
    // Choosing delete only asks. All three parameters must still be stored until the confirm
    // button is pressed.
    EXPECT_EQ(harness.stack.storedNames().size(), 3);
    // Searched from the top-level window, so the button is found wherever in that window the
    // question is shown.
    auto* confirm = harness.window.window()->findChild<InkButton*>(QStringLiteral("performanceDeleteParameterConfirm"));
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    harness.settle();

    // The remaining orders are 0 and 2: deleting leaves a gap and does not renumber the rest.
    EXPECT_EQ(harness.stack.storedNames(), (QStringList{QStringLiteral("Flow@0"), QStringLiteral("Head@2")}));
    EXPECT_EQ(harness.shownNames(), (QStringList{QStringLiteral("Flow"), QStringLiteral("Head")}));
    EXPECT_EQ(harness.selectedTile(), std::optional<int>(0));
    EXPECT_EQ(harness.controller->current(), nullptr);
}

// A tile from the keyboard and from assistive technology does what the mouse does: Space (or the press
// action) selects it, Enter (or the add-value action) opens a new value for that parameter, selected or
// not, and the keyboard comes back to the tile once the value is stored; the menu key (or the
// show-menu action) opens its options.
TEST(PerformanceTabTest, AValueIsAddedToAParameterByTheKeyboardOrByAnAction) {
    PerformanceTabHarness harness;
    harness.stack.storeParameter(QStringLiteral("flow"), QStringLiteral("Flow"), 0);
    harness.stack.storeParameter(QStringLiteral("head"), QStringLiteral("Head"), 1);
    harness.open();
    ASSERT_EQ(harness.selectedTile(), std::optional<int>(0));
    ASSERT_TRUE(harness.tile(1)->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(test::accessibleRole(harness.tile(1)), QAccessible::ListItem);
    // Returns a function to be run later. It captures the index and not the tile, so the tile is
    // looked up when the step runs, even if the list was rebuilt in between.
    const auto key = [&harness](int index, Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [&harness, index, pressed, modifiers] {
            harness.tile(index)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(harness.tile(index), pressed, modifiers);
            harness.settle();
        };
    };
    const auto action = [&harness](int index, const QString& name) {
        return [&harness, index, name] {
            EXPECT_TRUE(test::runAssistiveAction(harness.tile(index), name));
            harness.settle();
        };
    };
    struct Case {
        const char* label;
        int tile;
        std::function<void()> open;
        QString value;
    };
    // The order matters: the first case leaves tile 1 selected, which is what the second needs.
    // The two Enter cases also use different keys, Return and the keypad's Enter.
    const std::vector<Case> cases = {
        {"Enter on an unselected tile", 1, key(1, Qt::Key_Return), QStringLiteral("12 m")},
        {"Enter on the selected tile", 1, key(1, Qt::Key_Enter), QStringLiteral("13 m")},
        {"add-value action", 0, action(0, QStringLiteral("performance.addValue")), QStringLiteral("4 l/s")},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.label);
        given.open();
        ASSERT_TRUE(harness.edit->state().is<PerformanceEditEditingValue>());
        ASSERT_TRUE(harness.tab->valueInput()->hasFocus());
        harness.typeValue(given.value);
        EXPECT_TRUE(harness.edit->state().is<PerformanceEditIdle>());
        EXPECT_EQ(harness.tile(given.tile)->valueLabel()->text(), given.value);
        // The focus was in the value input, which is gone once the value is stored, so it has to
        // be handed back to the tile on purpose.
        EXPECT_EQ(QApplication::focusWidget(), harness.tile(given.tile));
    }
    struct Select {
        const char* label;
        std::function<void()> select;
        int expected;
    };
    // The press action on tile 0 starts from the selection that Space put on tile 1, so it cannot
    // pass without changing something.
    for (const Select& given :
         std::vector<Select>{{"Space", key(1, Qt::Key_Space), 1},
                             {"press action", action(0, QAccessibleActionInterface::pressAction()), 0}}) {
        SCOPED_TRACE(given.label);
        given.select();
        EXPECT_EQ(harness.selectedTile(), std::optional<int>(given.expected));
        EXPECT_TRUE(harness.edit->state().is<PerformanceEditIdle>());
    }
    for (const auto& [label, openMenu] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"menu key", key(1, Qt::Key_Menu)},
             {"Shift+F10", key(1, Qt::Key_F10, Qt::ShiftModifier)},
             {"show-menu action", action(1, QAccessibleActionInterface::showMenuAction())}}) {
        SCOPED_TRACE(label);
        openMenu();
        QMenu* menu = harness.tab->optionsMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(test::menuTexts(menu), (QStringList{QStringLiteral("duplicate"), QStringLiteral("delete")}));
        // Closed before the next round, so that each way has to open a menu of its own.
        menu->close();
        harness.settle();
    }
    // Taken with the menus closed and no input open, so it covers the tab at rest: each control
    // has a name, and no two in a group share one.
    const QList<test::AccessibleNode> tree = test::accessibleTree(harness.tab);
    EXPECT_EQ(test::unnamedControls(tree), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(tree), QStringList());
    harness.tile(1)->setFocus(Qt::TabFocusReason);
    test::saveGrab(&harness.window, QStringLiteral("performance_tab_tile_keyboard_focus"));
}

// Duplicating copies the name only, to the end of the list, and selects the copy; no input opens.
TEST(PerformanceTabTest, DuplicatingAppendsAndSelectsTheCopy) {
    PerformanceTabHarness harness;
    const PerformanceParameter flow = harness.stack.storeParameter(QStringLiteral("flow"), QStringLiteral("Flow"), 0);
    // The original gets a value so that the copy's missing value means something at the end of the
    // test.
    harness.stack.storeValue(QStringLiteral("v1"), flow, QStringLiteral("12"), 1);
    harness.open();
    // Forgets the calls made while loading, so that the count below starts from the press.
    harness.stack.repository->calls.clear();

    // A long press opens the options where it was pressed; its release selects nothing.
    QTest::mousePress(harness.tile(0), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    // The button is still held down; virtual time alone makes this a long press.
    harness.scheduler->advance(PerformanceParameterTileWidget::kLongPressDelay);
    QMenu* menu = harness.tab->optionsMenu();
    ASSERT_NE(menu, nullptr);
    QTest::mouseRelease(harness.tile(0), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    harness.settle();
    // Tile 0 was selected already, so the selection could not reveal a stray tap. The storage
    // calls are counted in its place.
    EXPECT_EQ(harness.stack.repository->calls.filter(QStringLiteral("latest")).size(), 0);
    // The menu pointer dates from before the release, so the menu has to survive the release to be
    // used here.
    ASSERT_TRUE(test::triggerMenuEntry(menu, QStringLiteral("duplicate")));
    harness.settle();

    EXPECT_EQ(harness.stack.storedNames(), (QStringList{QStringLiteral("Flow@0"), QStringLiteral("Flow@1")}));
    EXPECT_EQ(harness.selectedTile(), std::optional<int>(1));
    EXPECT_TRUE(harness.edit->state().is<PerformanceEditIdle>());
    // "value" is the text of a selected parameter without values, which shows that the 12 of the
    // original was not copied.
    EXPECT_EQ(harness.tile(1)->valueLabel()->text(), QStringLiteral("value"));
}

// A search hit selects its parameter after the first load, and only once.
TEST(PerformanceTabTest, ASearchHitSelectsItsParameterOnce) {
    // The focus has to be given as a stored id, so the short id goes through paddedId here, while
    // storeParameter takes it as it is.
    PerformanceTabHarness harness(false, paddedId(QStringLiteral("noise")));
    harness.stack.storeParameter(QStringLiteral("flow"), QStringLiteral("Flow"), 0);
    harness.stack.storeParameter(QStringLiteral("noise"), QStringLiteral("Noise"), 1);
    harness.open();

    EXPECT_TRUE(harness.tab->isFocusApplied());
    EXPECT_EQ(harness.selectedTile(), std::optional<int>(1));

    test::await(harness.data->loadData(harness.stack.node()));
    harness.settle();
    // The second load falls back to the first parameter. If the focus were applied again, a reload
    // would keep pulling the user back to the search hit.
    EXPECT_EQ(harness.selectedTile(), std::optional<int>(0));
}

TEST(PerformanceTabTest, ACutNodeIsReadOnly) {
    PerformanceTabHarness harness(true);
    const PerformanceParameter flow = harness.stack.storeParameter(QStringLiteral("flow"), QStringLiteral("Flow"), 0);
    harness.stack.storeValue(QStringLiteral("v1"), flow, QStringLiteral("12"), 1);
    harness.open();

    EXPECT_EQ(harness.tab->addButton(), nullptr);
    ASSERT_NE(harness.tile(0), nullptr);
    EXPECT_EQ(harness.tile(0)->optionsButton(), nullptr);
    // Tile 0 is selected after the load, so on an editable node this click would open the rename
    // input and not merely select.
    harness.clickName(0);
    EXPECT_TRUE(harness.edit->state().is<PerformanceEditIdle>());
    harness.clickValue(0);
    EXPECT_TRUE(harness.edit->state().is<PerformanceEditIdle>());
    // A right click and a long press are tried separately, because they reach the options by
    // different routes and both have to be closed on a cut node.
    QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(5, 5), harness.tile(0)->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(harness.tile(0), &press);
    EXPECT_EQ(harness.tab->optionsMenu(), nullptr);
    QTest::mousePress(harness.tile(0), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    harness.scheduler->advance(PerformanceParameterTileWidget::kLongPressDelay);
    EXPECT_EQ(harness.tab->optionsMenu(), nullptr);
    QTest::mouseRelease(harness.tile(0), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    harness.settle();
    // Called directly, since there is no button to click. The refusal therefore has to sit in the
    // method as well as in the missing button.
    harness.tab->startAddingParameter();
    harness.settle();
    EXPECT_TRUE(harness.edit->state().is<PerformanceEditIdle>());
    EXPECT_EQ(harness.tab->newParameterField(), nullptr);
    // The card and its timeline stay.
    ASSERT_NE(harness.tab->dataCard(), nullptr);
    EXPECT_EQ(harness.tab->dataCard()->valuesRow()->shownValues(), QStringList{QStringLiteral("12")});
}

// Changes that fail are told with an error toast (title key, message key + "Text"); nothing is stored
// and no value input opens.
TEST(PerformanceTabTest, FailedChangesShowAnErrorToast) {
    PerformanceTabHarness harness;
    harness.stack.storeParameter(QStringLiteral("flow"), QStringLiteral("Flow"), 0);
    harness.open();
    // Set after open, so the load succeeds and creating is the first thing to fail.
    harness.stack.repository->createFailing = QStringLiteral("disk full");

    harness.addParameter(QStringLiteral("Voltage"));

    EXPECT_EQ(harness.toastTitle(), QStringLiteral("failedToCreateParameter"));
    EXPECT_EQ(harness.toastMessage(), QStringLiteral("failedToCreateParameterText"));
    EXPECT_EQ(harness.controller->current()->type(), ToastType::error);
    EXPECT_EQ(harness.stack.storedNames(), QStringList{QStringLiteral("Flow@0")});
    // After a failed create the edit state returns to idle and does not go on to the value, since
    // there is no parameter to give one to. The submission must also be over, or the tab would
    // look busy for good.
    EXPECT_TRUE(harness.edit->state().is<PerformanceEditIdle>());
    EXPECT_FALSE(harness.tab->isSubmissionInFlight());

    // The old toast is removed before each further failure, so that its title cannot be taken for
    // the new one.
    harness.controller->removeImmediately();
    harness.stack.repository->valueFailing = QStringLiteral("disk full");
    harness.clickValue(0);
    harness.typeValue(QStringLiteral("12"));
    EXPECT_EQ(harness.toastTitle(), QStringLiteral("failedToAddValue"));
    EXPECT_EQ(harness.toastMessage(), QStringLiteral("failedToAddValueText"));

    harness.controller->removeImmediately();
    harness.stack.repository->updateFailing = QStringLiteral("disk full");
    harness.clickName(0);
    // Return is pressed on the unchanged name. The failure toast shows that the change is still
    // sent to the storage and not skipped for being equal.
    QTest::keyClick(harness.tab->renameInput(), Qt::Key_Return);
    harness.settle();
    EXPECT_EQ(harness.toastTitle(), QStringLiteral("failedToRenameParameter"));
    EXPECT_EQ(harness.toastMessage(), QStringLiteral("failedToRenameParameterText"));
}

} // namespace
} // namespace tovrin
