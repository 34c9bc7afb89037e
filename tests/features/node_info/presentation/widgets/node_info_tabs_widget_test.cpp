/*
 * Drives the node-details tabs through mouse, wheel, keyboard and accessibility calls and checks
 * that the tab holder, the tab bar and the page view agree after each. The fixture builds the
 * three side by side and joins them through one sync object, so a tap goes from button to state to
 * pages, while a swipe goes from pages to state to button. Animation runs on a fake scheduler, so
 * nothing moves until a test advances it. A test has to call build before it touches a widget
 * pointer, since they start out null.
 */
#include "core/presentation/extensions/node_presentation.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"
#include "features/node_info/presentation/state/node_info_tab_cubit.h"
#include "features/node_info/presentation/state/node_info_tabs.h"
#include "features/node_info/presentation/widgets/assistive_actions.h"
#include "features/node_info/presentation/widgets/node_info_app_bar_widget.h"
#include "features/node_info/presentation/widgets/node_info_elided_text.h"
#include "features/node_info/presentation/widgets/node_info_page_view.h"
#include "features/node_info/presentation/widgets/node_info_semantics_ids.h"
#include "features/node_info/presentation/widgets/node_info_tab_bar_widget.h"
#include "features/node_info/presentation/widgets/node_info_tab_page_sync.h"
#include "support/accessibility_tree.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The top of the node-details screen with three placeholder pages: bar, tabs, pages in step.
class NodeInfoTabsWidgetTest : public ::testing::Test {
protected:
    // May be called again within one test. The new window then replaces the old one, whose
    // children are deleted with it, and the raw pointers below are set afresh. An empty tab is
    // first resolved to a real one; the first test shows that this gives events.
    void build(std::optional<NodeInfoTab> initialTab) {
        const NodeInfoTab tab = NodeInfoTabs::resolveInitial(initialTab);
        window = std::make_unique<QWidget>();
        window->resize(420, 640);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The holder starts on the resolved tab and belongs to the window, so it is never deleted
        // by hand.
        cubit = new NodeInfoTabCubit(tab, window.get());
        // Connected after construction, so the starting tab is not recorded, just later changes in
        // the order they came. The holder is also the context object, which ends the connection
        // when the holder goes.
        QObject::connect(cubit, &CubitBase::stateChanged, cubit, [this] { emitted.push_back(cubit->state()); });
        appBar = new NodeInfoAppBarWidget(node, window.get());
        tabBar = new NodeInfoTabBarWidget(tab, window.get());
        // The page view gets an index where the other two get the tab itself. The tests fix the
        // order: performance is 0, events is 1 and nameplate is 2.
        pages = new NodeInfoPageView(NodeInfoTabs::indexOf(tab), scheduler, window.get());
        // Pages are added in the order of kAll, so that a page's index matches the index its tab
        // maps to. Adding them in another order would show the wrong page under a tab.
        for (const NodeInfoTab page : NodeInfoTabs::kAll) {
            auto* label = new QLabel(QStringLiteral("Page ") + toString(page));
            label->setAlignment(Qt::AlignCenter);
            pages->addPage(label);
        }
        // The one object that is handed the holder, the pages and the tab bar together. Without it
        // a tap or a swipe would have no way to reach the other side.
        new NodeInfoTabPageSync(cubit, pages, tabBar);
        column->addWidget(appBar);
        column->addWidget(tabBar);
        // The stretch of 1 gives the pages the height that the two bars leave over.
        column->addWidget(pages, 1);
        window->show();
        // Delivers the layout requests posted so far, so that the sizes and click positions the
        // tests use are real ones.
        QCoreApplication::sendPostedEvents();
    }

    void tap(NodeInfoTab tab) { QTest::mouseClick(tabBar->button(tab), Qt::LeftButton); }

    // The tabs shown as selected, which are also those assistive technology hears as selected.
    std::vector<NodeInfoTab> checkedTabs() const {
        std::vector<NodeInfoTab> checked;
        for (const NodeInfoTab tab : NodeInfoTabs::kAll) {
            // What is heard is compared with what is drawn on each call, so every use of this
            // helper also checks accessibility. The check is a non-fatal one because a method that
            // returns a value cannot use the ASSERT macros.
            const bool heard = test::accessibleState(tabBar->button(tab)).selected;
            EXPECT_EQ(heard, tabBar->button(tab)->isSelected()) << toString(tab).toStdString();
            if (tabBar->button(tab)->isSelected()) {
                checked.push_back(tab);
            }
        }
        return checked;
    }

    // A negative dx moves towards the next page: from page 1, a dx of -140 on a view 420 wide
    // gives 1 + 140/420, about 1.33.
    void swipe(int dx, Qt::ScrollPhase phase) {
        const QPointF at(pages->width() / 2.0, pages->height() / 2.0);
        // The third argument is the pixel delta, on which the expected positions are based, and
        // the fourth the angle delta. The event is sent straight to the page view, so it has been
        // handled when this method returns.
        QWheelEvent event(at, pages->mapToGlobal(at), QPoint(dx, 0), QPoint(dx * 8, 0), Qt::NoButton, Qt::NoModifier,
                          phase, false);
        QApplication::sendEvent(pages, &event);
    }

    // Declared before the window and therefore destroyed after it, so the widgets can still reach
    // it while they are torn down.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    // Read when build creates the app bar. A test that wants another node has to assign it before
    // that call.
    Node node = test::graphNode(QStringLiteral("pump-1"), NodeType::item, {}, QStringLiteral("Feed pump"));
    std::unique_ptr<QWidget> window;
    NodeInfoTabCubit* cubit = nullptr;
    NodeInfoAppBarWidget* appBar = nullptr;
    NodeInfoTabBarWidget* tabBar = nullptr;
    NodeInfoPageView* pages = nullptr;
    // The tabs the holder moved to, oldest first. A tab that is passed on the way appears here
    // too.
    std::vector<NodeInfoTab> emitted;
};

TEST_F(NodeInfoTabsWidgetTest, WithoutAnInitialTabTheEventsPageShowsWithItsTabSelected) {
    build(std::nullopt);
    EXPECT_EQ(cubit->state(), NodeInfoTab::events);
    EXPECT_EQ(pages->currentPage(), 1);
    EXPECT_TRUE(pages->page(1)->isVisible());
    EXPECT_FALSE(pages->page(0)->isVisible());
    EXPECT_FALSE(pages->page(2)->isVisible());
    EXPECT_EQ(checkedTabs(), std::vector{NodeInfoTab::events});
}

TEST_F(NodeInfoTabsWidgetTest, TappingTheSelectedTabEmitsNothingAndStartsNoAnimation) {
    for (const NodeInfoTab tab : NodeInfoTabs::kAll) {
        SCOPED_TRACE(toString(tab).toStdString());
        // Cleared before build rather than after it, so the check below also shows that building
        // emits nothing.
        emitted.clear();
        build(tab);
        tap(tab);
        EXPECT_TRUE(emitted.empty());
        EXPECT_FALSE(pages->isAnimating());
        // The scheduler is shared by all three rounds, so zero also means that the window of the
        // round before left no timer running.
        EXPECT_EQ(scheduler->activeTimerCount(), 0);
        EXPECT_EQ(checkedTabs(), std::vector{tab});
    }
}

TEST_F(NodeInfoTabsWidgetTest, TappingNameplateFromPerformancePassesEventsAndSettlesOnNameplate) {
    build(NodeInfoTab::performance);
    // Watches the page view itself, so that its signals can be compared with the states the holder
    // emitted.
    QSignalSpy pageChanges(pages, &NodeInfoPageView::pageChanged);
    tap(NodeInfoTab::nameplate);
    // The tap changes the state at once, before the pages have moved.
    EXPECT_EQ(emitted, std::vector{NodeInfoTab::nameplate});
    EXPECT_TRUE(pages->isAnimating());
    EXPECT_EQ(checkedTabs(), std::vector{NodeInfoTab::nameplate});

    // Halfway the middle page is reached: its tab is selected on the way.
    scheduler->advance(150ms);
    // The move from 0 to 2 takes 300 ms, and at 150 ms the nearest page is 1, so events is emitted
    // although nobody tapped it. The extra parentheses keep the preprocessor from splitting the
    // macro argument at the comma.
    EXPECT_EQ(emitted, (std::vector{NodeInfoTab::nameplate, NodeInfoTab::events}));
    EXPECT_EQ(checkedTabs(), std::vector{NodeInfoTab::events});
    EXPECT_GT(pages->position(), 0.5);
    EXPECT_LT(pages->position(), 1.5);

    // 150 + 149 = 299 ms, one short of the end, so the animation must still be running. The next
    // millisecond finishes it, which pins the length at exactly 300 ms.
    scheduler->advance(149ms);
    EXPECT_TRUE(pages->isAnimating());
    EXPECT_LT(pages->position(), 2.0);
    scheduler->advance(1ms);
    EXPECT_FALSE(pages->isAnimating());
    EXPECT_DOUBLE_EQ(pages->position(), 2.0);
    // Nameplate stands here twice, first from the tap and then from the pages arriving there.
    EXPECT_EQ(emitted, (std::vector{NodeInfoTab::nameplate, NodeInfoTab::events, NodeInfoTab::nameplate}));
    EXPECT_EQ(cubit->state(), NodeInfoTab::nameplate);
    EXPECT_EQ(checkedTabs(), std::vector{NodeInfoTab::nameplate});
    EXPECT_TRUE(pages->page(2)->isVisible());
    EXPECT_EQ(pages->page(2)->geometry(), pages->rect());
    // Fatal on purpose, because the lines below index into the spy and would read past its end if
    // a signal were absent. The two expected pages are 1 and 2; the starting page 0 is not
    // reported.
    ASSERT_EQ(pageChanges.count(), 2);
    EXPECT_EQ(pageChanges.at(0).at(0).toInt(), 1);
    EXPECT_EQ(pageChanges.at(1).at(0).toInt(), 2);
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

TEST_F(NodeInfoTabsWidgetTest, ATapDuringTheAnimationTurnsThePagesAroundFromWhereTheyAre) {
    build(NodeInfoTab::performance);
    tap(NodeInfoTab::nameplate);
    scheduler->advance(200ms);
    // At 200 ms the pages are past 1.0 but still nearest to page 1, so the second tap comes while
    // the state is events and not the tab tapped first.
    ASSERT_EQ(cubit->state(), NodeInfoTab::events);
    const qreal midway = pages->position();
    ASSERT_GT(midway, 1.0);
    tap(NodeInfoTab::performance);
    scheduler->advance(16ms);
    // One step of 16 ms must already bring the position below midway. If the pages first ran on to
    // 2.0 and then came back, this would fail.
    EXPECT_LT(pages->position(), midway);
    scheduler->advance(300ms);
    EXPECT_DOUBLE_EQ(pages->position(), 0.0);
    EXPECT_EQ(cubit->state(), NodeInfoTab::performance);
    EXPECT_EQ(checkedTabs(), std::vector{NodeInfoTab::performance});
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

TEST_F(NodeInfoTabsWidgetTest, AClosedTabHolderLeavesThePagesWhereTheyAre) {
    build(NodeInfoTab::events);
    cubit->close();
    tap(NodeInfoTab::nameplate);
    // Longer than the 300 ms a page move takes, so a move that had started would have shown by
    // now.
    scheduler->advance(400ms);
    EXPECT_DOUBLE_EQ(pages->position(), 1.0);
    EXPECT_EQ(checkedTabs(), std::vector{NodeInfoTab::events});
}

TEST_F(NodeInfoTabsWidgetTest, ASwipeSettlesOnTheNearestPageAndSelectsItsTab) {
    build(NodeInfoTab::events);
    // Dragged two thirds of the way towards the nameplate page, then let go.
    swipe(-140, Qt::ScrollBegin);
    swipe(-140, Qt::ScrollUpdate);
    // Both events count, the beginning as well as the update: 2 * 140 = 280, and 280/420 is about
    // 0.67, so the pages stand near 1.67. That is nearer to 2 than to 1, which is why nameplate is
    // selected before the release.
    EXPECT_NEAR(pages->position(), 1.0 + 280.0 / pages->width(), 1e-9);
    EXPECT_EQ(cubit->state(), NodeInfoTab::nameplate);
    EXPECT_EQ(checkedTabs(), std::vector{NodeInfoTab::nameplate});
    swipe(0, Qt::ScrollEnd);
    scheduler->advance(300ms);
    EXPECT_DOUBLE_EQ(pages->position(), 2.0);
    // Still a single entry, since settling on the page that is already selected must not emit
    // again.
    EXPECT_EQ(emitted, std::vector{NodeInfoTab::nameplate});

    // A short swipe back springs back to where it was: nothing selected.
    swipe(60, Qt::ScrollUpdate);
    // No end phase is sent this time, so the settling has to start from the idle time alone; the
    // further 300 ms cover the animation. 60/420 is about 0.14, so the pages stand near 1.86 and
    // page 2 stays the nearest.
    scheduler->advance(NodeInfoPageView::kSwipeIdle + 300ms);
    EXPECT_DOUBLE_EQ(pages->position(), 2.0);
    EXPECT_EQ(emitted, std::vector{NodeInfoTab::nameplate});
    // Past the last page it goes no further.
    swipe(-400, Qt::ScrollUpdate);
    EXPECT_DOUBLE_EQ(pages->position(), 2.0);
}

TEST_F(NodeInfoTabsWidgetTest, TheAppBarShowsTheNodeAndClosesThePage) {
    build(NodeInfoTab::nameplate);
    EXPECT_EQ(appBar->height(), NodeInfoAppBarWidget::kHeight);
    // Looked up by object name, which ties the semantics id to the very button the bar hands out.
    SvgIconButton* close = window->findChild<SvgIconButton*>(QLatin1String(NodeInfoSemanticsIds::kClose));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close, appBar->closeButton());
    EXPECT_EQ(close->assetPath(), QStringLiteral("assets/icons/x.svg"));
    EXPECT_EQ(close->iconSize(), 24);
    EXPECT_EQ(close->accessibleName(), QStringLiteral("close"));
    EXPECT_EQ(appBar->titleText()->text(), QStringLiteral("Feed pump"));
    EXPECT_EQ(appBar->titleText()->maxLines(), 2);
    EXPECT_EQ(appBar->subtitleText()->text(), localizedLabel(node));
    EXPECT_EQ(appBar->subtitleText()->maxLines(), 1);
    // Title centred on the bar, whatever the button beside it.
    const QRect title = appBar->titleText()->geometry().translated(appBar->titleText()->parentWidget()->pos());
    // The title's geometry is relative to its parent, so the parent's position is added to compare
    // it with the bar. One pixel is allowed for the rounding of integer centres.
    EXPECT_NEAR(title.center().x(), appBar->rect().center().x(), 1);

    QSignalSpy closed(appBar, &NodeInfoAppBarWidget::closeRequested);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);

    EXPECT_EQ(test::unnamedControls(test::accessibleTree(window.get())), QStringList());
    test::saveGrab(window.get(), QStringLiteral("node_info_app_bar_and_tab_bar"));
}

TEST_F(NodeInfoTabsWidgetTest, ALongNameTakesTwoLinesCutWithAnEllipsis) {
    node = test::graphNode(QStringLiteral("pump-2"), NodeType::item, {},
                           QStringLiteral("Primary cooling water circulation pump with variable frequency drive and "
                                          "redundant mechanical seal arrangement, north building"));
    build(NodeInfoTab::events);
    // Asks for the lines at the width the title really has after layout, so the result depends on
    // build having shown the window.
    const QStringList lines = appBar->titleText()->linesFor(appBar->titleText()->width());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    test::saveGrab(window.get(), QStringLiteral("node_info_app_bar_long_name"));
}

// The tabs as a screen reader hears them: a tab list of three page tabs, one selected; a press action
// selects a tab as a click does (pages follow), and there is no toggle that marks a tab without turning
// the page.
TEST_F(NodeInfoTabsWidgetTest, AssistiveTechnologyHearsATabListAndSelectsATabByPressingIt) {
    build(NodeInfoTab::events);
    EXPECT_EQ(test::accessibleRole(tabBar), QAccessible::PageTabList);
    for (const NodeInfoTab tab : NodeInfoTabs::kAll) {
        EXPECT_EQ(test::accessibleRole(tabBar->button(tab)), QAccessible::PageTab);
        // Pressing is the way to select. A toggle action or a checkable state would offer a second
        // one, which could mark a tab while the pages stay put.
        EXPECT_FALSE(test::assistiveActions(tabBar->button(tab)).contains(QAccessibleActionInterface::toggleAction()));
        EXPECT_FALSE(test::accessibleState(tabBar->button(tab)).checkable);
    }
    const QList<test::AccessibleNode> tree = test::accessibleTree(window.get());
    EXPECT_EQ(test::unnamedControls(tree), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(tree), QStringList());

    struct Way {
        const char* label;
        std::function<void(NodeInfoTabButton*)> select;
    };
    const std::vector<Way> ways = {
        {"click", [](NodeInfoTabButton* button) { QTest::mouseClick(button, Qt::LeftButton); }},
        {"press action",
         [](NodeInfoTabButton* button) {
             EXPECT_TRUE(test::runAssistiveAction(button, QAccessibleActionInterface::pressAction()));
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.label);
        // Starting from events, every step changes the tab, and one of them crosses two pages. The
        // round ends on events again, so the second way starts where the first one did.
        for (const NodeInfoTab tab : {NodeInfoTab::nameplate, NodeInfoTab::performance, NodeInfoTab::events}) {
            SCOPED_TRACE(toString(tab).toStdString());
            way.select(tabBar->button(tab));
            scheduler->advance(400ms);
            EXPECT_EQ(cubit->state(), tab);
            EXPECT_EQ(pages->currentPage(), NodeInfoTabs::indexOf(tab));
            EXPECT_TRUE(pages->page(NodeInfoTabs::indexOf(tab))->isVisible());
            EXPECT_EQ(checkedTabs(), std::vector{tab});
        }
    }
}

// With the keyboard, Tab reaches the selected tab only, and the arrow keys (Home, End) select the
// neighbouring tab and take the focus there, its ring showing.
TEST_F(NodeInfoTabsWidgetTest, TheArrowKeysSwitchTabsAndTheFocusFollows) {
    build(NodeInfoTab::events);
    // Focus is reported for the active window, so without this line focusWidget could be null in
    // the steps below.
    QApplication::setActiveWindow(window.get());
    EXPECT_EQ(tabBar->button(NodeInfoTab::events)->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(tabBar->button(NodeInfoTab::nameplate)->focusPolicy() & Qt::TabFocus, 0);
    tabBar->button(NodeInfoTab::events)->setFocus(Qt::TabFocusReason);
    struct Step {
        Qt::Key key;
        NodeInfoTab expected;
    };
    // The steps build on each other. The second Right goes from the last tab round to the first,
    // and the Left after it goes back round to the last.
    const std::vector<Step> steps = {{Qt::Key_Right, NodeInfoTab::nameplate}, {Qt::Key_Right, NodeInfoTab::performance},
                                     {Qt::Key_Left, NodeInfoTab::nameplate},  {Qt::Key_Home, NodeInfoTab::performance},
                                     {Qt::Key_End, NodeInfoTab::nameplate},   {Qt::Key_Left, NodeInfoTab::events}};
    for (const Step& step : steps) {
        SCOPED_TRACE(toString(step.expected).toStdString());
        // The key goes to whichever widget holds the focus, so a step works only if the one before
        // it moved the focus to its tab.
        QTest::keyClick(QApplication::focusWidget(), step.key);
        scheduler->advance(400ms);
        EXPECT_EQ(cubit->state(), step.expected);
        EXPECT_EQ(pages->currentPage(), NodeInfoTabs::indexOf(step.expected));
        EXPECT_EQ(QApplication::focusWidget(), tabBar->button(step.expected));
        EXPECT_EQ(checkedTabs(), std::vector{step.expected});
    }
    test::saveGrab(window.get(), QStringLiteral("node_info_tab_bar_keyboard_focus"));
}

} // namespace
} // namespace tovrin
