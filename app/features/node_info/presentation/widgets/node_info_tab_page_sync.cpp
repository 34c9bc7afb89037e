/*
 * Routes every tab change through the cubit, which holds the selected tab. Taps and page changes
 * only call selectTab; the cubit's stateChanged then updates the bar and, if needed, the pages.
 * The circle ends in onTabChanged, which starts no animation when the page view already shows the
 * tab.
 */
#include "features/node_info/presentation/widgets/node_info_tab_page_sync.h"

#include "core/presentation/state/scheduled_animation.h"
#include "features/node_info/presentation/state/node_info_tab_cubit.h"
#include "features/node_info/presentation/state/node_info_tabs.h"
#include "features/node_info/presentation/widgets/node_info_page_view.h"
#include "features/node_info/presentation/widgets/node_info_tab_bar_widget.h"

namespace tovrin {

NodeInfoTabPageSync::NodeInfoTabPageSync(NodeInfoTabCubit* tabCubit, NodeInfoPageView* pageView,
                                         NodeInfoTabBarWidget* tabBar)
    : QObject(pageView), m_tabCubit(tabCubit), m_pageView(pageView), m_tabBar(tabBar) {
    if (tabCubit != nullptr) {
        connect(tabCubit, &CubitBase::stateChanged, this, &NodeInfoTabPageSync::onTabChanged);
    }
    if (pageView != nullptr) {
        connect(pageView, &NodeInfoPageView::pageChanged, this, &NodeInfoTabPageSync::onPageChanged);
    }
    if (tabBar != nullptr) {
        connect(tabBar, &NodeInfoTabBarWidget::tabSelected, this, &NodeInfoTabPageSync::onTabSelected);
        if (tabCubit != nullptr) {
            // stateChanged reports only later changes, so the bar is given the current tab here.
            tabBar->setSelectedTab(tabCubit->state());
        }
    }
}

void NodeInfoTabPageSync::onTabSelected(NodeInfoTab tab) {
    if (m_tabCubit != nullptr) {
        m_tabCubit->selectTab(tab);
    }
}

void NodeInfoTabPageSync::onPageChanged(int index) {
    const std::optional<NodeInfoTab> tab = NodeInfoTabs::tabAt(index);
    // An index that has no tab is ignored and the selection stays as it was.
    if (tab.has_value() && m_tabCubit != nullptr) {
        m_tabCubit->selectTab(*tab);
    }
}

void NodeInfoTabPageSync::onTabChanged() {
    // The QPointers turn null when their objects are destroyed, so each is checked at every use,
    // not just in the constructor.
    if (m_tabCubit == nullptr) {
        return;
    }
    const NodeInfoTab tab = m_tabCubit->state();
    if (m_tabBar != nullptr) {
        m_tabBar->setSelectedTab(tab);
    }
    // The pages already show the tab when a swipe or the animation itself selected it.
    const int index = NodeInfoTabs::indexOf(tab);
    if (m_pageView != nullptr && m_pageView->currentPage() != index) {
        m_pageView->animateToPage(index, kPageAnimationDuration, ScheduledAnimation::easeInOut());
    }
}

} // namespace tovrin
