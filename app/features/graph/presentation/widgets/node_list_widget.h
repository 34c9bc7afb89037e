#pragma once

#include "core/domain/entities/node.h"
#include "core/presentation/widgets/gestures/tap_down_details.h"
#include "core/util/scheduler.h"
#include "features/graph/presentation/state/graph_navigation_service.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QMap>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CreateNodeButtonWidget;
class ListNodeTileWidget;

// One entry of the list: an add button for a type, 8 px of space, or the row of one node.
struct NodeListEntry {
    enum class Kind { header, gap, tile };

    Kind kind = Kind::gap;
    NodeType type = NodeType::none;
    std::optional<Node> node;

    bool operator==(const NodeListEntry&) const = default;
};

// What the list's items do, each with the widget that asks as the context.
struct NodeListActions {
    std::function<void(QWidget* context, NodeType type, const Node& parent)> openCreateBottomSheet;
    std::function<void(QWidget* context, const QString& nodeId)> openNodeInfo;
    std::function<void(const QString& nodeId)> activateNode;
    std::function<void(QWidget* context, const TapDownDetails& details, const Node& node)> showNodeOptions;
    // Whether a node lies in the cut subtree (its row is dimmed); none when nothing is cut.
    std::function<bool(const QString& nodeId)> isInCutSubtree;
};

// The list view's scrolling column of entries, 16 px from the sides and 16 px below the top. Only the
// entries in and near the visible part exist as widgets; the others are made when they scroll in.
class NodeListWidget final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kSideMargin = 16;
    static constexpr int kTopMargin = 16;
    static constexpr int kGapHeight = 8;
    static constexpr int kHeaderHeight = 40;

    NodeListWidget(QList<NodeTypeGroup> groups, std::optional<Node> activeNode, NodeListActions actions,
                   std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr);

    // For each group in order: its add button (only while a node is active), a gap, then each node's
    // row followed by a gap.
    static QList<NodeListEntry> buildEntries(const QList<NodeTypeGroup>& groups, bool hasActiveNode);
    static int entryHeight(const NodeListEntry& entry);

    const QList<NodeListEntry>& entries() const { return m_entries; }
    // The height of all entries with the top margin.
    int contentHeight() const;
    // The widgets that exist now, by entry index.
    QMap<int, QWidget*> materializedEntries() const { return m_widgets; }
    // The row of the node or the add button of the type, when it exists now.
    ListNodeTileWidget* tileFor(const QString& nodeId) const;
    CreateNodeButtonWidget* createButtonFor(NodeType type) const;
    QList<ListNodeTileWidget*> tiles() const;
    QList<CreateNodeButtonWidget*> createButtons() const;
    // Makes the rows in view again, each asking anew whether it lies in the cut subtree; the focused
    // row's new widget takes the focus.
    void rebuildRows();

Q_SIGNALS:
    // Widgets were made for entries that came into view (they join the end of the focus chain).
    void entriesMade();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateScrollRange();
    void layoutEntries();
    QWidget* buildEntryWidget(const NodeListEntry& entry);

    QList<NodeListEntry> m_entries;
    QList<int> m_offsets;
    std::optional<Node> m_activeNode;
    NodeListActions m_actions;
    std::shared_ptr<Scheduler> m_scheduler;
    QMap<int, QWidget*> m_widgets;
};

} // namespace tovrin
