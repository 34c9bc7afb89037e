#pragma once

#include "core/domain/entities/node.h"
#include "core/presentation/widgets/gestures/tap_down_details.h"
#include "features/graph/presentation/widgets/breadcrumb_collapse.h"
#include "features/graph/presentation/widgets/graph_pressable.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace tovrin {

// What the header's items do: make a node active (the empty id shows the top of the tree), and show
// the collapsed crumbs' menu at a press.
struct ListHeaderActions {
    std::function<void(const QString& nodeId)> activateNode;
    std::function<void(QWidget* context, const TapDownDetails& details, const QList<QWidget*>& tiles)>
        showBreadcrumbOptions;
};

// The home item: a house icon that shows the top of the tree.
class ListHeaderHomeWidget final : public GraphPressable {
    Q_OBJECT
public:
    explicit ListHeaderHomeWidget(std::function<void()> onTap, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The chevron between two items of the row.
class ListHeaderChevronWidget final : public QWidget {
    Q_OBJECT
public:
    explicit ListHeaderChevronWidget(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One crumb: the node's name over its type-and-number label, each on one line cut with an ellipsis,
// in the active colour for the active node's crumb. A tap makes the node active.
class ListHeaderTileWidget final : public GraphPressable {
    Q_OBJECT
public:
    ListHeaderTileWidget(Node node, bool isActive, std::function<void()> onTap, QWidget* parent = nullptr);

    const Node& node() const { return m_node; }
    bool isActive() const { return m_active; }
    QString name() const;
    QString label() const;
    // The texts as drawn at the current width.
    QString displayedName() const;
    QString displayedLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The width a crumb asks for: the wider of its two lines measured in their fonts, plus the padding.
    static qreal measureWidth(const Node& node);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF nameRect() const;
    QRectF labelRect() const;

    Node m_node;
    bool m_active;
};

// The overflow item: three dots that open the menu of the collapsed crumbs at the press.
class ListHeaderMoreWidget final : public GraphPressable {
    Q_OBJECT
public:
    explicit ListHeaderMoreWidget(std::function<void(const TapDownDetails&)> onOpen, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void open(const TapDownDetails& details);

    std::function<void(const TapDownDetails&)> m_onOpen;
};

// The row of the header: home, chevron, then either all crumbs or the overflow item, a chevron and the
// trailing crumbs that fit, laid out anew at every width.
class ListHeaderCrumbsWidget final : public QWidget {
    Q_OBJECT
public:
    ListHeaderCrumbsWidget(QList<Node> breadcrumbs, std::optional<QString> activeNodeId, ListHeaderActions actions,
                           QWidget* parent = nullptr);

    ListHeaderHomeWidget* home() const { return m_home; }
    ListHeaderMoreWidget* more() const { return m_more; }
    // One per crumb, in path order; the collapsed ones are hidden.
    const QList<ListHeaderTileWidget*>& tiles() const { return m_tiles; }
    QList<ListHeaderTileWidget*> visibleTiles() const;
    // The shown chevrons, left to right.
    QList<ListHeaderChevronWidget*> visibleChevrons() const;
    const BreadcrumbCollapseResult& collapse() const { return m_collapse; }

    // Shows the overflow menu at the press (what the overflow item does).
    void openOverflowMenu(const TapDownDetails& details);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    ListHeaderChevronWidget* chevronAt(int index);

    QList<Node> m_breadcrumbs;
    std::optional<QString> m_activeNodeId;
    ListHeaderActions m_actions;
    ListHeaderHomeWidget* m_home = nullptr;
    ListHeaderMoreWidget* m_more = nullptr;
    QList<ListHeaderTileWidget*> m_tiles;
    QList<ListHeaderChevronWidget*> m_chevrons;
    BreadcrumbCollapseResult m_collapse;
};

// The list view's header: full width, 58 high with a border below, holding the crumb row.
class ListHeaderWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 58;

    ListHeaderWidget(QList<Node> breadcrumbs, std::optional<QString> activeNodeId, ListHeaderActions actions,
                     QWidget* parent = nullptr);

    ListHeaderCrumbsWidget* crumbs() const { return m_crumbs; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ListHeaderCrumbsWidget* m_crumbs = nullptr;
};

} // namespace tovrin
