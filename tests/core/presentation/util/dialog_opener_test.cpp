/*
 * Opens dialogs over a small window through DialogOpener and checks where they lie, how they are
 * answered and where the keyboard goes. Most cases start from a DialogWindow and one of two
 * helpers that build a question with a confirming and a cancelling button. The dialog itself
 * covers the whole window as a barrier, while a DialogBase frame inside it holds the visible
 * content. Buttons, keys, barrier clicks and accessible presses all end in QDialog's result, which
 * the tests read from its signals.
 */
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/delete_button.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/dialogs/confirmation_dialog_content.h"
#include "core/presentation/widgets/dialogs/dialog_base.h"
#include "support/accessibility_tree.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

// The body of a confirmation: a bold title over a centred text.
QWidget* confirmationBody(const QString& title, const QString& text) {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* heading = new QLabel(title);
    heading->setFont(Font().w700().s18().toFont());
    heading->setAlignment(Qt::AlignCenter);
    auto* detail = new QLabel(text);
    detail->setFont(Font().w400().s14().toFont());
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(detail);
    return body;
}

// The widget member must stay declared before the pointer, because the label is created with that
// widget as its parent. The label is then deleted with the window, so there is no destructor.
struct DialogWindow {
    QWidget widget;
    QWidget* inside;

    explicit DialogWindow(QSize size) : inside(new QLabel(QStringLiteral("page"), &widget)) {
        widget.resize(size);
        widget.show();
    }
};

// The buttons and the body are created without a parent and handed over to openDialog. The context
// is any widget inside the window, from which the opener finds the window to cover.
QDialog* openConfirmation(QWidget* context, std::function<void()> onDelete = {}) {
    return DialogOpener::openDialog(
        context, new DeleteButton(std::move(onDelete)), new CancelButton,
        confirmationBody(QStringLiteral("Delete photo?"), QStringLiteral("The photo is removed from this event.")));
}

TEST(UiControlsDialogOpenerTest, TheDialogTakesTheWidthTheInsetsLeave) {
    struct Case {
        QSize window;
        int width;
        int left;
    };
    // At 500 wide, insets of 40 on both sides leave 500 - 80 = 420. At 1280 the width stops at
    // 480, and centring puts the left edge at (1280 - 480) / 2 = 400.
    for (const Case& c : {Case{QSize(500, 700), 420, 40}, Case{QSize(1280, 720), 480, 400}}) {
        SCOPED_TRACE(c.window.width());
        DialogWindow window(c.window);
        QDialog* dialog = openConfirmation(window.inside);
        ASSERT_NE(dialog, nullptr);
        auto* frame = dialog->findChild<DialogBase*>();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(dialog->parentWidget(), &window.widget);
        EXPECT_EQ(dialog->geometry(), window.widget.rect());
        EXPECT_EQ(frame->width(), c.width);
        EXPECT_EQ(frame->x(), c.left);
        // A layout with wrapped text reports a height for its width; when there is none,
        // heightForWidth gives no positive value and the size hint decides.
        EXPECT_EQ(frame->height(),
                  frame->heightForWidth(c.width) > 0 ? frame->heightForWidth(c.width) : frame->sizeHint().height());
        // Integer centres can differ by one pixel when a height is odd, hence the tolerance.
        EXPECT_NEAR(frame->geometry().center().y(), window.widget.rect().center().y(), 1);
        dialog->reject();
    }
}

TEST(UiControlsDialogOpenerTest, GeometryRuleKeepsTheDialogInsideTheInsets) {
    struct Case {
        QSize window;
        int contentHeight;
        QRect expected;
    };
    // The height is centred, so 200 in a window of 700 starts at 250. Content of 1000 in a window
    // of 400 is cut to 400 - 2 * 24 = 352. A window 300 wide would leave only 220 between the side
    // insets, so the width is held at 280 and starts at (300 - 280) / 2 = 10. An empty window
    // gives an empty rectangle, not negative sizes.
    for (const Case& c :
         {Case{QSize(500, 700), 200, QRect(40, 250, 420, 200)}, Case{QSize(1280, 720), 300, QRect(400, 210, 480, 300)},
          Case{QSize(1280, 400), 1000, QRect(400, 24, 480, 352)}, Case{QSize(300, 400), 100, QRect(10, 150, 280, 100)},
          Case{QSize(0, 0), 50, QRect(0, 0, 0, 0)}}) {
        SCOPED_TRACE(c.window.width());
        // The callback receives the width chosen for the dialog and returns the content's height
        // at that width; a fixed height keeps the expected numbers simple.
        EXPECT_EQ(DialogOpener::dialogGeometry(c.window, [&](int) { return c.contentHeight; }), c.expected);
    }
}

TEST(UiControlsDialogOpenerTest, TheDialogFollowsTheWindowsSize) {
    DialogWindow window(QSize(500, 700));
    QDialog* dialog = openConfirmation(window.inside);
    // The event loop is not run between this resize and the checks, so the dialog has to follow
    // within the resize itself. Its frame grows from 420 to the limit of 480.
    window.widget.resize(1280, 720);
    auto* frame = dialog->findChild<DialogBase*>();
    EXPECT_EQ(dialog->geometry(), QRect(0, 0, 1280, 720));
    EXPECT_EQ(frame->width(), 480);
    dialog->reject();
}

TEST(UiControlsDialogOpenerTest, CancelClosesTheDialogWithoutAResultAndTheDialogGoes) {
    DialogWindow window(QSize(1280, 720));
    // A guarded pointer is needed because the dialog deletes itself after closing, and the last
    // check asks whether it is gone.
    QPointer<QDialog> dialog = openConfirmation(window.inside);
    QSignalSpy rejected(dialog.data(), &QDialog::rejected);
    auto* cancel = dialog->findChild<CancelButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(dialog->isVisible());
    test::drainEventLoop();
    // Deferred deletions may stay queued when the loop is driven by hand, so they are sent
    // explicitly before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

// A question left open when the application quits is answered as rejected, so whoever waits for it ends
// while the quit lets work settle; the dialog itself stays until its window goes.
TEST(UiControlsDialogOpenerTest, AnOpenDialogIsAnsweredAsRejectedWhenTheApplicationQuits) {
    DialogWindow window(QSize(1280, 720));
    QPointer<QDialog> dialog = openConfirmation(window.inside);
    ASSERT_FALSE(dialog.isNull());
    std::optional<int> answer;
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine's frame, whereas captures would live in the temporary lambda, which is gone by
    // the time the coroutine resumes.
    auto waiting = [](QDialog* open, std::optional<int>* into) -> QCoro::Task<void> {
        auto result = DialogOpener::result(open);
        *into = co_await std::move(result);
    }(dialog.data(), &answer);
    // Gives the waiting task a chance to finish too early, so that the empty answer shows it is
    // really held by the open dialog.
    test::drainEventLoop();
    EXPECT_FALSE(answer.has_value());
    // Qt makes aboutToQuit a private signal that outside code can't emit, so it is invoked by
    // name. The direct connection type runs its receivers before this line returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    test::await(std::move(waiting));
    EXPECT_EQ(answer, std::optional<int>(QDialog::Rejected));
    EXPECT_FALSE(dialog.isNull());
    dialog->reject();
}

TEST(UiControlsDialogOpenerTest, TheConfirmingButtonCanCloseWithTrue) {
    DialogWindow window(QSize(1280, 720));
    // Declared ahead of the call because the handler captures it by reference and reads it only on
    // the click, after openConfirmation has filled it in.
    QDialog* dialog = nullptr;
    dialog = openConfirmation(
        window.inside, [&] { RouteCloser::closeCurrentRoute(dialog->findChild<DeleteButton*>(), QDialog::Accepted); });
    QSignalSpy accepted(dialog, &QDialog::accepted);
    dialog->findChild<DeleteButton*>()->click();
    EXPECT_EQ(accepted.count(), 1);
}

TEST(UiControlsDialogOpenerTest, AClickOnTheBarrierClosesTheDialogAndAClickInsideDoesNot) {
    DialogWindow window(QSize(1280, 720));
    QDialog* dialog = openConfirmation(window.inside);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    auto* frame = dialog->findChild<DialogBase*>();
    // The two clicks use different coordinates: (5, 5) counts from the frame's corner, while (20,
    // 20) below counts from the dialog's. With the frame starting at x = 400, the second one lands
    // on the barrier.
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(rejected.count(), 0);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(rejected.count(), 1);
}

TEST(UiControlsDialogOpenerTest, EscapeClosesTheDialog) {
    DialogWindow window(QSize(1280, 720));
    QDialog* dialog = openConfirmation(window.inside);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    // The key goes to the button, not to the dialog, so it also shows that a focused button
    // doesn't swallow Escape.
    QTest::keyClick(dialog->findChild<CancelButton*>(), Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 1);
}

TEST(UiControlsDialogOpenerTest, ADialogAskedForFromInsideAnotherCoversTheWholeWindow) {
    DialogWindow window(QSize(1280, 720));
    QDialog* first = openConfirmation(window.inside);
    // The context now lies inside the first dialog, yet the parent must be the window; parented to
    // the first dialog, the second would be tied to that dialog's lifetime.
    QDialog* second = openConfirmation(first->findChild<CancelButton*>());
    EXPECT_EQ(second->parentWidget(), &window.widget);
    EXPECT_EQ(second->geometry(), window.widget.rect());
    second->reject();
    first->reject();
}

TEST(UiControlsDialogOpenerTest, WithoutAnyWindowNothingOpensAndNothingLeaks) {
    QPointer<QWidget> content = new QLabel(QStringLiteral("lost"));
    // Ownership of the content passes to openDialog even when it returns null: the guarded pointer
    // is already empty right after the call, without any turn of the event loop.
    QDialog* dialog = DialogOpener::openDialog(nullptr, nullptr, nullptr, content);
    EXPECT_EQ(dialog, nullptr);
    EXPECT_TRUE(content.isNull());
}

// "Discard changes?" as the event form asks it: a plain confirming button named after its text(), and
// the cancelling one relabelled.
QDialog* openDiscardQuestion(QWidget* context) {
    auto* discard = new InkButton(QStringLiteral("Yes, discard"), {});
    discard->setObjectName(QStringLiteral("discardChangesConfirm"));
    discard->setAccessibleName(discard->text());
    // The handler is set after construction because it needs the button's own pointer, from which
    // closeCurrentRoute finds the dialog to close.
    discard->setOnTap([discard] { RouteCloser::closeCurrentRoute(discard, QDialog::Accepted); });
    auto* keep = new CancelButton;
    keep->setObjectName(QStringLiteral("discardChangesCancel"));
    keep->setLabel(QStringLiteral("Keep editing"));
    return DialogOpener::openDialog(context, discard, keep,
                                    new ConfirmationDialogContent(QStringLiteral("discardChanges"),
                                                                  QStringLiteral("Discard changes?"),
                                                                  QStringLiteral("Leave without saving them?")));
}

// The window in front, so that the keyboard focus is real.
void activate(QWidget& window) {
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    // A failed assertion leaves only this helper, not the calling test, which goes on with the
    // failure already recorded.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST(UiControlsDialogOpenerTest, EveryButtonOfADialogIsNamedAndNoneShareAName) {
    DialogWindow window(QSize(1280, 720));
    QDialog* dialog = openDiscardQuestion(window.inside);
    const QList<test::AccessibleNode> nodes = test::accessibleTree(dialog);
    EXPECT_EQ(test::unnamedControls(nodes), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(nodes), QStringList());
    QStringList buttons;
    // Nodes come in tree order, so the list built here also fixes that the confirming button
    // precedes the cancelling one.
    for (const test::AccessibleNode& node : nodes) {
        if (node.role == QAccessible::Button) {
            buttons << node.name;
        }
    }
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Yes, discard"), QStringLiteral("Keep editing")}));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog)->text(QAccessible::Name),
              QStringLiteral("Discard changes?"));
    dialog->reject();
}

TEST(UiControlsDialogOpenerTest, TheKeyboardStartsVisiblyOnTheSafeChoiceAndStaysInTheDialog) {
    DialogWindow window(QSize(1280, 720));
    auto* field = new QLineEdit(&window.widget);
    field->setObjectName(QStringLiteral("formField"));
    field->show();
    activate(window.widget);
    // The field takes the focus with a mouse reason before the dialog opens. This gives the dialog
    // a place to return the focus to, and the focus ring must show even though the last focus
    // change came from the mouse.
    field->setFocus(Qt::MouseFocusReason);
    QDialog* dialog = openDiscardQuestion(field);
    QSignalSpy finished(dialog, &QDialog::finished);
    auto* keep = dialog->findChild<CancelButton*>();
    auto* discard = dialog->findChild<InkButton*>(QStringLiteral("discardChangesConfirm"));
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(discard, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), keep);
    EXPECT_TRUE(keep->showsFocusRing());
    test::saveGrab(&window.widget, QStringLiteral("discard_dialog_focus"));

    // Real keys, through the window: Tab goes round the two buttons and never back to the form.
    QWindow* handle = window.widget.windowHandle();
    // Each step starts where the previous one ended, beginning on the cancelling button. With two
    // buttons, two Tabs make a full round, and two Backtabs make it in the other direction.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* focus;
    } steps[] = {{Qt::Key_Tab, Qt::NoModifier, discard},
                 {Qt::Key_Tab, Qt::NoModifier, keep},
                 {Qt::Key_Backtab, Qt::ShiftModifier, discard},
                 {Qt::Key_Backtab, Qt::ShiftModifier, keep}};
    for (const auto& step : steps) {
        QTest::keyClick(handle, step.key, step.modifiers);
        EXPECT_EQ(QApplication::focusWidget(), step.focus);
        EXPECT_TRUE(static_cast<InkButton*>(step.focus)->showsFocusRing());
    }
    // Enter on the safe choice keeps the form; the form's field has the keyboard again.
    QTest::keyClick(handle, Qt::Key_Return);
    ASSERT_EQ(finished.count(), 1);
    // The signal's first argument is the result code, so this reads the answer of the first and
    // only closing.
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
    EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST(UiControlsDialogOpenerTest, KeysAnswerTheDiscardQuestionAsClicksDo) {
    struct Case {
        const char* label;
        QList<Qt::Key> keys;
        int result;
    };
    // The focus starts on the cancelling button, so Space alone rejects, while one Tab first moves
    // to the confirming button and the same key then accepts.
    for (const Case& c : {Case{"escape keeps editing", {Qt::Key_Escape}, QDialog::Rejected},
                          Case{"space on the safe choice keeps editing", {Qt::Key_Space}, QDialog::Rejected},
                          Case{"tab then enter discards", {Qt::Key_Tab, Qt::Key_Return}, QDialog::Accepted},
                          Case{"tab then space discards", {Qt::Key_Tab, Qt::Key_Space}, QDialog::Accepted}}) {
        SCOPED_TRACE(c.label);
        DialogWindow window(QSize(1280, 720));
        activate(window.widget);
        QDialog* dialog = openDiscardQuestion(window.inside);
        QSignalSpy finished(dialog, &QDialog::finished);
        for (const Qt::Key key : c.keys) {
            QTest::keyClick(window.widget.windowHandle(), key);
        }
        // Exactly one signal is required, so a key handled both by the button and by the dialog
        // would fail here.
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.result);
    }
}

TEST(UiControlsDialogOpenerTest, AssistiveTechnologyPressesTheDialogsButtons) {
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm);
        DialogWindow window(QSize(1280, 720));
        QDialog* dialog = openDiscardQuestion(window.inside);
        QSignalSpy finished(dialog, &QDialog::finished);
        QWidget* button =
            confirm ? static_cast<QWidget*>(dialog->findChild<InkButton*>(QStringLiteral("discardChangesConfirm")))
                    : dialog->findChild<CancelButton*>();
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(face->actionInterface(), nullptr);
        face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // The press may take effect on a later turn of the event loop, so the count is polled
        // until it matches or time runs out.
        QTRY_COMPARE(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), confirm ? QDialog::Accepted : QDialog::Rejected);
    }
}

// Makes a picture for the eye and compares nothing itself: a page of text with the confirmation
// open over it.
TOVRIN_PICTURES_TEST(UiControlsDialogOpenerTest, GrabOfAConfirmationOverTheWindow) {
    QWidget window;
    window.setAutoFillBackground(true);
    auto* page = new QVBoxLayout(&window);
    page->setContentsMargins(32, 32, 32, 32);
    auto* text = new QLabel(QStringLiteral("Equipment list\nPump 1\nPump 2\nValve 7"));
    text->setFont(Font().w500().s16().toFont());
    page->addWidget(text, 0, Qt::AlignTop);
    window.resize(1280, 720);
    window.show();
    QDialog* dialog = openConfirmation(text);
    test::saveGrab(&window, QStringLiteral("dialog_over_window"));
    dialog->reject();
}

} // namespace
} // namespace tovrin
