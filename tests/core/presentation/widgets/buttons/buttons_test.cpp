/*
 * Clicks the shared buttons as a user would and checks their callbacks, signals, sizes and
 * colours, the latter against the light colour tokens. Buttons that carry an action run a callback
 * given at construction, while the cancel and cross buttons reject the dialog around them or,
 * outside a dialog, emit closeRequested for their owner. The icon tests render to an image and
 * read single pixels, and the last test only draws the buttons into a picture.
 */
#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/cross_button.h"
#include "core/presentation/widgets/buttons/delete_button.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/icons/text_with_icon.h"
#include "support/ctest_properties.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/ui_grabs.h"

#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const AppColorTokens& tokens() {
    return AppColorTokens::light();
}

TEST(UiControlsButtonsTest, InkButtonRunsItsTapAndDefaultsToTheDarkFill) {
    int taps = 0;
    InkButton button(QStringLiteral("Save"), [&] { ++taps; });
    // Only the width is chosen here; the height comes from the size hint, so the check for 48
    // below tests the button's own preferred height.
    button.resize(320, button.sizeHint().height());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(button.height(), 48);
    EXPECT_EQ(button.fillColor(), tokens().textPrimary);
    EXPECT_EQ(button.contentColor(), tokens().onPrimary);
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Save"));
}

TEST(UiControlsButtonsTest, LoadingInkButtonShowsTheSpinnerIgnoresClicksAndKeepsItsSize) {
    int taps = 0;
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* button = new InkButton(QStringLiteral("Save"), [&] { ++taps; });
    layout->addWidget(button);
    page.resize(360, 100);
    page.show();
    // Taken after show(), when the layout has given the button its real size; an earlier reading
    // would compare against a size from before the layout ran.
    const QSize before = button->size();

    button->setLoading(true);
    QTest::mouseClick(button, Qt::LeftButton);
    button->setFocus();
    // Loading has to block the keyboard as well as the mouse, so Space and Return are tried on the
    // focused button too.
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);

    EXPECT_EQ(taps, 0);
    EXPECT_EQ(button->size(), before);
    EXPECT_TRUE(button->spinner()->isVisible());
    EXPECT_EQ(button->spinner()->size(), QSize(24, 24));
    EXPECT_EQ(button->spinner()->strokeWidth(), 2);
    EXPECT_EQ(button->spinner()->inset(), 4);
    EXPECT_EQ(button->spinner()->geometry().center(), button->rect().center());
    test::saveGrab(&page, QStringLiteral("ink_button_loading"));

    button->setLoading(false);
    QTest::mouseClick(button, Qt::LeftButton);
    // Exactly 1 means that the click works again and that none of the attempts made during loading
    // were kept and run afterwards.
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(button->spinner()->isVisible());
}

TEST(UiControlsButtonsTest, CancelButtonClosesTheDialogItIsInWithoutAResult) {
    QDialog dialog;
    auto* cancel = new CancelButton(&dialog);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QSignalSpy closeRequested(cancel, &CancelButton::closeRequested);
    dialog.show();
    cancel->click();
    EXPECT_EQ(rejected.count(), 1);
    // Inside a dialog the button rejects it and stays silent; closeRequested is left for the case
    // with no dialog to close.
    EXPECT_EQ(closeRequested.count(), 0);
    EXPECT_EQ(cancel->label(), QStringLiteral("cancel"));
    EXPECT_EQ(cancel->fillColor(), tokens().surface);
    EXPECT_EQ(cancel->contentColor(), tokens().textSecondary);
    ASSERT_TRUE(cancel->border().has_value());
    EXPECT_EQ(cancel->border()->color, tokens().textSecondary);
    EXPECT_EQ(cancel->border()->width, 1);
}

TEST(UiControlsButtonsTest, CloseButtonsOutsideADialogAskTheirOwner) {
    // A plain widget and not a QDialog, so neither button finds anything to reject and both must
    // fall back to their signal.
    QWidget page;
    auto* cancel = new CancelButton(&page);
    auto* cross = new CrossButton(&page);
    QSignalSpy cancelAsks(cancel, &CancelButton::closeRequested);
    QSignalSpy crossAsks(cross, &CrossButton::closeRequested);
    cancel->click();
    cross->click();
    EXPECT_EQ(cancelAsks.count(), 1);
    EXPECT_EQ(crossAsks.count(), 1);
}

TEST(UiControlsButtonsTest, CrossButtonIsTheXAtTwentyFourWithPaddingEight) {
    QDialog dialog;
    auto* cross = new CrossButton(&dialog);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    // The icon is 24 with 8 of padding on each side, so the button is 24 + 2 * 8 = 40 square.
    EXPECT_EQ(cross->size(), QSize(40, 40));
    EXPECT_EQ(cross->assetPath(), QStringLiteral("assets/icons/x.svg"));
    QTest::mouseClick(cross, Qt::LeftButton);
    EXPECT_EQ(rejected.count(), 1);
}

TEST(UiControlsButtonsTest, DeleteButtonIsRedAndRunsItsTap) {
    int taps = 0;
    DeleteButton button([&] { ++taps; });
    button.click();
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(button.label(), QStringLiteral("yesDelete"));
    EXPECT_EQ(button.fillColor(), tokens().error);
    EXPECT_EQ(button.contentColor(), tokens().onPrimary);
}

TEST(UiControlsButtonsTest, SvgIconButtonIsTheIconPlusItsPaddingAndRunsItsTap) {
    struct Case {
        qreal icon;
        int padding;
        int side;
    };
    // The side is the icon plus padding on both edges: 24 + 2 * 6 = 36, 20 + 2 * 0 = 20, and 16 +
    // 2 * 8 = 32.
    for (const Case& c : {Case{24, 6, 36}, Case{20, 0, 20}, Case{16, 8, 32}}) {
        SCOPED_TRACE(c.side);
        int taps = 0;
        SvgIconButton button(
            c.icon, QStringLiteral("assets/icons/plus.svg"), [&] { ++taps; }, std::nullopt, c.padding);
        EXPECT_EQ(button.size(), QSize(c.side, c.side));
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(c.side / 2, c.side / 2));
        EXPECT_EQ(taps, 1);
    }
}

TEST(UiControlsButtonsTest, AThrowingTapDoesNotEscapeTheClick) {
    InkButton button(QStringLiteral("Boom"), [] { throw std::runtime_error("tap failed"); });
    // click() runs the tap before it returns, so an exception the button did not catch would
    // surface here. In the application it would pass through Qt's event handling, which does not
    // support exceptions thrown from handlers.
    EXPECT_NO_THROW(button.click());
}

TEST(UiControlsButtonsTest, IconsThatAreMissingDrawNothingAndDoNotFail) {
    CIcon icon(24, QStringLiteral("assets/icons/does-not-exist.svg"), tokens().primary);
    // The widget keeps the size it was asked for even without a drawing, so a missing icon does
    // not shift the layout around it.
    EXPECT_EQ(icon.size(), QSize(24, 24));
    const QImage picture = icon.grab().toImage();
    // An alpha of 0 at the centre means that nothing was painted there, not even a placeholder.
    EXPECT_EQ(picture.pixelColor(12, 12).alpha(), 0);
}

TEST(UiControlsButtonsTest, CIconTintsTheIconAndScalesItDownToFit) {
    const QString svg = test::testDir() + QStringLiteral("/square.svg");
    // The square is green and fills its whole 48 by 48 view box, so any green left in the result
    // would show that the tint was not applied.
    test::writeTextFile(svg, "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48' viewBox='0 0 48 48'>"
                             "<rect x='0' y='0' width='48' height='48' fill='#00ff00'/></svg>");
    CIcon icon(20, svg, tokens().error);
    const QImage picture = icon.grab().toImage();
    EXPECT_EQ(picture.pixelColor(10, 10).rgb(), tokens().error.rgb());
    // The pixel near the corner shows that the drawing reaches the edge of the 20 pixel box and
    // does not just cover its middle.
    EXPECT_EQ(picture.pixelColor(1, 1).rgb(), tokens().error.rgb());
}

TOVRIN_PICTURES_TEST(UiControlsButtonsTest, GrabOfTheButtons) {
    QWidget page;
    page.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    // The buttons here are only drawn and not clicked, so an empty callback will do.
    layout->addWidget(new InkButton(QStringLiteral("Continue"), {}));
    auto* withIcon = new InkButton(QStringLiteral("Share"), {});
    withIcon->setFillColor(tokens().primary);
    withIcon->setChild(new TextWithIcon(QStringLiteral("Share"), QStringLiteral("assets/icons/share.svg")));
    layout->addWidget(withIcon);
    layout->addWidget(new DeleteButton({}));
    layout->addWidget(new CancelButton);
    auto* icons = new QHBoxLayout;
    icons->addWidget(new CrossButton);
    icons->addWidget(new SvgIconButton(24, QStringLiteral("assets/icons/menu.svg"), {}, tokens().textPrimary));
    icons->addWidget(new CIcon(20, QStringLiteral("assets/icons/edit-01.svg"), tokens().primary));
    icons->addStretch(1);
    layout->addLayout(icons);
    // The height is read once every row is in the layout, so the page is just tall enough for all
    // of them.
    page.resize(420, page.sizeHint().height());
    page.show();
    test::saveGrab(&page, QStringLiteral("buttons"));
}

} // namespace
} // namespace tovrin
