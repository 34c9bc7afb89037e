#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/widgets/controls/app_switch.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/controls/filter_switch.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/presentation/widgets/controls/radio_button_widget.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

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

        QTest::mouseClick(&appSwitch, Qt::LeftButton, {}, QPoint(5, 12));
        QTest::mouseClick(&filterSwitch, Qt::LeftButton, {}, QPoint(40, 14));

        EXPECT_EQ(reportedByAppSwitch, !value);
        EXPECT_EQ(reportedByFilterSwitch, !value);
        EXPECT_EQ(appSwitch.value(), value);
        EXPECT_EQ(filterSwitch.value(), value);
        EXPECT_EQ(appSwitch.isChecked(), value);
    }
}

TEST(UiControlsSwitchesTest, TheKnobMovesOnlyWhenTheOwnerSetsTheNewValue) {
    AppSwitch toggle(false, {}, AppColorTokens::light().primary);
    toggle.setValue(true);
    // The move animates from where the knob was.
    EXPECT_TRUE(toggle.value());
    EXPECT_LE(toggle.knobRect().left(), 23);
    EXPECT_TRUE(toggle.isChecked());
}

TEST(UiControlsSwitchesTest, RadioMarkIsTwentyAcrossAndLetsClicksThrough) {
    RadioButtonWidget selected(true, 20);
    RadioButtonWidget unselected(false);
    EXPECT_EQ(selected.size(), QSize(20, 20));
    EXPECT_EQ(unselected.size(), QSize(20, 20));
    EXPECT_TRUE(selected.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(UiControlsSwitchesTest, LoadingCentresAFiftySpinner) {
    Loading loading;
    loading.resize(300, 200);
    loading.show();
    EXPECT_EQ(loading.indicator()->size(), QSize(50, 50));
    EXPECT_EQ(loading.indicator()->strokeWidth(), 3);
    EXPECT_EQ(loading.indicator()->geometry().center(), loading.rect().center());
    EXPECT_TRUE(loading.indicator()->isAnimating());
    test::saveGrab(&loading, QStringLiteral("loading"));
}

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
