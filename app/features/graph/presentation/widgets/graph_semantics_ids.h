/*
 * Supplies the strings that name the project screen's parts, as constants for parts that occur
 * once and as small builders for parts repeated per node, per type or per position. It holds no
 * state, and a builder gives the same name for the same argument each time. The search overlay,
 * for one, sets these as object names on itself, its content and its rows.
 */
#pragma once

#include "core/domain/entities/node_type.h"

#include <QString>

namespace tovrin {

// The names the project screen gives its parts, so tests, scripts and accessibility tools can find
// them. Per-node and per-type names end in the node's id or the type's stored text.
class GraphSemanticsIds {
public:
    // The class only groups the names; no object of it can be made.
    GraphSemanticsIds() = delete;

    // These are plain character constants, so a caller converts them where a QString is needed, as
    // the search overlay does with QString::fromLatin1(). Whatever looks a part up by the literal
    // text stops finding it if the text changes.
    static constexpr const char* kScreen = "graphListNavigator";
    static constexpr const char* kContent = "graphListContent";
    static constexpr const char* kListScreen = "listScreen";
    static constexpr const char* kNodeList = "nodeList";
    static constexpr const char* kBottomBar = "graphBottomBar";
    static constexpr const char* kViewToggle = "viewToggleButton";
    static constexpr const char* kFilterButton = "filterNodesButton";
    static constexpr const char* kFilterMenu = "graphFilterToggles";
    static constexpr const char* kFilterMenuClose = "graphFilterTogglesClose";
    static constexpr const char* kListHeader = "listHeader";
    static constexpr const char* kListHeaderHome = "listHeaderHome";
    static constexpr const char* kListHeaderMore = "listHeaderMore";
    static constexpr const char* kListHeaderChevron = "listHeaderChevron";
    static constexpr const char* kNodeMenu = "nodeOptionsMenu";
    static constexpr const char* kBreadcrumbMenu = "breadcrumbOptionsMenu";
    static constexpr const char* kOptionsSheet = "nodeOptionsSheet";
    static constexpr const char* kDuplicateDialogContent = "duplicateNodeDialogContent";
    static constexpr const char* kDuplicateOptionOne = "duplicateOptionOne";
    static constexpr const char* kDuplicateOptionOneAndChildren = "duplicateOptionOneAndChildren";
    static constexpr const char* kDuplicateConfirm = "duplicateNodeConfirmButton";
    static constexpr const char* kCopyDialogContent = "copyNodeDialogContent";
    static constexpr const char* kCopyOptionOne = "copyOptionOne";
    static constexpr const char* kCopyOptionOneAndChildren = "copyOptionOneAndChildren";
    static constexpr const char* kCopyConfirm = "copyNodeConfirmButton";
    static constexpr const char* kDeleteDialogContent = "deleteNodeDialogContent";
    static constexpr const char* kDeleteConfirm = "deleteNodeConfirmButton";
    static constexpr const char* kSearchField = "graphSearchField";
    static constexpr const char* kSearchOverlay = "graphSearchOverlay";
    // Set on content that the overlay remakes whenever it rebuilds while shown: the name stays,
    // but a widget found by it earlier may be gone.
    static constexpr const char* kSearchPanel = "graphSearchPanel";
    // The overlay builds either the results list or the error label, so one panel holds only one
    // of these two names.
    static constexpr const char* kSearchResults = "graphSearchResults";
    static constexpr const char* kSearchError = "graphSearchError";
    static constexpr const char* kSearchItemIcon = "searchItemIcon";

    // The builders for types differ in their prefix, so the toggle and the switch of one type get
    // different names.
    static QString filterToggle(NodeType type) { return QStringLiteral("filterToggle_") + nodeTypeValue(type); }
    static QString filterSwitch(NodeType type) { return QStringLiteral("filterSwitch_") + nodeTypeValue(type); }
    static QString createButton(NodeType type) { return QStringLiteral("createNodeButton_") + nodeTypeValue(type); }
    static QString addOption(NodeType type) { return QStringLiteral("addNodeOption_") + nodeTypeValue(type); }
    // The id is appended as it is: "42" gives "listHeaderCrumb_42", while breadcrumbOption() gives
    // "breadcrumbOption_42" for the same node.
    static QString crumb(const QString& nodeId) { return QStringLiteral("listHeaderCrumb_") + nodeId; }
    static QString breadcrumbOption(const QString& nodeId) { return QStringLiteral("breadcrumbOption_") + nodeId; }
    // Four prefixes for one node id, so a tile and its details, open and more parts can be told
    // apart.
    static QString tile(const QString& nodeId) { return QStringLiteral("listNodeTile_") + nodeId; }
    static QString tileDetails(const QString& nodeId) { return QStringLiteral("listNodeDetails_") + nodeId; }
    static QString tileOpen(const QString& nodeId) { return QStringLiteral("listNodeOpen_") + nodeId; }
    static QString tileMore(const QString& nodeId) { return QStringLiteral("listNodeMore_") + nodeId; }
    // The hits of the search panel by their place in it, from 0.
    static QString searchItemTile(int index) { return QStringLiteral("searchItemTile_") + QString::number(index); }
};

} // namespace tovrin
