#pragma once

#include "core/domain/entities/node_info_tab.h"

#include <QString>

namespace tovrin {

// The names the node-details screen gives its parts, so tests, scripts and accessibility tools can
// find them.
class NodeInfoSemanticsIds {
public:
    NodeInfoSemanticsIds() = delete;

    static constexpr const char* kScreen = "nodeInfoScreen";
    static constexpr const char* kAppBar = "nodeInfoAppBar";
    static constexpr const char* kClose = "nodeInfoScreenClose";
    static constexpr const char* kTitle = "nodeInfoTitle";
    static constexpr const char* kSubtitle = "nodeInfoSubtitle";
    static constexpr const char* kTabBar = "nodeInfoTabBar";
    static constexpr const char* kPageView = "nodeInfoPageView";
    static constexpr const char* kDoubleInputSheet = "doubleInputBottomSheet";
    static constexpr const char* kDoubleInputField1 = "bottomSheetTextField1";
    static constexpr const char* kDoubleInputField2 = "bottomSheetTextField2";
    static constexpr const char* kDoubleInputSubmit = "bottomSheetSubmitButton";

    // "nodeInfoTab_performance", "nodeInfoTab_events", "nodeInfoTab_nameplate".
    static QString tab(NodeInfoTab tab);
};

} // namespace tovrin
