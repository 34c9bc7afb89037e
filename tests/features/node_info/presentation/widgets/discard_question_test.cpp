// The question the event form asks before it throws changes away, as the keyboard and assistive
// technology meet it: named buttons, the keyboard on the safe choice, and keys answering as clicks do.
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "features/node_info/presentation/widgets/event_attachment_opener.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Holds a window with one text field as the place the question is asked from, so that a test can
// see where the keyboard goes and that it comes back.
class DiscardQuestionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The provider is static and could outlast an earlier test. It is emptied here because
        // dialog() searches below this window.
        DialogOpener::setRootWindowProvider({});
        window.resize(1024, 700);
        field = new QLineEdit(&window);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        // A widget gets the keyboard focus only in an active window, so the focus checks depend on
        // this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Focus is given as by a mouse, so the ring later expected on the button does not come
        // from earlier keyboard use.
        field->setFocus(Qt::MouseFocusReason);
    }

    // Asks as the event form does; the dialog is up when this returns.
    QCoro::Task<bool> ask() {
        // A QCoro task starts running when it is called, not when it is awaited. The caller keeps
        // the task and awaits it for the answer.
        return EventAttachmentOpener::confirm(field, QStringLiteral("discardChanges"),
                                              QStringLiteral("Discard changes?"),
                                              QStringLiteral("Your changes will be lost."),
                                              QStringLiteral("Yes, discard"), false, QStringLiteral("Keep editing"));
    }

    // Null when no question is open. A closed dialog that is not yet deleted would still be found.
    QDialog* dialog() const { return window.findChild<QDialog*>(); }

    QWidget window;
    QLineEdit* field = nullptr;
};

TEST_F(DiscardQuestionTest, ItsButtonsAreNamedAndTheKeyboardStartsVisiblyOnKeepEditing) {
    QCoro::Task<bool> asking = ask();
    ASSERT_NE(dialog(), nullptr);
    const QList<test::AccessibleNode> nodes = test::accessibleTree(dialog());
    EXPECT_EQ(test::unnamedControls(nodes), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(nodes), QStringList());
    auto* confirm = dialog()->findChild<InkButton*>(QStringLiteral("discardChangesConfirm"));
    auto* keep = dialog()->findChild<CancelButton*>(QStringLiteral("discardChangesCancel"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(confirm)->text(QAccessible::Name), QStringLiteral("Yes, discard"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(keep)->text(QAccessible::Name), QStringLiteral("Keep editing"));
    EXPECT_EQ(QApplication::focusWidget(), keep);
    EXPECT_TRUE(keep->showsFocusRing());
    // Sent to the native window rather than to a button, so the key takes the route of a real key
    // press.
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(test::await(std::move(asking)));
    EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST_F(DiscardQuestionTest, KeysAnswerAsClicksDo) {
    struct Case {
        const char* label;
        QList<Qt::Key> keys;
        bool discards;
    };
    // The keyboard starts on the keep button. With two buttons, Tab and Shift-Tab both lead to the
    // other one, where Space or Enter discards.
    for (const Case& c :
         {Case{"enter keeps editing", {Qt::Key_Return}, false}, Case{"escape keeps editing", {Qt::Key_Escape}, false},
          Case{"shift-tab to yes, then space discards", {Qt::Key_Backtab, Qt::Key_Space}, true},
          Case{"tab to yes, then enter discards", {Qt::Key_Tab, Qt::Key_Return}, true}}) {
        SCOPED_TRACE(c.label);
        QCoro::Task<bool> asking = ask();
        ASSERT_NE(dialog(), nullptr);
        for (const Qt::Key key : c.keys) {
            QTest::keyClick(window.windowHandle(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        }
        EXPECT_EQ(test::await(std::move(asking)), c.discards);
        // Deletes the answered dialog now, so that dialog() finds the new one in the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
} // namespace tovrin
