#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/widgets/controls/app_switch.h"
#include "core/presentation/widgets/controls/filter_switch.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tovrin {
namespace {

struct ToggleCase {
    const char* name;
    std::function<std::unique_ptr<AnimatedToggle>(std::function<void(bool)>)> make;
};

const ToggleCase kToggles[] = {
    {"AppSwitch",
     [](std::function<void(bool)> onChanged) {
         return std::make_unique<AppSwitch>(false, std::move(onChanged), AppColorTokens::light().primary);
     }},
    {"FilterSwitch",
     [](std::function<void(bool)> onChanged) { return std::make_unique<FilterSwitch>(false, std::move(onChanged)); }},
};

// A failing owner is reported under the switch's own name and the switch stays as it was.
TEST(AnimatedToggleTest, AFailingChangeCallbackIsReportedUnderTheSwitchName) {
    for (const ToggleCase& c : kToggles) {
        SCOPED_TRACE(c.name);
        test::UncaughtErrors errors;
        auto toggle = c.make([](bool) { throw std::runtime_error("store failed"); });
        QTest::mouseClick(toggle.get(), Qt::LeftButton, {}, toggle->rect().center());
        ASSERT_EQ(errors.messages.size(), 1U);
        EXPECT_EQ(errors.messages.front(), QString::fromLatin1(c.name) + QStringLiteral(" change: store failed"));
        EXPECT_FALSE(toggle->value());
        EXPECT_FALSE(toggle->isChecked());
    }
}

// Space on a focused switch asks like a click; a replaced callback is the one asked; the knob then
// moves only as far as the owner lets it.
TEST(AnimatedToggleTest, KeyboardAndReplacedCallbackReachTheOwner) {
    for (const ToggleCase& c : kToggles) {
        SCOPED_TRACE(c.name);
        std::optional<bool> first;
        std::optional<bool> second;
        auto toggle = c.make([&first](bool v) { first = v; });
        toggle->setOnChanged([&second, raw = toggle.get()](bool v) {
            second = v;
            raw->setValue(v);
        });
        toggle->show();
        toggle->setFocus(Qt::TabFocusReason);
        QTest::keyClick(toggle.get(), Qt::Key_Space);
        EXPECT_EQ(first, std::nullopt);
        EXPECT_EQ(second, true);
        EXPECT_TRUE(toggle->value());
        EXPECT_TRUE(toggle->isChecked());
    }
}

} // namespace
} // namespace tovrin
