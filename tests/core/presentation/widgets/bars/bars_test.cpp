/*
 * Builds the app bars and the keyboard bar directly, clicks or resizes them, and checks the
 * buttons, signals, geometry and title text that result. The menu button has two paths: it emits a
 * signal when something listens, and otherwise reaches the page's own drawer method. The graph
 * list bar closes the dialog around it and shortens its title to the width it has. Widgets whose
 * layout matters are sized and shown before they are measured, and the last test only draws the
 * bars into a picture.
 */
#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/bars/graph_list_app_bar.h"
#include "core/presentation/widgets/bars/keyboard_done_bar.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "support/ctest_properties.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A page that owns a drawer, as the application's scaffold does.
class PageWithDrawer final : public QWidget {
    Q_OBJECT
public:
    int opened = 0;
    // Q_INVOKABLE lets the bar call this by name through Qt's meta-object system, as it cannot
    // know a class local to this test. The Q_OBJECT macro in a source file is also why
    // bars_test.moc is included at the end.
    Q_INVOKABLE void openDrawer() { ++opened; }
};

QLabel* title(const QString& text) {
    return new QLabel(text);
}

TEST(UiControlsBarsTest, TheMenuButtonIsNamedForPeopleAndTests) {
    BaseAppBar bar(BaseAppBar::Options{.title = title(QStringLiteral("Projects"))});
    SvgIconButton* menu = bar.drawerButton();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("openDrawerButton"));
    EXPECT_EQ(menu->accessibleName(), QStringLiteral("Open menu"));
    EXPECT_EQ(menu->assetPath(), QStringLiteral("assets/icons/menu.svg"));
    EXPECT_EQ(menu->iconSize(), 24);
    EXPECT_EQ(menu->tint(), AppColorTokens::light().textPrimary);
    // Looking the button up by object name must give the same widget as the accessor, since that
    // name is how a test finds it in a larger page.
    EXPECT_EQ(bar.findChild<SvgIconButton*>(QStringLiteral("openDrawerButton")), menu);
    EXPECT_EQ(bar.height(), 48);
    EXPECT_EQ(bar.backgroundColor(), AppColorTokens::light().surface);
}

TEST(UiControlsBarsTest, TheMenuButtonAsksForTheDrawer) {
    BaseAppBar bar(BaseAppBar::Options{.title = title(QStringLiteral("Projects"))});
    // The spy is itself a connection to the signal, so the bar has a listener here and the request
    // goes out as a signal.
    QSignalSpy requested(&bar, &BaseAppBar::drawerRequested);
    QTest::mouseClick(bar.drawerButton(), Qt::LeftButton);
    EXPECT_EQ(requested.count(), 1);
}

TEST(UiControlsBarsTest, WithoutAListenerTheMenuButtonOpensThePagesDrawer) {
    PageWithDrawer page;
    // Nothing is connected to drawerRequested, so the click has to find openDrawer on the page
    // passed as parent. One click must give exactly one call.
    auto* bar = new BaseAppBar(BaseAppBar::Options{.title = title(QStringLiteral("Projects"))}, &page);
    bar->drawerButton()->click();
    EXPECT_EQ(page.opened, 1);
}

TEST(UiControlsBarsTest, TheMenuButtonShowsOnlyWithoutALeadingViewAndWhenAllowed) {
    struct Case {
        bool withLeading;
        bool showDrawerButton;
        bool expectMenu;
    };
    // The button needs both conditions: no leading view and showDrawerButton set. The second case
    // shows that a leading view wins even when the flag is true.
    for (const Case& c : {Case{false, true, true}, Case{true, true, false}, Case{false, false, false}}) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.withLeading).arg(c.showDrawerButton).toStdString());
        BaseAppBar::Options options;
        options.leading = c.withLeading ? new QLabel(QStringLiteral("<")) : nullptr;
        options.showDrawerButton = c.showDrawerButton;
        options.title = title(QStringLiteral("T"));
        BaseAppBar bar(options);
        EXPECT_EQ(bar.drawerButton() != nullptr, c.expectMenu);
        // The search by name proves that the button is not created at all, where a null accessor
        // alone could still go with a hidden widget.
        EXPECT_EQ(bar.findChild<QWidget*>(QStringLiteral("openDrawerButton")) != nullptr, c.expectMenu);
    }
}

TEST(UiControlsBarsTest, TheTitleFollowsTheLeadingBoxAndTheActionSitsAtTheRight) {
    BaseAppBar::Options options;
    options.leading = new QLabel(QStringLiteral("<"));
    options.title = title(QStringLiteral("Diagnostics"));
    options.action = new QPushButton(QStringLiteral("Go"));
    options.toolbarHeight = 68;
    options.leadingWidth = 72;
    options.titleSpacing = 0;
    BaseAppBar bar(options);
    bar.resize(600, 68);
    bar.show();
    EXPECT_EQ(bar.height(), 68);
    // The title starts right after the leading box: leadingWidth 72 plus titleSpacing 0 gives x =
    // 72.
    EXPECT_EQ(bar.title()->x(), 72);
    // The action's width depends on font and style, so the check only asks that it begins in the
    // last 100 pixels of the 600 wide bar.
    EXPECT_GT(bar.action()->x(), 500);
    EXPECT_EQ(bar.action()->geometry().center().y(), bar.rect().center().y());
}

TEST(UiControlsBarsTest, GraphListAppBarWithoutCallbackHasNoTrailingButton) {
    GraphListAppBar bar(QStringLiteral("Plant A"));
    EXPECT_EQ(bar.action(), nullptr);
    EXPECT_EQ(bar.pairedDevicesButton(), nullptr);
    EXPECT_EQ(bar.drawerButton(), nullptr);
    EXPECT_EQ(bar.titleLabel()->text(), QStringLiteral("Plant A"));
    EXPECT_EQ(bar.titleLabel()->font().pixelSize(), 16);
    EXPECT_EQ(bar.titleLabel()->font().weight(), QFont::Medium);
    EXPECT_EQ(bar.closeButton()->assetPath(), QStringLiteral("assets/icons/x.svg"));
}

TEST(UiControlsBarsTest, GraphListAppBarOpensPairedDevicesAndClosesItsRoute) {
    int opened = 0;
    QDialog route;
    auto* layout = new QVBoxLayout(&route);
    // Passing a callback is what makes the trailing button exist; the bar then returns the same
    // button from action() and pairedDevicesButton().
    auto* bar = new GraphListAppBar(QStringLiteral("Plant A"), [&] { ++opened; });
    layout->addWidget(bar);
    QSignalSpy rejected(&route, &QDialog::rejected);
    route.show();
    ASSERT_NE(bar->pairedDevicesButton(), nullptr);
    EXPECT_EQ(bar->action(), bar->pairedDevicesButton());
    EXPECT_EQ(bar->pairedDevicesButton()->assetPath(), QStringLiteral("assets/icons/users-02.svg"));
    bar->pairedDevicesButton()->click();
    EXPECT_EQ(opened, 1);
    // The bar has no link to the dialog other than sitting in its layout, so the close button must
    // find the dialog around it and reject it.
    bar->closeButton()->click();
    EXPECT_EQ(rejected.count(), 1);
}

TEST(UiControlsBarsTest, ALongProjectNameEndsInAnEllipsis) {
    const QString name = QStringLiteral("A very long project name that cannot fit into a narrow bar at all");
    GraphListAppBar bar(name);
    bar.resize(320, 48);
    bar.show();
    // The label holds the shortened text, ending in the single ellipsis character U+2026, while
    // the tooltip keeps the full name.
    EXPECT_TRUE(bar.titleLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(bar.titleLabel()->toolTip(), name);
    // Widening must bring the whole name back, so the bar has to shorten from the stored name each
    // time and not from the text already cut.
    bar.resize(1400, 48);
    EXPECT_EQ(bar.titleLabel()->text(), name);
}

// The title follows the name the screen learns, elided to the bar's width like the first one.
TEST(UiControlsBarsTest, GraphListAppBarTakesANewProjectName) {
    GraphListAppBar bar(QStringLiteral("Plant A"));
    bar.resize(320, 48);
    bar.show();
    const QString name = QStringLiteral("A much longer name the project has now that cannot fit into the bar");
    bar.setProjectName(name);
    // projectName() returns the name as it was set, even while the label shows a shortened one.
    EXPECT_EQ(bar.projectName(), name);
    EXPECT_EQ(bar.titleLabel()->toolTip(), name);
    EXPECT_TRUE(bar.titleLabel()->text().endsWith(QChar(0x2026)));
    // An empty name leaves an empty label, with no ellipsis and nothing of the former name.
    bar.setProjectName(QString());
    EXPECT_EQ(bar.titleLabel()->text(), QString());
}

TEST(UiControlsBarsTest, KeyboardDoneBarShowsOnlyWhileAKeyboardIsUp) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* form = new QWidget;
    auto* field = new QLineEdit(form);
    auto* bar = new KeyboardDoneBar(form);
    layout->addWidget(bar);
    window.resize(400, 300);
    window.show();
    // Keyboard focus only takes effect in the active window, so without this the field's
    // hasFocus() check further down could fail.
    QApplication::setActiveWindow(&window);

    EXPECT_FALSE(bar->isBarShown());
    EXPECT_FALSE(bar->doneBar()->isVisible());

    // A keyboard is known to the bar only by its inset: a height above zero, here 280, shows the
    // bar, and 0 hides it again at the end.
    bar->setKeyboardInset(280);
    EXPECT_TRUE(bar->isBarShown());
    EXPECT_TRUE(bar->doneBar()->isVisible());
    EXPECT_EQ(bar->doneBar()->height(), 44);
    EXPECT_EQ(bar->doneButton()->text(), QStringLiteral("Done"));
    EXPECT_EQ(bar->fadeAnimation()->duration(), 150);
    // Jumps to the end of the 150 ms fade so that the picture shows the bar at its final opacity.
    bar->fadeAnimation()->setCurrentTime(150);
    test::saveGrab(&window, QStringLiteral("keyboard_done_bar"));

    field->setFocus();
    // Focus is asserted first, because the check after the click would otherwise pass even if the
    // Done button did nothing.
    ASSERT_TRUE(field->hasFocus());
    bar->doneButton()->click();
    EXPECT_FALSE(field->hasFocus());

    bar->setKeyboardInset(0);
    EXPECT_FALSE(bar->isBarShown());
}

TOVRIN_PICTURES_TEST(UiControlsBarsTest, GrabOfTheBars) {
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, AppColorTokens::light().background);
    page.setPalette(palette);
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new BaseAppBar(BaseAppBar::Options{.title = title(QStringLiteral("Projects"))}));
    // The empty callback is enough to bring up the trailing button, so this bar and the next one
    // show both layouts in one picture.
    layout->addWidget(new GraphListAppBar(QStringLiteral("Pump station north"), [] {}));
    layout->addWidget(new GraphListAppBar(QStringLiteral("Without paired devices")));
    layout->addStretch(1);
    page.resize(640, 200);
    page.show();
    test::saveGrab(&page, QStringLiteral("app_bars"));
}

} // namespace
} // namespace tovrin

#include "bars_test.moc"
