/*
 * Checks the small controls of the widget set: two switches, the radio mark and the loading
 * spinner. The switch tests fix the geometry first, then the contract that a click only reports
 * the wished value while setValue() by the owner is what changes it. The radio tests go through
 * Qt's accessibility interfaces, since the role a screen reader hears depends on whether a
 * checkable button holds the mark. Two tests also save pictures.
 */
#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/widgets/controls/app_switch.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/controls/filter_switch.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/presentation/widgets/controls/radio_button_widget.h"
#include "support/accessibility_tree.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

// The end places follow from the sizes: the knob is 18 wide with a margin of 3, so it rests at 3
// when off and at 44 - 18 - 3 = 23 when on.
TEST(UiControlsSwitchesTest, AppSwitchIsFortyFourByTwentyFourWithTheKnobAtTheEndOfItsValue) {
    struct Case {
        bool value;
        QRectF knob;
    };
    for (const Case& c : {Case{false, QRectF(3, 3, 18, 18)}, Case{true, QRectF(23, 3, 18, 18)}}) {
        SCOPED_TRACE(c.value);
        AppSwitch toggle(c.value, {}, AppColorTokens::light().primary);
        EXPECT_EQ(toggle.size(), QSize(44, 24));
        EXPECT_EQ(toggle.knobRect(), c.knob);
        EXPECT_EQ(toggle.trackColor(),
                  c.value ? AppColorTokens::light().primary : AppColorTokens::light().controlInactive);
    }
}

// Same rule with other numbers: a margin of 4 puts the 20 wide knob at 4 when off and at 48 - 20 -
// 4 = 24 when on.
TEST(UiControlsSwitchesTest, FilterSwitchIsFortyEightByTwentyEightWithATwentyKnob) {
    struct Case {
        bool value;
        QRectF knob;
    };
    for (const Case& c : {Case{false, QRectF(4, 4, 20, 20)}, Case{true, QRectF(24, 4, 20, 20)}}) {
        SCOPED_TRACE(c.value);
        FilterSwitch toggle(c.value, {});
        EXPECT_EQ(toggle.size(), QSize(48, 28));
        EXPECT_EQ(toggle.knobRect(), c.knob);
    }
}

TEST(UiControlsSwitchesTest, AClickReportsTheNegatedValueAndLeavesTheValueToTheOwner) {
    for (bool value : {false, true}) {
        SCOPED_TRACE(value);
        std::optional<bool> reportedByAppSwitch;
        std::optional<bool> reportedByFilterSwitch;
        AppSwitch appSwitch(
            value, [&](bool v) { reportedByAppSwitch = v; }, AppColorTokens::light().primary);
        FilterSwitch filterSwitch(value, [&](bool v) { reportedByFilterSwitch = v; });

        // The points lie near opposite ends of the two tracks. Where the click lands must not
        // matter: a click on the left end of a switch that is off still asks for true.
        QTest::mouseClick(&appSwitch, Qt::LeftButton, {}, QPoint(5, 12));
        QTest::mouseClick(&filterSwitch, Qt::LeftButton, {}, QPoint(40, 14));

        // An empty optional equals neither true nor false, so this also fails when the callback
        // was never called.
        EXPECT_EQ(reportedByAppSwitch, !value);
        EXPECT_EQ(reportedByFilterSwitch, !value);
        EXPECT_EQ(appSwitch.value(), value);
        EXPECT_EQ(filterSwitch.value(), value);
        // The checked state has to wait for the owner too, or a screen reader would announce a
        // change that was not accepted.
        EXPECT_EQ(appSwitch.isChecked(), value);
    }
}

TEST(UiControlsSwitchesTest, TheKnobMovesOnlyWhenTheOwnerSetsTheNewValue) {
    AppSwitch toggle(false, {}, AppColorTokens::light().primary);
    toggle.setValue(true);
    // The move animates from where the knob was.
    EXPECT_TRUE(toggle.value());
    // Only an upper bound holds here: the knob is somewhere between 3 and its resting place at 23,
    // depending on how far the animation has come.
    EXPECT_LE(toggle.knobRect().left(), 23);
    EXPECT_TRUE(toggle.isChecked());
}

TEST(UiControlsSwitchesTest, RadioMarkIsTwentyAcrossAndLetsClicksThrough) {
    RadioButtonWidget selected(true, 20);
    RadioButtonWidget unselected(false);
    EXPECT_EQ(selected.size(), QSize(20, 20));
    EXPECT_EQ(unselected.size(), QSize(20, 20));
    // Without this attribute the mark would take the mouse press itself and the row beneath it
    // would not be clicked.
    EXPECT_TRUE(selected.testAttribute(Qt::WA_TransparentForMouseEvents));
}

// An option row as the dialogs build one: a checkable button holding the radio mark, named by its text;
// the group around it keeps one chosen, whatever a click did to the row.
class OptionRow final : public QAbstractButton {
public:
    OptionRow(const QString& text, bool chosen, QWidget* parent) : QAbstractButton(parent) {
        // Has to come before setChecked(), which Qt ignores on a button that is not checkable.
        setCheckable(true);
        setChecked(chosen);
        setAccessibleName(text);
        setFocusPolicy(Qt::StrongFocus);
        // The mark gets its first state through its constructor, as the setChecked() above ran
        // before the connection existed. Later changes reach it through toggled().
        m_mark = new RadioButtonWidget(chosen, 20, this);
        connect(this, &QAbstractButton::toggled, m_mark, &RadioButtonWidget::setSelected);
    }

protected:
    // QAbstractButton leaves paintEvent() pure virtual, so the row needs one; it draws nothing and
    // only the mark is visible.
    void paintEvent(QPaintEvent*) override {}

private:
    RadioButtonWidget* m_mark;
};

TEST(UiControlsSwitchesTest, AButtonHoldingTheRadioMarkIsARadioButtonThatAToggleChooses) {
    QWidget group;
    auto* list = new QVBoxLayout(&group);
    auto* one = new OptionRow(QStringLiteral("Only this element"), true, &group);
    auto* all = new OptionRow(QStringLiteral("With all its elements"), false, &group);
    list->addWidget(one);
    list->addWidget(all);
    int clicks = 0;
    // The group's rule: the clicked row is chosen, the other is not.
    for (OptionRow* row : {one, all}) {
        // Qt flips a checkable button before it emits clicked(), so a click on the chosen row has
        // already unchosen it when this runs, and setting both rows puts it back. setChecked()
        // emits no clicked(), so the handler does not call itself.
        QObject::connect(row, &QAbstractButton::clicked, &group, [&clicks, one, all, row] {
            ++clicks;
            one->setChecked(row == one);
            all->setChecked(row == all);
        });
    }
    group.show();

    const QList<test::AccessibleNode> nodes = test::accessibleTree(&group);
    EXPECT_EQ(test::unnamedControls(nodes), QStringList());
    QAccessibleInterface* first = QAccessible::queryAccessibleInterface(one);
    QAccessibleInterface* second = QAccessible::queryAccessibleInterface(all);
    EXPECT_EQ(first->role(), QAccessible::RadioButton);
    EXPECT_EQ(second->role(), QAccessible::RadioButton);
    EXPECT_EQ(second->text(QAccessible::Name), QStringLiteral("With all its elements"));
    EXPECT_TRUE(first->state().checkable);
    EXPECT_TRUE(first->state().checked);
    EXPECT_FALSE(second->state().checked);

    // Toggling the other option chooses it, through the same click the mouse gives.
    second->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(second->state().checked);
    EXPECT_FALSE(first->state().checked);
    // Toggling or pressing the chosen one leaves it chosen: a radio button is never unchosen by itself.
    second->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Still 1: neither action on the chosen option went as far as a click, so the group's handler
    // had nothing to repair.
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(all->isChecked());
    first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(one->isChecked());
    EXPECT_FALSE(all->isChecked());
}

TEST(UiControlsSwitchesTest, APlainCheckableButtonStaysACheckBox) {
    QAbstractButton* box = nullptr;
    QWidget holder;
    box = new OptionRow(QStringLiteral("Sync"), false, &holder);
    // Deleting the child takes it out of the row and drops its toggled() connection. What is left
    // is a checkable button without a mark. The interface made while the mark was there may still
    // be cached, so it has to be removed before the role is asked again.
    delete box->findChild<RadioButtonWidget*>();
    // Asked again, without the mark, Qt's own interface answers.
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(box)));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(box)->role(), QAccessible::CheckBox);
}

TEST(UiControlsSwitchesTest, LoadingCentresAFiftySpinner) {
    Loading loading;
    loading.resize(300, 200);
    loading.show();
    EXPECT_EQ(loading.indicator()->size(), QSize(50, 50));
    EXPECT_EQ(loading.indicator()->strokeWidth(), 3);
    // QRect::center() rounds down, so both sides have to round alike: a 50 by 50 spinner at (125,
    // 75) has its centre at (149, 99), as has the 300 by 200 parent.
    EXPECT_EQ(loading.indicator()->geometry().center(), loading.rect().center());
    EXPECT_TRUE(loading.indicator()->isAnimating());
    test::saveGrab(&loading, QStringLiteral("loading"));
}

// Saves one picture with each control in both states and compares nothing. The layout hands the
// controls to the row as children, which frees them at the end.
TEST(UiControlsSwitchesTest, GrabOfTheSmallControls) {
    QWidget row;
    row.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    layout->addWidget(new AppSwitch(false, {}, AppColorTokens::light().primary));
    layout->addWidget(new AppSwitch(true, {}, AppColorTokens::light().primary));
    layout->addWidget(new FilterSwitch(false, {}));
    layout->addWidget(new FilterSwitch(true, {}));
    layout->addWidget(new RadioButtonWidget(false));
    layout->addWidget(new RadioButtonWidget(true));
    row.show();
    test::saveGrab(&row, QStringLiteral("switches_and_radio"));
}

} // namespace
} // namespace tovrin
