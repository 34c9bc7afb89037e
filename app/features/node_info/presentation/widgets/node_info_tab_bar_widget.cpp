/*
 * Draws the row of tabs and turns clicks and keys into tabSelected, without changing its own
 * selection. The owner answers through setSelectedTab, which hands the flag to each button; a
 * button whose flag changes moves its tab stop, tells assistive technology and repaints. The bar
 * watches its buttons' key presses through an event filter, because moving between tabs needs the
 * whole list, while a button knows only itself.
 */
#include "features/node_info/presentation/widgets/node_info_tab_bar_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/node_info_tabs.h"
#include "features/node_info/presentation/widgets/node_info_semantics_ids.h"
#include "features/node_info/presentation/widgets/node_info_tab_accessible.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

namespace tovrin {

NodeInfoTabButton::NodeInfoTabButton(NodeInfoTab tab, QWidget* parent) : QAbstractButton(parent), m_tab(tab) {
    installNodeInfoTabAccessibility();
    setObjectName(NodeInfoSemanticsIds::tab(tab));
    const QString label = tovrin::tr(NodeInfoTabs::labelKey(tab));
    setText(label);
    setAccessibleName(label);
    // Tab stops at the selected tab only; the arrow keys move between the tabs.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    setFont(Font().s14().w600().toFont(font()));
}

void NodeInfoTabButton::setSelected(bool selected) {
    // setSelectedTab calls this on every button, so the early return keeps unchanged tabs from
    // announcing a change.
    if (m_selected == selected) {
        return;
    }
    m_selected = selected;
    setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
    QAccessible::State changed;
    // The event names the flags that changed, not their new values, so this is true on deselection
    // as well. The new value is read back through isSelected(), which is why m_selected is set
    // first.
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    update();
}

QSize NodeInfoTabButton::sizeHint() const {
    // The 16 exceeds the 8 that paintEvent takes off the sides, so at this width the label fits
    // without being cut.
    return QSize(fontMetrics().horizontalAdvance(text()) + 16, kHeight);
}

QSize NodeInfoTabButton::minimumSizeHint() const {
    // With no minimum width the row can shrink below its labels, which paintEvent then elides.
    return QSize(0, kHeight);
}

void NodeInfoTabButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // A mouse click gives another reason and so draws no focus ring. The bar passes TabFocusReason
    // for arrow keys to get the ring.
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
    const bool selected = m_selected;
    QPainter painter(this);
    painter.fillRect(rect(), tokens.surface);
    const int border = selected ? kSelectedBorder : kBorder;
    painter.fillRect(QRect(0, height() - border, width(), border), selected ? tokens.accent : tokens.borderLight);
    painter.setFont(font());
    painter.setPen(selected ? tokens.textPrimary : tokens.textSecondary);
    // The thicker border is taken off in both states, so the label does not shift when the
    // selection changes.
    const QRect textArea = rect().adjusted(4, 0, -4, -kSelectedBorder);
    painter.drawText(textArea, Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
    if (m_keyboardFocus) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tokens.accent, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // The half pixels centre the 1-wide pen on whole pixels, and the border height keeps the
        // ring above the bottom line.
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5 - border), 4, 4);
    }
}

NodeInfoTabBarWidget::NodeInfoTabBarWidget(NodeInfoTab selected, QWidget* parent)
    : QWidget(parent), m_selected(selected) {
    installNodeInfoTabAccessibility();
    setObjectName(QLatin1String(NodeInfoSemanticsIds::kTabBar));
    setAccessibleName(tovrin::tr(QStringLiteral("nodeInfoTabs")));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const NodeInfoTab tab : NodeInfoTabs::kAll) {
        auto* button = new NodeInfoTabButton(tab, this);
        button->setSelected(tab == selected);
        button->installEventFilter(this);
        // The selection is the screen's to change: a tap only reports the tab.
        connect(button, &QAbstractButton::clicked, this, [this, tab] { Q_EMIT tabSelected(tab); });
        row->addWidget(button, 1);
        // The list follows the order of kAll; button() depends on that, as it looks tabs up by
        // index.
        m_buttons.append(button);
    }
}

void NodeInfoTabBarWidget::setSelectedTab(NodeInfoTab tab) {
    m_selected = tab;
    for (NodeInfoTabButton* button : m_buttons) {
        button->setSelected(button->tab() == tab);
    }
}

bool NodeInfoTabBarWidget::eventFilter(QObject* watched, QEvent* event) {
    auto* button = qobject_cast<NodeInfoTabButton*>(watched);
    if (button == nullptr || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // Combinations with Ctrl, Alt or Meta are left for shortcuts. Shift and the keypad flag do not
    // stop navigation.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return QWidget::eventFilter(watched, event);
    }
    const int count = static_cast<int>(m_buttons.size());
    const int at = static_cast<int>(m_buttons.indexOf(button));
    int next = -1;
    switch (key->key()) {
    case Qt::Key_Left:
        // Adding count keeps the left operand from going negative: with three tabs, Left on the
        // first gives (0 + 3 - 1) % 3 = 2, the last.
        next = (at + count - 1) % count;
        break;
    case Qt::Key_Right:
        next = (at + 1) % count;
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = count - 1;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // click() emits clicked, which the constructor's connection turns into tabSelected.
        button->click();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
    NodeInfoTabButton* target = m_buttons.at(next);
    Q_EMIT tabSelected(target->tab());
    // Selected or not (a closed screen changes nothing), the focus follows the arrow.
    target->setFocus(Qt::TabFocusReason);
    return true;
}

NodeInfoTabButton* NodeInfoTabBarWidget::button(NodeInfoTab tab) const {
    // value() yields null for an index outside the list instead of asserting as at() does.
    return m_buttons.value(NodeInfoTabs::indexOf(tab), nullptr);
}

} // namespace tovrin
