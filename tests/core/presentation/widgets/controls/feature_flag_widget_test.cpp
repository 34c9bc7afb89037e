/*
 * Checks a widget that shows its child only while one feature is on, against a flag service whose
 * answers the test sets by hand. Each test fills the set of enabled features, builds the gate over
 * it and reads what it shows. A later change to the set reaches the screen only through refresh(),
 * so the order is change, refresh, then check.
 */
#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/presentation/widgets/controls/feature_flag_widget.h"
#include "support/qstring_printers.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <set>

namespace tovrin {
namespace {

class SwitchableFlags final : public FeatureFlagService {
public:
    std::set<Feature> enabled;
    // Mutable because isEnabled() is const and still has to count its calls.
    mutable int questions = 0;

    bool isEnabled(Feature feature) const override {
        ++questions;
        return enabled.contains(feature);
    }
    QCoro::Task<void> setEnabled(Feature feature, bool on) override {
        if (on) {
            enabled.insert(feature);
        } else {
            enabled.erase(feature);
        }
        co_return;
    }
};

TEST(UiControlsFeatureFlagWidgetTest, OffShowsAnEmptyBoxAndOnShowsTheChildOnlyAfterARefresh) {
    auto flags = std::make_shared<SwitchableFlags>();
    auto* child = new QLabel(QStringLiteral("sync"));
    FeatureFlagWidget gate(Feature::sync, flags, child);
    gate.show();
    EXPECT_FALSE(gate.isShowingChild());
    EXPECT_FALSE(child->isVisible());
    EXPECT_EQ(gate.sizeHint(), QSize(0, 0));

    flags->enabled.insert(Feature::sync);
    EXPECT_FALSE(child->isVisible()); // no listening: a change shows at the next rebuild

    gate.refresh();
    EXPECT_TRUE(gate.isShowingChild());
    EXPECT_TRUE(child->isVisible());
    // One question came while the gate was built and shown, the second from refresh();
    // isShowingChild() and sizeHint() add none of their own.
    EXPECT_EQ(flags->questions, 2);
}

TEST(UiControlsFeatureFlagWidgetTest, OffShowsTheFallbackWhenGiven) {
    auto flags = std::make_shared<SwitchableFlags>();
    auto* child = new QLabel(QStringLiteral("sync"));
    auto* fallback = new QLabel(QStringLiteral("off"));
    FeatureFlagWidget gate(Feature::sync, flags, child, fallback);
    gate.show();
    EXPECT_TRUE(fallback->isVisible());
    EXPECT_FALSE(child->isVisible());
    flags->enabled.insert(Feature::sync);
    gate.refresh();
    EXPECT_FALSE(fallback->isVisible());
    EXPECT_TRUE(child->isVisible());
}

// Another feature is on while sync is off, so a gate that mixed up features would show its child
// here.
TEST(UiControlsFeatureFlagWidgetTest, AsksOnlyAboutItsOwnFeature) {
    auto flags = std::make_shared<SwitchableFlags>();
    flags->enabled.insert(Feature::legacyWindowsMdns);
    FeatureFlagWidget gate(Feature::sync, flags, new QLabel(QStringLiteral("sync")));
    EXPECT_FALSE(gate.isShowingChild());
}

} // namespace
} // namespace tovrin
