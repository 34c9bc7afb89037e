#pragma once

#include "core/domain/entities/node_info_tab.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

namespace tovrin {

// One tab of the node-details tab bar: its label over a bottom border, 2 wide in the accent colour
// while selected, 1 wide in the divider colour otherwise.
class NodeInfoTabButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;
    static constexpr int kSelectedBorder = 2;
    static constexpr int kBorder = 1;

    NodeInfoTabButton(NodeInfoTab tab, QWidget* parent = nullptr);

    NodeInfoTab tab() const { return m_tab; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    NodeInfoTab m_tab;
    bool m_keyboardFocus = false;
};

// The row of the three node-details tabs, equally wide, in the order performance, events, nameplate.
// A tap anywhere in a tab reports it, also when it is already selected; the screen decides.
class NodeInfoTabBarWidget final : public QWidget {
    Q_OBJECT
public:
    explicit NodeInfoTabBarWidget(NodeInfoTab selected, QWidget* parent = nullptr);

    NodeInfoTab selectedTab() const { return m_selected; }
    void setSelectedTab(NodeInfoTab tab);
    NodeInfoTabButton* button(NodeInfoTab tab) const;

Q_SIGNALS:
    void tabSelected(tovrin::NodeInfoTab tab);

private:
    NodeInfoTab m_selected;
    QList<NodeInfoTabButton*> m_buttons;
};

} // namespace tovrin
