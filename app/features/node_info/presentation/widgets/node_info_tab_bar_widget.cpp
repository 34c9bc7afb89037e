#include "features/node_info/presentation/widgets/node_info_tab_bar_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/node_info_tabs.h"
#include "features/node_info/presentation/widgets/node_info_semantics_ids.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace tovrin {

NodeInfoTabButton::NodeInfoTabButton(NodeInfoTab tab, QWidget* parent) : QAbstractButton(parent), m_tab(tab) {
    setObjectName(NodeInfoSemanticsIds::tab(tab));
    const QString label = tovrin::tr(NodeInfoTabs::labelKey(tab));
    setText(label);
    setAccessibleName(label);
    // Checked is how assistive technology hears which tab is selected.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    setFont(Font().s14().w600().toFont(font()));
}

QSize NodeInfoTabButton::sizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(text()) + 16, kHeight);
}

QSize NodeInfoTabButton::minimumSizeHint() const {
    return QSize(0, kHeight);
}

void NodeInfoTabButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
}

void NodeInfoTabButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    m_keyboardFocus = false;
    update();
}

void NodeInfoTabButton::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    const bool selected = isChecked();
    QPainter painter(this);
    painter.fillRect(rect(), tokens.surface);
    const int border = selected ? kSelectedBorder : kBorder;
    painter.fillRect(QRect(0, height() - border, width(), border), selected ? tokens.accent : tokens.borderLight);
    painter.setFont(font());
    painter.setPen(selected ? tokens.textPrimary : tokens.textSecondary);
    const QRect textArea = rect().adjusted(4, 0, -4, -kSelectedBorder);
    painter.drawText(textArea, Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
    if (m_keyboardFocus) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tokens.accent, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5 - border), 4, 4);
    }
}

NodeInfoTabBarWidget::NodeInfoTabBarWidget(NodeInfoTab selected, QWidget* parent)
    : QWidget(parent), m_selected(selected) {
    setObjectName(QLatin1String(NodeInfoSemanticsIds::kTabBar));
    setAccessibleName(tovrin::tr(QStringLiteral("nodeInfoTabs")));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const NodeInfoTab tab : NodeInfoTabs::kAll) {
        auto* button = new NodeInfoTabButton(tab, this);
        button->setChecked(tab == selected);
        // A checkable button would uncheck itself on a tap; the selection is the screen's to change.
        connect(button, &QAbstractButton::clicked, this, [this, button, tab] {
            button->setChecked(tab == m_selected);
            Q_EMIT tabSelected(tab);
        });
        row->addWidget(button, 1);
        m_buttons.append(button);
    }
}

void NodeInfoTabBarWidget::setSelectedTab(NodeInfoTab tab) {
    m_selected = tab;
    for (NodeInfoTabButton* button : m_buttons) {
        button->setChecked(button->tab() == tab);
    }
}

NodeInfoTabButton* NodeInfoTabBarWidget::button(NodeInfoTab tab) const {
    return m_buttons.value(NodeInfoTabs::indexOf(tab), nullptr);
}

} // namespace tovrin
