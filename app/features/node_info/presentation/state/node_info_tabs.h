#pragma once

#include "core/domain/entities/node_info_tab.h"

#include <QString>

#include <array>
#include <optional>

namespace tovrin {

// How the node-details screen maps its tabs to pages, and what of the route's search hand-off each
// tab gets.
class NodeInfoTabs {
public:
    NodeInfoTabs() = delete;

    // In the order of the tab bar and the pages.
    static constexpr std::array<NodeInfoTab, 3> kAll{NodeInfoTab::performance, NodeInfoTab::events,
                                                     NodeInfoTab::nameplate};
    // The page shown when the route names none.
    static constexpr NodeInfoTab kDefault = NodeInfoTab::events;

    static NodeInfoTab resolveInitial(std::optional<NodeInfoTab> initialTab) { return initialTab.value_or(kDefault); }
    static int indexOf(NodeInfoTab tab) { return static_cast<int>(tab); }
    // The tab of a page index; none for an index outside the pages.
    static std::optional<NodeInfoTab> tabAt(int index);
    // The translation key of the tab's label ("performance", "events", "nameplate").
    static QString labelKey(NodeInfoTab tab);

    // The search hand-off reaches only the tab the screen was opened on: `value` for `tab` when
    // `initialTab` names it, none otherwise (also when the route named no tab).
    static std::optional<QString> handOffFor(NodeInfoTab tab, std::optional<NodeInfoTab> initialTab,
                                             const std::optional<QString>& value);
};

// The tab's value name, for logs and state descriptions.
QString toString(NodeInfoTab tab);

} // namespace tovrin
