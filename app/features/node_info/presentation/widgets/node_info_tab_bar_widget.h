#pragma once

#include "core/domain/entities/node_info_tab.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

namespace tovrin {

// One tab of the node-details tab bar: its label over a bottom border, 2 wide in the accent colour
// while selected, 1 wide in the divider colour otherwise. Assistive technology reads it as a page tab
// (selected or not) whose press action selects it, as a click does.
class NodeInfoTabButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;
    static constexpr int kSelectedBorder = 2;
    static constexpr int kBorder = 1;

    NodeInfoTabButton(NodeInfoTab tab, QWidget* parent = nullptr);

    NodeInfoTab tab() const { return m_tab; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    NodeInfoTab m_tab;
    bool m_selected = false;
    bool m_keyboardFocus = false;
};

// The row of the three node-details tabs, equally wide, in the order performance, events, nameplate:
// a tab list to assistive technology. A tap anywhere in a tab reports it, also when it is already
// selected; the screen decides. With the keyboard, Tab reaches the selected tab and the arrow keys
// (Home and End too) report the neighbouring tab and move the focus to it.
class NodeInfoTabBarWidget final : public QWidget {
    Q_OBJECT
public:
    explicit NodeInfoTabBarWidget(NodeInfoTab selected, QWidget* parent = nullptr);

    NodeInfoTab selectedTab() const { return m_selected; }
    void setSelectedTab(NodeInfoTab tab);
    NodeInfoTabButton* button(NodeInfoTab tab) const;
    QList<NodeInfoTabButton*> buttons() const { return m_buttons; }

Q_SIGNALS:
    void tabSelected(tovrin::NodeInfoTab tab);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NodeInfoTab m_selected;
    QList<NodeInfoTabButton*> m_buttons;
};

} // namespace tovrin
