#pragma once

#include "core/domain/entities/node_info_tab.h"
#include "core/presentation/state/cubit.h"
#include "features/node_info/presentation/state/node_info_tabs.h"

namespace tovrin {

// The selected tab of one node-details screen. The screen makes it itself and closes it with itself;
// it is never stored, so a reopened screen starts again from its route.
class NodeInfoTabCubit final : public Cubit<NodeInfoTab> {
    Q_OBJECT
public:
    explicit NodeInfoTabCubit(NodeInfoTab initialTab, QObject* parent = nullptr);

    // Emits the tab unless it is the selected one already.
    void selectTab(NodeInfoTab tab);
};

} // namespace tovrin
