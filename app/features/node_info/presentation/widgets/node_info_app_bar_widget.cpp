/*
 * Lays out a fixed-height bar by hand: a close button at the left inset and a container with two
 * elided texts, both placed again by relayout() at each resize. The texts and the accessible name
 * are read from the node once, in the constructor, so a node that changes later does not reach the
 * bar. A press on the button runs close(), which prefers a connected listener to the router.
 */
#include "features/node_info/presentation/widgets/node_info_app_bar_widget.h"

#include "core/presentation/extensions/node_presentation.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/node_info_elided_text.h"
#include "features/node_info/presentation/widgets/node_info_semantics_ids.h"

#include <QMetaMethod>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin {

namespace {
constexpr int kAppBarSideInset = 8;
constexpr int kAppBarIconPadding = 6;
constexpr int kAppBarTitleGap = 8;
} // namespace

NodeInfoAppBarWidget::NodeInfoAppBarWidget(const Node& node, QWidget* parent) : QWidget(parent) {
    setObjectName(QLatin1String(NodeInfoSemanticsIds::kAppBar));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    // Text and icon colours are taken once, from the parent; paintEvent looks the surface colour
    // up again at each paint.
    const AppColorTokens& tokens = widgetColorTokens(parent);

    m_closeButton = new SvgIconButton(
        kCloseIconSize, QStringLiteral("assets/icons/x.svg"), [this] { close(); }, tokens.textPrimary,
        kAppBarIconPadding, this);
    m_closeButton->setObjectName(QLatin1String(NodeInfoSemanticsIds::kClose));
    m_closeButton->setAccessibleName(tovrin::tr(QStringLiteral("close")));
    m_closeButton->setToolTip(tovrin::tr(QStringLiteral("close")));

    m_centre = new QWidget(this);
    m_title = new NodeInfoElidedText(node.name().value(), 2, m_centre);
    m_title->setObjectName(QLatin1String(NodeInfoSemanticsIds::kTitle));
    m_title->setFont(Font().s16().w600().toFont(font()));
    m_title->setColor(tokens.textPrimary);
    m_title->setToolTip(node.name().value());
    m_subtitle = new NodeInfoElidedText(localizedLabel(node), 1, m_centre);
    m_subtitle->setObjectName(QLatin1String(NodeInfoSemanticsIds::kSubtitle));
    m_subtitle->setFont(Font().s12().w400().toFont(font()));
    m_subtitle->setColor(tokens.textSecondary);
    auto* column = new QVBoxLayout(m_centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The equal stretches above and below keep the texts in the middle of the bar, whether the
    // title takes one line or two.
    column->addStretch(1);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    column->addStretch(1);
    // Read as the bar's title: the node, then its type and number.
    setAccessibleName(node.name().value() + QStringLiteral(", ") + localizedLabel(node));
    // Places the children before the first resize event arrives.
    relayout();
}

QSize NodeInfoAppBarWidget::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), kHeight);
}

// A connection to closeRequested takes over the closing completely: the router is then not asked,
// so one press cannot close two pages. With neither a listener nor a router the press does
// nothing.
void NodeInfoAppBarWidget::close() {
    if (isSignalConnected(QMetaMethod::fromSignal(&NodeInfoAppBarWidget::closeRequested))) {
        Q_EMIT closeRequested();
        return;
    }
    if (AppRouter* router = AppRouter::of(this)) {
        router->pop();
    }
}

void NodeInfoAppBarWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void NodeInfoAppBarWidget::relayout() {
    const QSize button = m_closeButton->sizeHint();
    m_closeButton->setGeometry(kAppBarSideInset, (height() - button.height()) / 2, button.width(), button.height());
    // The same room on both sides keeps the title centred on the bar, not beside the button.
    const int side = kAppBarSideInset + button.width() + kAppBarTitleGap;
    // With a button 36 wide, side is 8 + 36 + 8 = 52, so a bar 400 wide leaves 296 for the texts.
    // A bar narrower than 104 gives width 0, not a negative one.
    m_centre->setGeometry(side, 0, std::max(0, width() - 2 * side), height());
}

void NodeInfoAppBarWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), widgetColorTokens(this).surface);
}

} // namespace tovrin
