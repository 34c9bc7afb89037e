#pragma once

#include "core/domain/entities/node_info_tab.h"

#include <QObject>
#include <QPointer>

#include <chrono>

namespace tovrin {

class NodeInfoPageView;
class NodeInfoTabBarWidget;
class NodeInfoTabCubit;

// Keeps the node-details tab, tab bar and page in step. A tab tap selects the tab; every new tab moves
// the pages to it over 300 ms unless they already show it; a page reached by a swipe, or passed by the
// animation, selects its tab; the bar shows the selected tab.
class NodeInfoTabPageSync final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPageAnimationDuration{300};

    // The bar is optional. Lives as a child of the page view.
    NodeInfoTabPageSync(NodeInfoTabCubit* tabCubit, NodeInfoPageView* pageView, NodeInfoTabBarWidget* tabBar = nullptr);

    // A tap on a tab.
    void onTabSelected(NodeInfoTab tab);
    // The pages settled on, or passed, another page.
    void onPageChanged(int index);

private:
    void onTabChanged();

    QPointer<NodeInfoTabCubit> m_tabCubit;
    QPointer<NodeInfoPageView> m_pageView;
    QPointer<NodeInfoTabBarWidget> m_tabBar;
};

} // namespace tovrin
