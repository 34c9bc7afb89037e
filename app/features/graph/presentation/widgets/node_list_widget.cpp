/*
 * Shows groups of nodes as a scrolling list in which only the rows near the visible part exist as
 * widgets. The constructor flattens the groups into entries and records where each one starts;
 * showing, resizing and scrolling then run layoutEntries, which makes, places and drops widgets by
 * comparing those positions with the scroll bar. The made widgets are kept under their entry's
 * index, and the lookups search only these. Taps on rows are passed on to the callbacks in the
 * list's actions.
 */
#include "features/graph/presentation/widgets/node_list_widget.h"

#include "core/presentation/widgets/widget_color_tokens.h"
#include "features/graph/presentation/widgets/create_node_button_widget.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/list_node_tile_widget.h"
#include "features/graph/presentation/widgets/node_options_bottom_sheet_widget.h"

#include <QApplication>
#include <QPointer>
#include <QScrollBar>

namespace tovrin {

NodeListWidget::NodeListWidget(QList<NodeTypeGroup> groups, std::optional<Node> activeNode, NodeListActions actions,
                               std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QAbstractScrollArea(parent), m_entries(buildEntries(groups, activeNode.has_value())),
      m_activeNode(std::move(activeNode)), m_actions(std::move(actions)), m_scheduler(std::move(scheduler)) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kNodeList));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    // A running sum: each entry starts where the one before it ends, the first at the top margin.
    // The offsets run parallel to the entries, index for index, and are in content coordinates,
    // before scrolling.
    int offset = kTopMargin;
    for (const NodeListEntry& entry : m_entries) {
        m_offsets.append(offset);
        offset += entryHeight(entry);
    }
    verticalScrollBar()->setSingleStep(24);
    updateScrollRange();
}

// With an active node, a group of two nodes becomes header, gap, tile, gap, tile, gap; without one
// the header is left out, since a new node needs the active node as its parent. An empty group
// still gives its header, if any, and one gap.
QList<NodeListEntry> NodeListWidget::buildEntries(const QList<NodeTypeGroup>& groups, bool hasActiveNode) {
    QList<NodeListEntry> entries;
    for (const NodeTypeGroup& group : groups) {
        if (hasActiveNode) {
            entries.append(NodeListEntry{NodeListEntry::Kind::header, group.type, std::nullopt});
        }
        entries.append(NodeListEntry{NodeListEntry::Kind::gap, group.type, std::nullopt});
        for (const Node& node : group.nodes) {
            entries.append(NodeListEntry{NodeListEntry::Kind::tile, group.type, node});
            entries.append(NodeListEntry{NodeListEntry::Kind::gap, group.type, std::nullopt});
        }
    }
    return entries;
}

int NodeListWidget::entryHeight(const NodeListEntry& entry) {
    switch (entry.kind) {
    case NodeListEntry::Kind::header:
        return kHeaderHeight;
    case NodeListEntry::Kind::gap:
        return kGapHeight;
    case NodeListEntry::Kind::tile:
        return ListNodeTileWidget::kHeight;
    }
    return kGapHeight;
}

// The last entry's start plus its height, so a change to the entries must renew the offsets as
// well. An empty list has no last offset and counts only the top margin.
int NodeListWidget::contentHeight() const {
    if (m_entries.isEmpty()) {
        return kTopMargin;
    }
    return m_offsets.last() + entryHeight(m_entries.last());
}

// Finds only rows that are made at the moment: null can also mean that the node is in the list but
// too far from the visible part.
ListNodeTileWidget* NodeListWidget::tileFor(const QString& nodeId) const {
    for (QWidget* widget : m_widgets) {
        auto* tile = qobject_cast<ListNodeTileWidget*>(widget);
        if (tile != nullptr && tile->node().id().value() == nodeId) {
            return tile;
        }
    }
    return nullptr;
}

CreateNodeButtonWidget* NodeListWidget::createButtonFor(NodeType type) const {
    for (QWidget* widget : m_widgets) {
        auto* button = qobject_cast<CreateNodeButtonWidget*>(widget);
        if (button != nullptr && button->nodeType() == type) {
            return button;
        }
    }
    return nullptr;
}

QList<ListNodeTileWidget*> NodeListWidget::tiles() const {
    QList<ListNodeTileWidget*> found;
    for (QWidget* widget : m_widgets) {
        if (auto* tile = qobject_cast<ListNodeTileWidget*>(widget)) {
            found.append(tile);
        }
    }
    return found;
}

QList<CreateNodeButtonWidget*> NodeListWidget::createButtons() const {
    QList<CreateNodeButtonWidget*> found;
    for (QWidget* widget : m_widgets) {
        if (auto* button = qobject_cast<CreateNodeButtonWidget*>(widget)) {
            found.append(button);
        }
    }
    return found;
}

// Drops the made rows and makes those in range again, which asks the callbacks afresh, for
// instance whether a node is cut. The entries themselves stay as they were built. The focus is
// remembered by node id, because the old tile is about to go.
void NodeListWidget::rebuildRows() {
    std::optional<QString> focusedNodeId;
    const QWidget* focus = QApplication::focusWidget();
    for (QWidget* widget : std::as_const(m_widgets)) {
        auto* tile = qobject_cast<ListNodeTileWidget*>(widget);
        if (tile != nullptr && focus != nullptr && (focus == tile || tile->isAncestorOf(focus))) {
            focusedNodeId = tile->node().id().value();
        }
        // Hiding takes the old row off the screen at once, while the deletion waits for the event
        // loop, so a row may itself be the cause of the rebuild. Hiding can also move the focus,
        // which is why the focused widget was read before the loop.
        widget->hide();
        widget->deleteLater();
    }
    m_widgets.clear();
    layoutEntries();
    if (focusedNodeId) {
        // Null when the row lies outside the range that layoutEntries fills; the focus is then not
        // put back.
        if (ListNodeTileWidget* tile = tileFor(*focusedNodeId)) {
            tile->setFocus(Qt::OtherFocusReason);
        }
    }
}

void NodeListWidget::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The range comes first: a taller viewport can lower the scroll value, and the rows are placed
    // from that value.
    updateScrollRange();
    layoutEntries();
}

// The distances are not needed, as each row is placed anew from the scroll bar's value.
void NodeListWidget::scrollContentsBy(int, int) {
    layoutEntries();
}

bool NodeListWidget::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Show) {
        layoutEntries();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Content of 1000 in a viewport of 400 scrolls from 0 to 600; content that fits gives the range 0
// to 0.
void NodeListWidget::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    const int visible = viewport()->height();
    bar->setPageStep(std::max(1, visible));
    bar->setRange(0, std::max(0, contentHeight() - visible));
}

// Returns null for an entry that needs no widget: a gap, or a header without an active node. The
// widgets are children of the viewport, so they are clipped to it and deleted with it.
QWidget* NodeListWidget::buildEntryWidget(const NodeListEntry& entry) {
    switch (entry.kind) {
    case NodeListEntry::Kind::gap:
        return nullptr;
    case NodeListEntry::Kind::header: {
        if (!m_activeNode) {
            return nullptr;
        }
        const NodeType type = entry.type;
        const Node parent = *m_activeNode;
        auto* button = new CreateNodeButtonWidget(type, {}, viewport());
        QPointer<CreateNodeButtonWidget> guard(button);
        auto open = m_actions.openCreateBottomSheet;
        // The handler holds copies of the callback, the type and the parent node, so it does not
        // reach back into the list or its entries.
        connect(button, &QAbstractButton::clicked, button, [guard, open, type, parent] {
            if (open && guard) {
                open(guard, type, parent);
            }
        });
        return button;
    }
    case NodeListEntry::Kind::tile: {
        const Node node = *entry.node;
        const QString id = node.id().value();
        // Asked once, while the row is being made; a callback that is not set means not cut.
        const bool cut = m_actions.isInCutSubtree && m_actions.isInCutSubtree(id);
        // The row is the context of its own actions; it is named to them once it exists.
        auto self = std::make_shared<QPointer<ListNodeTileWidget>>();
        NodeListActions actions = m_actions;
        ListNodeTileActions tileActions;
        // The pointer to the row empties itself when the row is deleted, so a late call does
        // nothing.
        tileActions.openNodeInfo = [self, actions, id] {
            if (actions.openNodeInfo && *self) {
                actions.openNodeInfo(*self, id);
            }
        };
        tileActions.openNode = [actions, id] {
            if (actions.activateNode) {
                actions.activateNode(id);
            }
        };
        tileActions.showNodeOptions = [self, actions, node](const TapDownDetails& details) {
            if (actions.showNodeOptions && *self) {
                actions.showNodeOptions(*self, details, node);
            }
        };
        auto* tile = new ListNodeTileWidget(node, cut, tileActions, m_scheduler, viewport());
        *self = tile;
        return tile;
    }
    }
    return nullptr;
}

// One pass over the entries that brings the made widgets in line with the scroll position. It can
// be run at any time: rows already made are reused and only moved.
void NodeListWidget::layoutEntries() {
    const int top = verticalScrollBar()->value();
    const int visible = viewport()->height();
    // Rows a screen above and below stay made, so a short scroll shows no empty space.
    const int from = top - visible;
    const int to = top + 2 * visible;
    const int rowWidth = std::max(0, viewport()->width() - 2 * kSideMargin);
    bool made = false;
    for (int i = 0; i < m_entries.size(); ++i) {
        const NodeListEntry& entry = m_entries.at(i);
        const int y = m_offsets.at(i);
        const int height = entryHeight(entry);
        // An entry is near when any part of it touches the range. Scrolled to 1000 with a viewport
        // of 400, the range is 600 to 1800, so an entry from 560 to 610 is made and one that
        // starts at 1801 is not.
        const bool near = y + height >= from && y <= to;
        auto existing = m_widgets.find(i);
        if (!near) {
            if (existing != m_widgets.end()) {
                QWidget* widget = *existing;
                // The focused row stays, so the keyboard does not lose its place while scrolling.
                const QWidget* focus = QApplication::focusWidget();
                if (focus != nullptr && (focus == widget || widget->isAncestorOf(focus))) {
                    // The kept row still has to move with the content, or it would stay in view
                    // over other rows.
                    widget->setGeometry(kSideMargin, y - top, rowWidth, height);
                    continue;
                }
                // Taken out of the made rows before it is deleted, so no lookup or later pass
                // meets a dying widget. The iterator is invalid from here on.
                m_widgets.erase(existing);
                widget->hide();
                widget->deleteLater();
            }
            continue;
        }
        QWidget* widget = nullptr;
        if (existing != m_widgets.end()) {
            widget = *existing;
        } else {
            widget = buildEntryWidget(entry);
            if (widget == nullptr) {
                // Nothing is stored for a gap; its height is already part of the offsets.
                continue;
            }
            m_widgets.insert(i, widget);
            made = true;
        }
        // Subtracting the scroll value turns content into viewport coordinates: an entry at 1100,
        // scrolled by 1000, sits at 100.
        widget->setGeometry(kSideMargin, y - top, rowWidth, height);
        widget->show();
    }
    // Sent once per pass, after the loop, so listeners find the new rows already placed and shown;
    // a pass that only moves or drops rows sends nothing.
    if (made) {
        Q_EMIT entriesMade();
    }
}

} // namespace tovrin
