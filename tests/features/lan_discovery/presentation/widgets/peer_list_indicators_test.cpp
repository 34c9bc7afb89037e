/*
 * Exercises the small widgets of the peer list: the quality bars, the platform icon and the empty
 * state. A quality value is turned into a level, and the level decides how many bars are lit and
 * in which colour. A level change takes effect at once, while the colours follow on the scheduler,
 * so the fade is checked by moving a fake clock. The last test also puts the widgets together in
 * one window and saves an image of it.
 */
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "features/lan_discovery/presentation/widgets/peer_list_indicators.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace tovrin {
namespace {

TEST(PeerListIndicatorsTest, TheQualityGivesTheBarsAndTheirColour) {
    struct Case {
        double quality;
        int bars;
        QColor color;
    };
    // The limits belong to the upper step: 0.75 still gives four bars and 0.7499 gives three.
    // Green covers everything from 0.5 up, amber starts at 0.25, and anything lower is red. Zero
    // and NaN keep one red bar, so the indicator does not go blank.
    const std::vector<Case> cases = {
        {1.0, 4, NetworkQualityIndicatorWidget::kGreen},
        {0.75, 4, NetworkQualityIndicatorWidget::kGreen},
        {0.7499, 3, NetworkQualityIndicatorWidget::kGreen},
        {0.5, 3, NetworkQualityIndicatorWidget::kGreen},
        {0.25, 2, NetworkQualityIndicatorWidget::kAmber},
        {0.2499, 1, NetworkQualityIndicatorWidget::kRed},
        {0.1, 1, NetworkQualityIndicatorWidget::kRed},
        {0.0, 1, NetworkQualityIndicatorWidget::kRed},
        {std::numeric_limits<double>::quiet_NaN(), 1, NetworkQualityIndicatorWidget::kRed},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.quality);
        NetworkQualityIndicatorWidget indicator(given.quality, true, NetworkQualitySize::small);
        EXPECT_EQ(indicator.level(), given.bars);
        const QList<QColor> colors = indicator.barColors();
        // The loop below reads four entries by index, so a shorter list has to stop the test here.
        ASSERT_EQ(colors.size(), 4);
        for (int i = 0; i < 4; ++i) {
            // Bars past the level take the inactive colour from the widget's own tokens. For 0.5,
            // bars 0 to 2 are green and bar 3 is inactive.
            EXPECT_EQ(colors.at(i), i < given.bars ? given.color : widgetColorTokens(&indicator).controlInactive)
                << "bar " << i;
        }
    }
}

TEST(PeerListIndicatorsTest, TheSizesSetTheBarsAndTheRowIsOnlyAsWideAsThem) {
    // The width grows by 11 per size while the height goes 12, 18, 26, so one scale factor cannot
    // produce all three sizes.
    EXPECT_EQ(NetworkQualityIndicatorWidget(1.0, true, NetworkQualitySize::small).sizeHint(), QSize(11, 12));
    EXPECT_EQ(NetworkQualityIndicatorWidget(1.0, true, NetworkQualitySize::medium).sizeHint(), QSize(22, 18));
    EXPECT_EQ(NetworkQualityIndicatorWidget(1.0, true, NetworkQualitySize::large).sizeHint(), QSize(33, 26));
}

TEST(PeerListIndicatorsTest, AChangeOfLevelFadesOverTwoHundredMilliseconds) {
    const auto scheduler = std::make_shared<test::FakeScheduler>();
    NetworkQualityIndicatorWidget indicator(1.0, true, NetworkQualitySize::small, nullptr, scheduler);
    // Dropping from 1.0 to 0.1 moves the level from 4 to 1 immediately, but the first bar stays
    // green until time advances.
    indicator.setQuality(0.1);
    EXPECT_EQ(indicator.level(), 1);
    EXPECT_EQ(indicator.barColors().at(0), NetworkQualityIndicatorWidget::kGreen);
    scheduler->advance(std::chrono::milliseconds(96));
    // At 96 of 200 ms the colour must have left green without reaching red. The exact mix is left
    // open, so the fade curve can change.
    const QColor halfway = indicator.barColors().at(0);
    EXPECT_NE(halfway, NetworkQualityIndicatorWidget::kGreen);
    EXPECT_NE(halfway, NetworkQualityIndicatorWidget::kRed);
    // This brings the total to 216 ms, just past the end of the fade.
    scheduler->advance(std::chrono::milliseconds(120));
    EXPECT_EQ(indicator.barColors().at(0), NetworkQualityIndicatorWidget::kRed);
    EXPECT_EQ(indicator.barColors().at(3), widgetColorTokens(&indicator).controlInactive);
}

TEST(PeerListIndicatorsTest, EachPlatformHasItsIconAndTheEmptyListItsTexts) {
    const std::vector<std::pair<PeerPlatform, const char*>> cases = {
        {PeerPlatform::iOS, "assets/icons/phone-01.svg"},      {PeerPlatform::android, "assets/icons/phone-01.svg"},
        {PeerPlatform::windows, "assets/icons/laptop-02.svg"}, {PeerPlatform::macOS, "assets/icons/laptop-02.svg"},
        {PeerPlatform::linux, "assets/icons/laptop-02.svg"},   {PeerPlatform::unknown, "assets/icons/tablet-02.svg"},
    };
    for (const auto& [platform, asset] : cases) {
        SCOPED_TRACE(toString(platform).toStdString());
        SyncedDevicePlatformIconWidget icon(platform);
        EXPECT_EQ(icon.icon()->assetPath(), QString::fromLatin1(asset));
        EXPECT_EQ(icon.size(), QSize(24, 24));
        // Only the presence of an accessible name is required, which leaves its wording free.
        EXPECT_FALSE(icon.accessibleName().isEmpty());
    }

    QWidget window;
    window.resize(360, 420);
    auto* column = new QVBoxLayout(&window);
    // The row has no parent yet. Adding it to the column hands it and its widgets to the window,
    // which deletes them when it goes out of scope.
    auto* row = new QHBoxLayout;
    row->addWidget(new SyncedDevicePlatformIconWidget(PeerPlatform::linux));
    // These four values give four, three, two and one bars, and between them show all three
    // colours.
    for (const double quality : {1.0, 0.5, 0.25, 0.1}) {
        row->addWidget(new NetworkQualityIndicatorWidget(quality, true, NetworkQualitySize::large), 0, Qt::AlignBottom);
    }
    row->addStretch(1);
    column->addLayout(row);
    auto* empty = new SyncedDevicesEmptyWidget;
    column->addWidget(empty, 1);
    window.show();
    auto* title = empty->findChild<QLabel*>(QStringLiteral("noDevicesFound"));
    auto* hint = empty->findChild<QLabel*>(QStringLiteral("sameWifiHint"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("noDevicesFound"));
    EXPECT_EQ(hint->text(), QStringLiteral("sameWifiHint"));
    test::saveGrab(&window, QStringLiteral("peer_list_indicators"));
}

} // namespace
} // namespace tovrin
