/*
 * Checks the button that leads to the system settings: its look, its translated label and what a
 * tap does. The callback is handed over in the constructor, and the tests trigger it through
 * simulated mouse and key events instead of calling it. Label texts come from the shared
 * translation entries, so a test that needs real wording sets them before it builds the button.
 * The last test saves a picture for viewing and makes no expectation on it.
 */
#include "core/presentation/theme/app_color_tokens.h"
#include "core/util/translations.h"
#include "features/permission/presentation/widgets/go_to_settings_button_widget.h"
#include "support/ctest_properties.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"
#include "support/uncaught_errors.h"

#include <QDialog>
#include <QPalette>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

TEST(GoToSettingsButtonWidgetTest, PrimaryFilledLabelledAndReady) {
    GoToSettingsButtonWidget button({});
    EXPECT_EQ(button.objectName(), QStringLiteral("goToSettingsButton"));
    // No entry is set in this test, so the label is the lookup key itself.
    EXPECT_EQ(button.label(), QStringLiteral("goToSettings"));
    EXPECT_EQ(button.fillColor(), AppColorTokens::light().primary);
    EXPECT_EQ(button.contentColor(), AppColorTokens::light().onPrimary);
    EXPECT_FALSE(button.isLoading());
}

TEST(GoToSettingsButtonWidgetTest, LabelComesFromTheCatalogue) {
    Translations::setEntries({{QStringLiteral("goToSettings"), QStringLiteral("Go to settings")}});
    GoToSettingsButtonWidget button({});
    EXPECT_EQ(button.label(), QStringLiteral("Go to settings"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Go to settings"));
}

// A tap, by mouse or keyboard, calls the callback once each and leaves the dialog it sits in open: the
// caller decides what happens after the settings were opened.
TEST(GoToSettingsButtonWidgetTest, TapCallsTheCallbackAndClosesNothing) {
    QDialog dialog;
    int taps = 0;
    // Created without a parent; adding it to the dialog's layout makes the dialog its owner, so it
    // must not be deleted here.
    auto* button = new GoToSettingsButtonWidget([&taps] { ++taps; });
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(button);
    dialog.resize(360, 100);
    dialog.show();

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(taps, 2);
    EXPECT_TRUE(dialog.isVisible());
    // Rejected is also the result of a dialog nobody has finished, so this line rules out
    // accept(). A reject() would leave the same result but hide the dialog, which the visibility
    // check above catches.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Taken into the dialog after it was built, it keeps the primary fill.
    EXPECT_EQ(button->fillColor(), AppColorTokens::light().primary);
}

TEST(GoToSettingsButtonWidgetTest, ACallbackThatThrowsIsReported) {
    // Must be in place before the click, because the exception is thrown inside event handling and
    // is collected here instead of reaching the test.
    test::UncaughtErrors errors;
    GoToSettingsButtonWidget button([] { throw std::runtime_error("settings failed"); });
    // No layout sizes this button, and the simulated click lands at its centre, so it gets its
    // natural size first.
    button.resize(button.sizeHint());
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(errors.errors.size(), 1U);
    EXPECT_EQ(errors.errors.front(), QStringLiteral("settings failed"));
}

TOVRIN_PICTURES_TEST(GoToSettingsButtonWidgetTest, Grab) {
    Translations::setEntries({{QStringLiteral("goToSettings"), QStringLiteral("Go to settings")}});
    QWidget frame;
    // Makes the frame paint its Window colour, which is set to the light surface below; a plain
    // child area would otherwise show whatever lies behind it.
    frame.setAutoFillBackground(true);
    QPalette palette = frame.palette();
    palette.setColor(QPalette::Window, AppColorTokens::light().surface);
    frame.setPalette(palette);
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new GoToSettingsButtonWidget({}));
    frame.resize(360, frame.sizeHint().height());
    frame.show();
    test::saveGrab(&frame, QStringLiteral("go_to_settings_button"));
}

} // namespace
} // namespace tovrin
