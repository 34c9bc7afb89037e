#include "features/node_info/presentation/state/node_info_tab_cubit.h"

namespace tovrin {

NodeInfoTabCubit::NodeInfoTabCubit(NodeInfoTab initialTab, QObject* parent) : Cubit<NodeInfoTab>(initialTab, parent) {}

void NodeInfoTabCubit::selectTab(NodeInfoTab tab) {
    // The base passes an equal state on as long as nothing was emitted yet: tapping the tab the screen
    // opened on must stay silent too.
    if (tab == state()) {
        return;
    }
    safeEmit(tab);
}

} // namespace tovrin
