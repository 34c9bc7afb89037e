/*
 * Checks the holder of the selected node info tab and the fixed mapping between tabs, page indexes
 * and label keys. Selections go into the cubit and come out as its state, as a Qt signal and as a
 * stream; the signal is seen during the call, while the stream is checked after the event loop has
 * been drained. The mapping tests need no cubit and also cover which tab opens first and which one
 * receives an id handed over from search.
 */
#include "features/node_info/presentation/state/node_info_tab_cubit.h"
#include "features/node_info/presentation/state/node_info_tabs.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

// Appends the state after every change signal. The vector is captured by reference, so it has to
// outlive the last change of the cubit.
void collectTabs(NodeInfoTabCubit& cubit, std::vector<NodeInfoTab>& into) {
    QObject::connect(&cubit, &CubitBase::stateChanged, &cubit, [&cubit, &into] { into.push_back(cubit.state()); });
}

TEST(NodeInfoTabCubitTest, TappingTheSelectedTabEmitsNothing) {
    for (const NodeInfoTab tab : NodeInfoTabs::kAll) {
        SCOPED_TRACE(toString(tab).toStdString());
        NodeInfoTabCubit cubit(tab);
        std::vector<NodeInfoTab> emitted;
        collectTabs(cubit, emitted);
        int streamed = 0;
        auto subscription = cubit.stream().listen([&streamed](const NodeInfoTab&) { ++streamed; });
        // The cubit already starts on this tab, so the call changes nothing; both the signal and
        // the stream have to stay silent.
        cubit.selectTab(tab);
        test::drainEventLoop();
        EXPECT_TRUE(emitted.empty());
        EXPECT_EQ(streamed, 0);
        EXPECT_EQ(cubit.state(), tab);
    }
}

TEST(NodeInfoTabCubitTest, EachNewTabIsEmittedOnce) {
    NodeInfoTabCubit cubit(NodeInfoTab::events);
    std::vector<NodeInfoTab> emitted;
    collectTabs(cubit, emitted);
    cubit.selectTab(NodeInfoTab::nameplate);
    // Repeats the current tab, so four calls give three entries. Going back to events at the end
    // does count, because the comparison is with the current tab and not with those seen before.
    cubit.selectTab(NodeInfoTab::nameplate);
    cubit.selectTab(NodeInfoTab::performance);
    cubit.selectTab(NodeInfoTab::events);
    // No drain is needed: the signal reaches the collector directly, within selectTab.
    EXPECT_EQ(emitted, (std::vector{NodeInfoTab::nameplate, NodeInfoTab::performance, NodeInfoTab::events}));
}

TEST(NodeInfoTabCubitTest, AClosedHolderIgnoresTaps) {
    NodeInfoTabCubit cubit(NodeInfoTab::events);
    cubit.close();
    cubit.selectTab(NodeInfoTab::nameplate);
    // The state stays readable after closing and keeps its last value.
    EXPECT_EQ(cubit.state(), NodeInfoTab::events);
}

TEST(NodeInfoTabsTest, TabsMapToPagesInTheBarsOrder) {
    struct Case {
        NodeInfoTab tab;
        int index;
        const char* key;
    };
    for (const Case& c : {Case{NodeInfoTab::performance, 0, "performance"}, Case{NodeInfoTab::events, 1, "events"},
                          Case{NodeInfoTab::nameplate, 2, "nameplate"}}) {
        SCOPED_TRACE(c.key);
        // Index and tab are checked in both directions, so performance gives 0 and 0 gives
        // performance.
        EXPECT_EQ(NodeInfoTabs::indexOf(c.tab), c.index);
        EXPECT_EQ(NodeInfoTabs::tabAt(c.index), c.tab);
        EXPECT_EQ(NodeInfoTabs::labelKey(c.tab), QString::fromLatin1(c.key));
        EXPECT_EQ(NodeInfoTabs::resolveInitial(c.tab), c.tab);
    }
    // No tab named: the events page.
    EXPECT_EQ(NodeInfoTabs::resolveInitial(std::nullopt), NodeInfoTab::events);
    EXPECT_EQ(NodeInfoTabs::indexOf(NodeInfoTabs::resolveInitial(std::nullopt)), 1);
    // Valid indexes are 0 to 2, so -1 and 3 are the nearest ones outside. They give an empty
    // result and are not clamped to a neighbouring page.
    for (const int outside : {-1, 3, 100}) {
        EXPECT_EQ(NodeInfoTabs::tabAt(outside), std::nullopt) << outside;
    }
}

TEST(NodeInfoTabsTest, TheSearchHandOffReachesOnlyTheTabOpenedOn) {
    const std::optional<QString> id = QStringLiteral("row-7");
    struct Case {
        std::optional<NodeInfoTab> initialTab;
        NodeInfoTab receiving;
    };
    // Opened on nameplate with an id: only nameplate gets it.
    for (const NodeInfoTab tab : NodeInfoTabs::kAll) {
        EXPECT_EQ(NodeInfoTabs::handOffFor(tab, NodeInfoTab::nameplate, id),
                  tab == NodeInfoTab::nameplate ? id : std::nullopt)
            << toString(tab).toStdString();
    }
    // Opened without a tab: the events page shows, but nobody gets the hand-off.
    for (const NodeInfoTab tab : NodeInfoTabs::kAll) {
        // The choice goes by the tab that was asked for, not by the one resolved for display, so
        // even events gets nothing here.
        EXPECT_EQ(NodeInfoTabs::handOffFor(tab, std::nullopt, id), std::nullopt) << toString(tab).toStdString();
    }
    // A matching tab is not enough: without an id there is nothing to hand over.
    EXPECT_EQ(NodeInfoTabs::handOffFor(NodeInfoTab::events, NodeInfoTab::events, std::nullopt), std::nullopt);
}

} // namespace
} // namespace tovrin
