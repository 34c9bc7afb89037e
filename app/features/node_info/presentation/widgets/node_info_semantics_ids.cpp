/*
 * Builds a tab's object name by appending the tab's string form to a fixed prefix.
 */
#include "features/node_info/presentation/widgets/node_info_semantics_ids.h"

#include "features/node_info/presentation/state/node_info_tabs.h"

namespace tovrin {

QString NodeInfoSemanticsIds::tab(NodeInfoTab tab) {
    return QStringLiteral("nodeInfoTab_") + toString(tab);
}

} // namespace tovrin
