/*
 * Builds one row of the node list: a pale left strip that opens the node's details, and a coloured
 * right part that opens the node and carries a button for its menu. The row creates both parts,
 * ties their clicks to its ListNodeTileActions and leads the more button, context menu events and
 * long presses into showOptions(). It also filters the events of both parts to time the long
 * press, with m_longPressTimer and m_longPressed carrying the state from press to release. Node
 * data and the cut state are taken at construction, so a change of either needs a new row.
 */
#include "features/graph/presentation/widgets/list_node_tile_widget.h"

#include "core/presentation/extensions/node_presentation.h"
#include "core/presentation/extensions/node_type_presentation.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/node_options_bottom_sheet_widget.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace tovrin {

namespace {

constexpr qreal kTileRadius = 10;
constexpr int kTileChevronSize = 34;
constexpr int kTileMoreIconSize = 24;

// Measuring and painting both take their fonts from these two functions, so the text is cut and
// placed by the same metrics it is drawn with.
QFont tileLabelFont() {
    return Font().s12().w500().toFont();
}

QFont tileNameFont() {
    return Font().s16().w700().toFont();
}

// A rectangle rounded on the left or on the right only.
QPainterPath halfRoundedRect(const QRectF& rect, qreal radius, bool left) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    QPainterPath square;
    // The plain rectangle covers the half whose corners stay sharp: for a strip 40 wide and
    // rounded on the left it spans x from 20 to 40. The radius must stay within half the width, or
    // this rectangle would fill in the rounded corners too.
    if (left) {
        square.addRect(rect.adjusted(rect.width() / 2, 0, 0, 0));
    } else {
        square.addRect(rect.adjusted(0, 0, -rect.width() / 2, 0));
    }
    // simplified() drops the edges inside the overlap, leaving one outer outline to fill.
    return path.united(square).simplified();
}

} // namespace

// ---- left part ----

ListNodeLeftSectionWidget::ListNodeLeftSectionWidget(const Node& node, QWidget* parent)
    : GraphPressable(parent), m_type(node.type()) {
    setObjectName(GraphSemanticsIds::tileDetails(node.id().value()));
    const QString name =
        tovrin::tr(QStringLiteral("graphList.nodeDetails"), {{QStringLiteral("name"), node.name().value()}});
    setAccessibleName(name);
    setToolTip(name);
    // Only the width is fixed; the height follows the row, with kHeight as its lower bound.
    setFixedWidth(kWidth);
    setMinimumHeight(ListNodeTileWidget::kHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

QSize ListNodeLeftSectionWidget::sizeHint() const {
    return {kWidth, ListNodeTileWidget::kHeight};
}

void ListNodeLeftSectionWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = halfRoundedRect(QRectF(rect()), kTileRadius, true);
    QColor fill = color(m_type);
    // Only this copy is thinned to 15 %; the chevron below asks for the colour again and keeps its
    // full strength.
    fill.setAlphaF(0.15);
    painter.fillPath(shape, fill);
    paintInteraction(painter, shape);
    // Centres the icon: in a strip of 40 by 67 it starts at x = 3 and y = 16.5.
    const QRectF chevron((width() - kTileChevronSize) / 2.0, (height() - kTileChevronSize) / 2.0, kTileChevronSize,
                         kTileChevronSize);
    SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/chevron-right.svg"), chevron, color(m_type));
}

// ---- more button ----

ListNodeMoreButtonWidget::ListNodeMoreButtonWidget(const Node& node, QWidget* parent)
    : GraphPressable(parent), m_content(nodeTypeContentColor(node.type())) {
    setObjectName(GraphSemanticsIds::tileMore(node.id().value()));
    const QString name =
        tovrin::tr(QStringLiteral("graphList.nodeOptions"), {{QStringLiteral("name"), node.name().value()}});
    setAccessibleName(name);
    setToolTip(name);
    setFixedSize(kSize, kSize);
    // From the keyboard there is no press point: the menu opens at the button.
    connect(this, &QAbstractButton::clicked, this,
            [this] { open(TapDownDetails{mapToGlobal(QPoint(width() / 2, height() / 2))}); });
}

QSize ListNodeMoreButtonWidget::sizeHint() const {
    return {kSize, kSize};
}

// A left press is not handed to GraphPressable, so the button does not go down and its release
// gives no clicked(). Otherwise the constructor's connection would open the menu a second time.
void ListNodeMoreButtonWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        GraphPressable::mousePressEvent(event);
        return;
    }
    // The menu opens as the pointer goes down; the popup then takes the release.
    event->accept();
    open(TapDownDetails{event->globalPosition().toPoint()});
}

void ListNodeMoreButtonWidget::open(const TapDownDetails& details) {
    if (m_onOpen) {
        runGuarded(QStringLiteral("ListNodeMoreButtonWidget"), [&] { m_onOpen(details); });
    }
}

void ListNodeMoreButtonWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    paintInteraction(painter, shape);
    const QRectF icon((width() - kTileMoreIconSize) / 2.0, (height() - kTileMoreIconSize) / 2.0, kTileMoreIconSize,
                      kTileMoreIconSize);
    SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/more.svg"), icon, m_content);
}

// ---- information column ----

ListNodeInfoWidget::ListNodeInfoWidget(const Node& node, QWidget* parent)
    : QWidget(parent), m_label(localizedLabel(node)), m_name(node.name().value()),
      m_content(nodeTypeContentColor(node.type())) {
    setObjectName(QStringLiteral("listNodeInfo"));
    // Presses on the text fall through to the right section, so text and background act as one
    // button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The width hint is ignored: the column takes what the layout leaves it, and a long name is
    // elided instead of widening the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ListNodeInfoWidget::displayedName() const {
    return QFontMetricsF(tileNameFont()).elidedText(m_name, Qt::ElideRight, width());
}

QSize ListNodeInfoWidget::sizeHint() const {
    const qreal height = QFontMetricsF(tileLabelFont()).height() + QFontMetricsF(tileNameFont()).height();
    // Rounded up so that no part of a pixel row is lost: line heights of 14.5 and 19.2 make 33.7
    // and ask for 34.
    return {200, static_cast<int>(std::ceil(height))};
}

QSize ListNodeInfoWidget::minimumSizeHint() const {
    // A width of zero lets the column shrink as far as the layout needs, while the height still
    // holds both lines.
    return {0, sizeHint().height()};
}

void ListNodeInfoWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(m_content);
    const qreal labelHeight = QFontMetricsF(tileLabelFont()).height();
    const qreal nameHeight = QFontMetricsF(tileNameFont()).height();
    // Centres the two lines as one block: in a height of 67, lines of 15 and 20 start at 16 and
    // 31.
    const qreal top = (height() - labelHeight - nameHeight) / 2;
    painter.setFont(tileLabelFont());
    painter.drawText(QRectF(0, top, width(), labelHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(tileLabelFont()).elidedText(m_label, Qt::ElideRight, width()));
    painter.setFont(tileNameFont());
    painter.drawText(QRectF(0, top + labelHeight, width(), nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     displayedName());
}

// ---- right part ----

ListNodeRightSectionWidget::ListNodeRightSectionWidget(const Node& node, QWidget* parent)
    : GraphPressable(parent), m_type(node.type()) {
    setObjectName(GraphSemanticsIds::tileOpen(node.id().value()));
    // A part cannot be opened, so assistive tools get its bare name and not the phrase about
    // opening it.
    const QString name = node.type() == NodeType::part ? node.name().value()
                                                       : tovrin::tr(QStringLiteral("graphList.openNode"),
                                                                    {{QStringLiteral("name"), node.name().value()}});
    setAccessibleName(name);
    setAccessibleDescription(localizedLabel(node));
    setMinimumHeight(ListNodeTileWidget::kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (node.type() == NodeType::part) {
        // Nothing lies below a part: the part is read, not pressed.
        setCursor(Qt::ArrowCursor);
    }
    auto* layout = new QHBoxLayout(this);
    // In a row 320 wide this section has 280; margins of 12 and 4, the spacing of 4 and the
    // button's 40 leave 220 for the text.
    layout->setContentsMargins(12, 0, 4, 0);
    layout->setSpacing(4);
    m_info = new ListNodeInfoWidget(node, this);
    layout->addWidget(m_info, 1);
    m_more = new ListNodeMoreButtonWidget(node, this);
    layout->addWidget(m_more, 0, Qt::AlignVCenter);
}

void ListNodeRightSectionWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = halfRoundedRect(QRectF(rect()), kTileRadius, false);
    painter.fillPath(shape, color(m_type));
    // A part gives no feedback for the pointer, as a tap on it does nothing, but it can still hold
    // the keyboard focus and then has to show it.
    if (m_type != NodeType::part) {
        paintInteraction(painter, shape);
    } else if (showsKeyboardFocus()) {
        paintInteraction(painter, shape);
    }
}

// ---- row ----

ListNodeTileWidget::ListNodeTileWidget(Node node, bool isCut, ListNodeTileActions actions,
                                       std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent), m_node(std::move(node)), m_cut(isCut), m_actions(std::move(actions)),
      m_scheduler(std::move(scheduler)) {
    // From here on only m_node may be read, as the node argument has been moved from.
    setObjectName(GraphSemanticsIds::tile(m_node.id().value()));
    setAccessibleName(m_node.name().value());
    setAccessibleDescription(localizedLabel(m_node));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Its own layer: a dimmed row blends as one picture, not part by part.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    if (m_cut) {
        // The widget takes ownership of the effect. It is set here only, so a row cannot turn dim
        // or clear later.
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(kCutOpacity);
        setGraphicsEffect(effect);
    }

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_left = new ListNodeLeftSectionWidget(m_node, this);
    m_right = new ListNodeRightSectionWidget(m_node, this);
    layout->addWidget(m_left);
    layout->addWidget(m_right, 1);

    connect(m_left, &QAbstractButton::clicked, this, [this] {
        if (m_actions.openNodeInfo) {
            runGuarded(QStringLiteral("ListNodeTileWidget details"), m_actions.openNodeInfo);
        }
    });
    connect(m_right, &QAbstractButton::clicked, this, [this] {
        // The section of a part still emits clicked(), so the type is checked here as well as in
        // the section's cursor and painting.
        if (m_node.type() != NodeType::part && m_actions.openNode) {
            runGuarded(QStringLiteral("ListNodeTileWidget open"), m_actions.openNode);
        }
    });
    m_right->moreButton()->setOnOpen([this](const TapDownDetails& details) { showOptions(details); });
    // The more button is left out of the filter: it opens the menu at the press, and a long press
    // on it must not open another.
    for (QWidget* part : {static_cast<QWidget*>(m_left), static_cast<QWidget*>(m_right)}) {
        part->installEventFilter(this);
    }
}

QSize ListNodeTileWidget::sizeHint() const {
    return {320, kHeight};
}

void ListNodeTileWidget::showOptions(const TapDownDetails& details) {
    if (m_actions.showNodeOptions) {
        runGuarded(QStringLiteral("ListNodeTileWidget options"), [&] { m_actions.showNodeOptions(details); });
    }
}

// Watches the presses of both parts without taking them away: a press starts the timer and still
// reaches the button, so a short tap ends in a normal click. Only the release after a long press
// is swallowed.
bool ListNodeTileWidget::eventFilter(QObject* watched, QEvent* event) {
    auto* part = qobject_cast<QAbstractButton*>(watched);
    if (part == nullptr) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            break;
        }
        // Cleared at each press as well, since the release of an earlier long press may have gone
        // to the menu and never come here; the flag would then swallow this tap.
        m_longPressed = false;
        m_longPressTimer.cancel();
        if (!m_scheduler) {
            break;
        }
        // Copied now, because the event is gone when the timer fires.
        const QPoint global = mouse->globalPosition().toPoint();
        QPointer<ListNodeTileWidget> guard(this);
        QPointer<QAbstractButton> pressedPart(part);
        // Either widget may be deleted during the delay, so both are held weakly, and the part
        // must still be held down for the press to count.
        m_longPressTimer = m_scheduler->singleShot(kLongPressDelay, [guard, pressedPart, global] {
            if (!guard || !pressedPart || !pressedPart->isDown()) {
                return;
            }
            // Set before the menu opens, so that a release arriving while showOptions() is still
            // running is already recognised.
            guard->m_longPressed = true;
            // The long press replaces the tap: the part lets go without a click.
            pressedPart->setDown(false);
            guard->showOptions(TapDownDetails{global});
        });
        break;
    }
    case QEvent::MouseButtonRelease: {
        // A release before the delay is over ends the wait, and the button turns it into a click.
        m_longPressTimer.cancel();
        if (m_longPressed) {
            m_longPressed = false;
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Takes the secondary click and the menu key. The timer is stopped so that a long press under way
// does not open the menu again. A keyboard request has no useful pointer position, so the row's
// middle is used.
void ListNodeTileWidget::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    m_longPressTimer.cancel();
    const QPoint global = event->reason() == QContextMenuEvent::Keyboard
                              ? mapToGlobal(QPoint(width() / 2, height() / 2))
                              : event->globalPos();
    showOptions(TapDownDetails{global});
}

void ListNodeTileWidget::paintEvent(QPaintEvent*) {
    // The parts paint the row; the row itself is transparent around their rounded corners.
}

} // namespace tovrin
