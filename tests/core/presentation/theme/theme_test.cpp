/*
 * Covers the pieces that decide how the interface looks: the split between mobile and desktop
 * widths, dialog insets, a layout builder that switches between two layouts, colour tokens and
 * font styles. The width functions are checked as plain calculations and then through widgets,
 * where the value comes from the window. Token lookup is checked with and without a theme set on a
 * parent widget.
 */
#include "core/error/exceptions.h"
#include "core/presentation/adaptive/form_factor.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/theme/app_theme_data.h"
#include "support/qstring_printers.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The boundary belongs to desktop: 600 is desktop and 599.9 is mobile.
TEST(ThemeTest, FormFactorSplitsAtSixHundred) {
    struct Case {
        qreal width;
        FormFactor expected;
    };
    for (const Case& c : {Case{600, FormFactor::desktop}, Case{599.9, FormFactor::mobile},
                          Case{1280, FormFactor::desktop}, Case{0, FormFactor::mobile}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(formFactorForWidth(c.width), c.expected);
    }
}

// Each side gets half of what exceeds 480, but at least 40. So 1280 gives (1280 - 480) / 2 = 400
// and 600 gives 60, while 500 would give 10 and is raised to 40.
TEST(ThemeTest, DialogInsetsKeepDialogsAtMostFourHundredEightyWide) {
    struct Case {
        qreal width;
        int horizontal;
    };
    for (const Case& c : {Case{500, 40}, Case{1280, 400}, Case{560, 40}, Case{600, 60}}) {
        SCOPED_TRACE(c.width);
        const QMargins insets = AppOverlaySizes::dialogInsetPaddingForWidth(c.width);
        EXPECT_EQ(insets, QMargins(c.horizontal, 24, c.horizontal, 24));
    }
    QWidget window;
    window.resize(1280, 720);
    QLabel inside(&window);
    // The label is small, so 400 can only come from the width of its window, 1280.
    EXPECT_EQ(AppOverlaySizes::dialogInsetPadding(&inside).left(), 400);
    EXPECT_TRUE(FormFactorContext::isDesktop(&inside));
}

TEST(ThemeTest, LayoutBuilderFollowsItsOwnWidthNotTheWindows) {
    QWidget window;
    window.resize(1200, 800);
    int mobileBuilds = 0;
    int desktopBuilds = 0;
    auto* builder = new AppLayoutBuilder(
        [&](QWidget* parent) {
            ++mobileBuilds;
            return new QLabel(QStringLiteral("mobile"), parent);
        },
        [&](QWidget* parent) {
            ++desktopBuilds;
            return new QLabel(QStringLiteral("desktop"), parent);
        },
        &window);
    window.show(); // widgets get their resize events once shown
    builder->resize(500, 400);
    EXPECT_EQ(builder->currentLayout(), FormFactor::mobile);
    // The builder is 500 wide and shows its mobile layout, yet the context still answers desktop,
    // since it looks at the 1200 wide window.
    EXPECT_TRUE(FormFactorContext::isDesktop(builder));
    builder->resize(700, 400);
    EXPECT_EQ(builder->currentLayout(), FormFactor::desktop);
    EXPECT_EQ(desktopBuilds, 1);
    builder->resize(650, 400); // still desktop: nothing is built again
    EXPECT_EQ(desktopBuilds, 1);
    // Only a lower bound, because the builder may already have built a layout for its size before
    // the first resize here.
    EXPECT_GE(mobileBuilds, 1);
}

TEST(ThemeTest, TokensLerpAndLookUp) {
    const AppColorTokens& light = AppColorTokens::light();
    EXPECT_EQ(light.textPrimary, QColor::fromRgba(0xFF0B1031));
    EXPECT_EQ(light.shadow, QColor::fromRgba(0x0A000000));
    EXPECT_EQ(light.nodeMain, QColor::fromRgba(0xFFDC3C20));
    EXPECT_EQ(light.lerp(light, 0.37), light);
    AppColorTokens black = light;
    black.surface = QColor::fromRgba(0xFF000000);
    // Half way from 255 to 0 is 127.5, which is expected to round up to 128.
    EXPECT_EQ(light.lerp(black, 0.5).surface, QColor(128, 128, 128));
    EXPECT_EQ(light.lerp(black, 1.0).surface, QColor(0, 0, 0));

    QWidget plain;
    // A widget without any theme gets the light tokens. A theme that is set but lacks tokens is an
    // error instead, and the child below meets it through its parent.
    EXPECT_EQ(AppColorTokens::of(&plain), light);
    AppThemeData withoutTokens = AppThemeData::light();
    withoutTokens.colorTokens.reset();
    AppThemeData::setFor(&plain, &withoutTokens);
    QLabel child(&plain);
    try {
        AppColorTokens::of(&child);
        FAIL() << "no error";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("No AppColorTokens found in Theme"));
    }
}

TEST(ThemeTest, FontModifiersChangeOnlyWhatTheyName) {
    const CTextStyle bold = Font().w700().s18();
    EXPECT_EQ(bold.fontFamily, QStringLiteral("Mulish"));
    EXPECT_EQ(bold.fontWeight, 700);
    EXPECT_EQ(bold.fontSize, 18.0);
    EXPECT_EQ(bold.letterSpacing, 0.3);
    EXPECT_FALSE(bold.color.has_value());
    CTextStyle white = bold.white();
    EXPECT_EQ(white.color, QColor::fromRgba(0xFFFFFFFF));
    // With the colour taken away again the style must equal the one it came from, which proves
    // that white() changed nothing else.
    white.color.reset();
    EXPECT_EQ(white, bold);
    const QFont font = bold.toFont();
    EXPECT_EQ(font.pixelSize(), 18);
    EXPECT_EQ(font.weight(), QFont::Bold);
    EXPECT_EQ(font.families().first(), QStringLiteral("Mulish"));
    EXPECT_EQ(Font().h15().height, 1.5);
}

} // namespace
} // namespace tovrin
