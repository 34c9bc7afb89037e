/*
 * Converts between page indexes, tabs and their names, and decides which tab gets the route's
 * hand-off.
 */
#include "features/node_info/presentation/state/node_info_tabs.h"

namespace tovrin {

std::optional<NodeInfoTab> NodeInfoTabs::tabAt(int index) {
    // With three tabs, 0 to 2 are valid, while -1 and 3 give none.
    if (index < 0 || index >= static_cast<int>(kAll.size())) {
        return std::nullopt;
    }
    return kAll[static_cast<std::size_t>(index)];
}

QString NodeInfoTabs::labelKey(NodeInfoTab tab) {
    // The value name doubles as the translation key, so changing one changes the other.
    return toString(tab);
}

std::optional<QString> NodeInfoTabs::handOffFor(NodeInfoTab tab, std::optional<NodeInfoTab> initialTab,
                                                const std::optional<QString>& value) {
    // An empty optional equals no tab.
    if (initialTab != tab) {
        return std::nullopt;
    }
    return value;
}

QString toString(NodeInfoTab tab) {
    switch (tab) {
    case NodeInfoTab::performance:
        return QStringLiteral("performance");
    case NodeInfoTab::events:
        return QStringLiteral("events");
    case NodeInfoTab::nameplate:
        return QStringLiteral("nameplate");
    }
    return QStringLiteral("events");
}

} // namespace tovrin
