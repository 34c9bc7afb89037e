/*
 * Lays out and paints a breadcrumb row: a home item, chevrons, an overflow item and one crumb for
 * each breadcrumb after the first. The row widget measures its crumbs on construction and on each
 * resize, hides the leading ones that do not fit and places the rest from left to right by hand,
 * without a Qt layout. The result of the last layout is kept, and the overflow item builds its
 * dropdown from it. Taps reach the caller through the callbacks in the actions, and an absent
 * callback makes the tap do nothing. The outer header gives the row its fixed height, background
 * and bottom border.
 */
#include "features/graph/presentation/widgets/list_header_widget.h"

#include "core/presentation/extensions/node_presentation.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace tovrin {

namespace {

constexpr int kCrumbPaddingX = 10;
constexpr int kCrumbPaddingY = 8;
constexpr int kHomeIconSize = 24;
constexpr int kMoreIconSize = 24;
constexpr int kChevronSize = 16;
constexpr qreal kItemRadius = 8;

// Measuring, eliding and painting the name all take this one font, as the label does with the
// next. If one of them used another font, text measured as fitting could still be cut.
QFont crumbNameFont() {
    return Font().s16().w600().toFont();
}

QFont crumbLabelFont() {
    return Font().s12().w500().toFont();
}

// The crumbs' colours: the active node's crumb stands out from the path above it.
QColor crumbTextColor(const AppColorTokens& tokens, bool active) {
    return active ? tokens.accent : tokens.textSecondary;
}

// Inset by one pixel on each side, so an outline drawn along it stays inside the widget: a 40 by
// 40 rectangle gives a 38 by 38 shape.
QPainterPath roundedShape(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(1, 1, -1, -1), kItemRadius, kItemRadius);
    return path;
}

} // namespace

// ---- home ----

ListHeaderHomeWidget::ListHeaderHomeWidget(std::function<void()> onTap, QWidget* parent) : GraphPressable(parent) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kListHeaderHome));
    const QString name = tovrin::tr(QStringLiteral("graphList.home"));
    setAccessibleName(name);
    setToolTip(name);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) {
            runGuarded(QStringLiteral("ListHeaderHomeWidget"), onTap);
        }
    });
}

QSize ListHeaderHomeWidget::sizeHint() const {
    // The height is 24 + 2 * 8 = 40, the same padding that paintEvent uses to place the icon, so
    // the two change together.
    return {static_cast<int>(BreadcrumbRowMetrics::kHomeWidth), kHomeIconSize + 2 * kCrumbPaddingY};
}

void ListHeaderHomeWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintInteraction(painter, roundedShape(rect()));
    const QRectF icon(kCrumbPaddingX, kCrumbPaddingY, kHomeIconSize, kHomeIconSize);
    SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/home.svg"), icon,
                           widgetColorTokens(this).textSecondary);
}

// ---- chevron ----

ListHeaderChevronWidget::ListHeaderChevronWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kListHeaderChevron));
    // The pointer passes through to the row beneath, so a chevron never takes a press or a hover.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

QSize ListHeaderChevronWidget::sizeHint() const {
    return {kChevronSize, kChevronSize};
}

void ListHeaderChevronWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/chevron-right.svg"), QRectF(rect()),
                           widgetColorTokens(this).textTertiary);
}

// ---- crumb ----

ListHeaderTileWidget::ListHeaderTileWidget(Node node, bool isActive, std::function<void()> onTap, QWidget* parent)
    : GraphPressable(parent), m_node(std::move(node)), m_active(isActive) {
    setObjectName(GraphSemanticsIds::crumb(m_node.id().value()));
    // Assistive technology gets the name and the label in full, even when the painted text is
    // elided; the tooltip repeats the full name for the same reason.
    setAccessibleName(name() + QStringLiteral(", ") + label());
    setToolTip(name());
    // The width comes from the row, not from the size hint, so a crumb can be squeezed below the
    // width of its text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Without a callback nothing is connected. The overflow dropdown relies on this: it makes its
    // tiles with an empty callback and connects its own handler.
    if (onTap) {
        connect(this, &QAbstractButton::clicked, this,
                [onTap = std::move(onTap)] { runGuarded(QStringLiteral("ListHeaderTileWidget"), onTap); });
    }
}

QString ListHeaderTileWidget::name() const {
    return m_node.name().value();
}

QString ListHeaderTileWidget::label() const {
    return localizedLabel(m_node);
}

// The wider of the two text lines decides. A name 80.3 wide over a label 52 wide gives 81 + 2 * 10
// = 101.
qreal ListHeaderTileWidget::measureWidth(const Node& node) {
    const qreal nameWidth = QFontMetricsF(crumbNameFont()).horizontalAdvance(node.name().value());
    const qreal labelWidth = QFontMetricsF(crumbLabelFont()).horizontalAdvance(localizedLabel(node));
    // Whole pixels, rounded up: a crumb that fits is never cut by rounding its box down.
    return std::ceil(std::max(nameWidth, labelWidth)) + 2 * kCrumbPaddingX;
}

QSize ListHeaderTileWidget::sizeHint() const {
    // Both line heights are added before rounding up, so at most one pixel is gained: 19.2 + 14.5
    // becomes 34, and with the padding 50.
    const int height = static_cast<int>(std::ceil(QFontMetricsF(crumbNameFont()).height() +
                                                  QFontMetricsF(crumbLabelFont()).height())) +
                       2 * kCrumbPaddingY;
    return {static_cast<int>(std::ceil(measureWidth(m_node))), height};
}

QSize ListHeaderTileWidget::minimumSizeHint() const {
    // No minimum width, so the text shrinks by eliding, but the height is held so that neither
    // line is cut.
    return {0, sizeHint().height()};
}

// The padding is taken off the current width, not the measured one: a crumb 101 wide leaves 81 for
// the text. Below 20 the width stays at 0 instead of turning negative.
QRectF ListHeaderTileWidget::nameRect() const {
    const qreal height = QFontMetricsF(crumbNameFont()).height();
    return {static_cast<qreal>(kCrumbPaddingX), static_cast<qreal>(kCrumbPaddingY),
            std::max<qreal>(0, width() - 2 * kCrumbPaddingX), height};
}

QRectF ListHeaderTileWidget::labelRect() const {
    // The label hangs directly under the name with the same left edge and width, so a change to
    // the name's box moves both.
    const QRectF above = nameRect();
    return {above.left(), above.bottom(), above.width(), QFontMetricsF(crumbLabelFont()).height()};
}

QString ListHeaderTileWidget::displayedName() const {
    return QFontMetricsF(crumbNameFont()).elidedText(name(), Qt::ElideRight, nameRect().width());
}

QString ListHeaderTileWidget::displayedLabel() const {
    return QFontMetricsF(crumbLabelFont()).elidedText(label(), Qt::ElideRight, labelRect().width());
}

void ListHeaderTileWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The interaction state is painted first, so the text lies over it.
    paintInteraction(painter, roundedShape(rect()));
    painter.setPen(crumbTextColor(widgetColorTokens(this), m_active));
    painter.setFont(crumbNameFont());
    painter.drawText(nameRect(), Qt::AlignLeft | Qt::AlignVCenter, displayedName());
    painter.setFont(crumbLabelFont());
    painter.drawText(labelRect(), Qt::AlignLeft | Qt::AlignVCenter, displayedLabel());
}

// ---- overflow ----

ListHeaderMoreWidget::ListHeaderMoreWidget(std::function<void(const TapDownDetails&)> onOpen, QWidget* parent)
    : GraphPressable(parent), m_onOpen(std::move(onOpen)) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kListHeaderMore));
    const QString name = tovrin::tr(QStringLiteral("graphList.hiddenCrumbs"));
    setAccessibleName(name);
    setToolTip(name);
    setFixedSize(sizeHint());
    // From the keyboard there is no press point: the menu opens at the item.
    connect(this, &QAbstractButton::clicked, this,
            [this] { open(TapDownDetails{mapToGlobal(QPoint(width() / 2, height() / 2))}); });
}

void ListHeaderMoreWidget::mousePressEvent(QMouseEvent* event) {
    // Other buttons keep the base behaviour. The left button must not reach it: the button would
    // then also report a click on release and open the menu a second time.
    if (event->button() != Qt::LeftButton) {
        GraphPressable::mousePressEvent(event);
        return;
    }
    // The menu opens as the pointer goes down, where it went down; the menu then takes the release.
    event->accept();
    open(TapDownDetails{event->globalPosition().toPoint()});
}

void ListHeaderMoreWidget::open(const TapDownDetails& details) {
    if (m_onOpen) {
        runGuarded(QStringLiteral("ListHeaderMoreWidget"), [&] { m_onOpen(details); });
    }
}

QSize ListHeaderMoreWidget::sizeHint() const {
    // The vertical padding here is the horizontal one, so the height is 24 + 2 * 10 = 44, against
    // 40 for the home item. The icon's rectangle in paintEvent uses the same padding on both axes.
    return {static_cast<int>(BreadcrumbRowMetrics::kOverflowWidth), kMoreIconSize + 2 * kCrumbPaddingX};
}

void ListHeaderMoreWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintInteraction(painter, roundedShape(rect()));
    const QRectF icon(kCrumbPaddingX, kCrumbPaddingX, kMoreIconSize, kMoreIconSize);
    SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/dots-horizontal.svg"), icon,
                           widgetColorTokens(this).textSecondary);
}

void ListHeaderMoreWidget::contextMenuEvent(QContextMenuEvent* event) {
    // Accepted, so that the event does not travel on to the parent widget.
    event->accept();
    // A menu key has no meaningful pointer position, so the menu opens at the middle of the item;
    // a right click opens it where the pointer is.
    const QPoint global = event->reason() == QContextMenuEvent::Keyboard
                              ? mapToGlobal(QPoint(width() / 2, height() / 2))
                              : event->globalPos();
    open(TapDownDetails{global});
}

// ---- row ----

ListHeaderCrumbsWidget::ListHeaderCrumbsWidget(QList<Node> breadcrumbs, std::optional<QString> activeNodeId,
                                               ListHeaderActions actions, QWidget* parent)
    : QWidget(parent), m_breadcrumbs(std::move(breadcrumbs)), m_activeNodeId(std::move(activeNodeId)),
      m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("listHeaderCrumbs"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Capturing the row is sound because the items that hold this callback are its children and go
    // with it.
    auto activate = [this](const QString& nodeId) {
        if (m_actions.activateNode) {
            m_actions.activateNode(nodeId);
        }
    };
    // The home item reports a null id instead of the id of the first breadcrumb.
    m_home = new ListHeaderHomeWidget([activate] { activate(QString()); }, this);
    m_more = new ListHeaderMoreWidget([this](const TapDownDetails& details) { openOverflowMenu(details); }, this);
    m_more->hide();
    // Starts at 1 because the first breadcrumb gets no tile; the home item opens the row instead.
    // Tile i therefore belongs to breadcrumb i + 1, and an empty or single-entry path makes no
    // tiles.
    for (qsizetype i = 1; i < m_breadcrumbs.size(); ++i) {
        const Node& node = m_breadcrumbs.at(i);
        // Without an active id no crumb is highlighted.
        const bool active = m_activeNodeId.has_value() && *m_activeNodeId == node.id().value();
        const QString id = node.id().value();
        m_tiles.append(new ListHeaderTileWidget(
            node, active, [activate, id] { activate(id); }, this));
    }
    // Needs the home item, the overflow item and all tiles to exist. The width is still
    // provisional here; resizeEvent lays the row out again once the real one is known.
    relayout();
}

QList<ListHeaderTileWidget*> ListHeaderCrumbsWidget::visibleTiles() const {
    QList<ListHeaderTileWidget*> shown;
    for (ListHeaderTileWidget* tile : m_tiles) {
        // Asks for isHidden, not isVisible: a crumb that was laid out counts even while the row
        // itself is not on the screen yet.
        if (!tile->isHidden()) {
            shown.append(tile);
        }
    }
    return shown;
}

QList<ListHeaderChevronWidget*> ListHeaderCrumbsWidget::visibleChevrons() const {
    QList<ListHeaderChevronWidget*> shown;
    for (ListHeaderChevronWidget* chevron : m_chevrons) {
        if (!chevron->isHidden()) {
            shown.append(chevron);
        }
    }
    std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return shown;
}

void ListHeaderCrumbsWidget::openOverflowMenu(const TapDownDetails& details) {
    // Leaves before any tile is made, since without a collapse or a callback nobody would take the
    // tiles over.
    if (!m_collapse.hasCollapse() || !m_actions.showBreadcrumbOptions) {
        return;
    }
    QList<QWidget*> tiles;
    for (const Node& node : m_collapse.collapsed) {
        // Made without a parent and not kept by the row, so whoever shows the options has to take
        // ownership.
        auto* tile = new ListHeaderTileWidget(node, false, {});
        tile->setObjectName(GraphSemanticsIds::breadcrumbOption(node.id().value()));
        // In the dropdown the size hint counts again, unlike in the row, so a layout there can
        // take the crumb's text width into account.
        tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The dropdown goes first; the node it names becomes active once the tap is over.
        QPointer<ListHeaderTileWidget> guard(tile);
        // The callback and the id are copied into the handler, so a tap does not reach back into
        // the row, which may be gone by then.
        auto activateNode = m_actions.activateNode;
        const QString id = node.id().value();
        connect(tile, &QAbstractButton::clicked, tile, [guard, activateNode, id] {
            if (guard) {
                RouteCloser::closeCurrentRoute(guard);
            }
            if (activateNode) {
                runGuarded(QStringLiteral("breadcrumb option"), [&] { activateNode(id); });
            }
        });
        tiles.append(tile);
    }
    m_actions.showBreadcrumbOptions(this, details, tiles);
}

QSize ListHeaderCrumbsWidget::sizeHint() const {
    int height = m_home->sizeHint().height();
    height = std::max(height, m_more->sizeHint().height());
    // Collapsed crumbs count too, so the height stays the same however many are hidden.
    for (ListHeaderTileWidget* tile : m_tiles) {
        height = std::max(height, tile->sizeHint().height());
    }
    return {320, height};
}

QSize ListHeaderCrumbsWidget::minimumSizeHint() const {
    // A zero minimum width lets the row be narrowed freely; relayout answers by collapsing and
    // capping crumbs.
    return {0, sizeHint().height()};
}

void ListHeaderCrumbsWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Chevrons are a pool that grows on demand and never shrinks. A layout takes them by rising index
// from 0 and hides those left over, so resizing does not create new widgets each time.
ListHeaderChevronWidget* ListHeaderCrumbsWidget::chevronAt(int index) {
    while (m_chevrons.size() <= index) {
        m_chevrons.append(new ListHeaderChevronWidget(this));
    }
    ListHeaderChevronWidget* chevron = m_chevrons.at(index);
    chevron->show();
    return chevron;
}

void ListHeaderCrumbsWidget::relayout() {
    const qreal available = width();
    // Measured anew at every layout: names and fonts may have changed since the last one.
    QList<qreal> widths;
    widths.reserve(m_tiles.size());
    for (ListHeaderTileWidget* tile : m_tiles) {
        widths.append(ListHeaderTileWidget::measureWidth(tile->node()));
    }
    // The widths have one entry per tile and so one fewer than the breadcrumbs. The visible crumbs
    // are taken to be the last ones of the path; the rest of this method depends on that.
    m_collapse = calculateBreadcrumbCollapse(m_breadcrumbs, widths, available);
    const qsizetype shown = m_collapse.visible.size();
    const QList<qreal> capped =
        capBreadcrumbWidths(widths.mid(widths.size() - shown), m_collapse.hasCollapse(), available);

    const int middle = height() / 2;
    const auto place = [middle](QWidget* widget, qreal x, qreal itemWidth) {
        const int itemHeight = widget->sizeHint().height();
        // Centres the item on the row: with the middle at 30, an item 40 high starts at 10. The
        // position is rounded only here, while x goes on unrounded, so rounding errors do not add
        // up along the row. Items with a fixed size keep it whatever width is passed.
        widget->setGeometry(qRound(x), middle - itemHeight / 2, std::max(0, qRound(itemWidth)), itemHeight);
        widget->show();
    };
    int chevrons = 0;
    qreal x = 0;
    place(m_home, x, BreadcrumbRowMetrics::kHomeWidth);
    x += BreadcrumbRowMetrics::kHomeWidth;
    place(chevronAt(chevrons++), x, BreadcrumbRowMetrics::kChevronWidth);
    x += BreadcrumbRowMetrics::kChevronWidth;
    if (m_collapse.hasCollapse()) {
        place(m_more, x, BreadcrumbRowMetrics::kOverflowWidth);
        x += BreadcrumbRowMetrics::kOverflowWidth;
        place(chevronAt(chevrons++), x, BreadcrumbRowMetrics::kChevronWidth);
        x += BreadcrumbRowMetrics::kChevronWidth;
    } else {
        // An earlier, narrower layout may have left it showing.
        m_more->hide();
    }
    // With four tiles and two shown this is 2: tiles 0 and 1 are hidden, tiles 2 and 3 take capped
    // widths 0 and 1.
    const qsizetype firstShown = m_tiles.size() - shown;
    for (qsizetype i = 0; i < m_tiles.size(); ++i) {
        ListHeaderTileWidget* tile = m_tiles.at(i);
        if (i < firstShown) {
            tile->hide();
            continue;
        }
        const qreal tileWidth = capped.value(i - firstShown);
        place(tile, x, tileWidth);
        x += tileWidth;
        // A chevron stands between crumbs but not after the last. In the example with two of four
        // tiles shown, three are used: after home, after the overflow item and between the two
        // crumbs.
        if (i + 1 < m_tiles.size()) {
            place(chevronAt(chevrons++), x, BreadcrumbRowMetrics::kChevronWidth);
            x += BreadcrumbRowMetrics::kChevronWidth;
        }
    }
    // Chevrons left from a layout that needed more would otherwise stay at their old places.
    for (qsizetype i = chevrons; i < m_chevrons.size(); ++i) {
        m_chevrons.at(i)->hide();
    }
}

// ---- header ----

ListHeaderWidget::ListHeaderWidget(QList<Node> breadcrumbs, std::optional<QString> activeNodeId,
                                   ListHeaderActions actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kListHeader));
    setAccessibleName(tovrin::tr(QStringLiteral("graphList.path")));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    m_crumbs = new ListHeaderCrumbsWidget(std::move(breadcrumbs), std::move(activeNodeId), std::move(actions), this);
    auto* layout = new QHBoxLayout(this);
    // The row ends above the border line.
    layout->setContentsMargins(0, 0, 0, 1);
    layout->setSpacing(0);
    layout->addWidget(m_crumbs);
}

void ListHeaderWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    // The background covers the whole widget, so the border has to be painted after it; it takes
    // the bottom pixel row that the layout's margin keeps free.
    painter.fillRect(rect(), tokens.surface);
    painter.fillRect(QRect(0, height() - 1, width(), 1), tokens.border);
}

} // namespace tovrin
