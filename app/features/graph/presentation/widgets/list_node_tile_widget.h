#pragma once

#include "core/domain/entities/node.h"
#include "core/presentation/widgets/gestures/tap_down_details.h"
#include "core/util/scheduler.h"
#include "features/graph/presentation/widgets/graph_pressable.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;

namespace tovrin {

// What a row does: open the node's details (left part), go one level down (right part), and open the
// node menu at a point (the more button, a secondary click or a long press anywhere on the row).
struct ListNodeTileActions {
    std::function<void()> openNodeInfo;
    std::function<void()> openNode;
    std::function<void(const TapDownDetails&)> showNodeOptions;
};

// The left part of a row: a pale strip of the type's colour with a chevron; a tap opens the details.
class ListNodeLeftSectionWidget final : public GraphPressable {
    Q_OBJECT
public:
    static constexpr int kWidth = 40;

    ListNodeLeftSectionWidget(const Node& node, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NodeType m_type;
};

// The more button of a row: the node menu opens as the pointer goes down on it.
class ListNodeMoreButtonWidget final : public GraphPressable {
    Q_OBJECT
public:
    static constexpr int kSize = 40;

    ListNodeMoreButtonWidget(const Node& node, QWidget* parent = nullptr);
    QSize sizeHint() const override;

    // Called with the press point (a click with the keyboard: the button's middle).
    void setOnOpen(std::function<void(const TapDownDetails&)> onOpen) { m_onOpen = std::move(onOpen); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void open(const TapDownDetails& details);

    QColor m_content;
    std::function<void(const TapDownDetails&)> m_onOpen;
};

// The node's label ("System 2") over its name, each on one line cut with an ellipsis.
class ListNodeInfoWidget final : public QWidget {
    Q_OBJECT
public:
    ListNodeInfoWidget(const Node& node, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    QString name() const { return m_name; }
    QString displayedName() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QString m_name;
    QColor m_content;
};

// The right part of a row, filled with the type's colour: the information column and the more
// button. A tap goes one level down, except on a part, which has nothing below it.
class ListNodeRightSectionWidget final : public GraphPressable {
    Q_OBJECT
public:
    ListNodeRightSectionWidget(const Node& node, QWidget* parent = nullptr);

    ListNodeInfoWidget* info() const { return m_info; }
    ListNodeMoreButtonWidget* moreButton() const { return m_more; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NodeType m_type;
    ListNodeInfoWidget* m_info = nullptr;
    ListNodeMoreButtonWidget* m_more = nullptr;
};

// One node of the list: the left part and the right part side by side, 67 high. A row of the cut
// subtree is drawn at 40 % opacity.
class ListNodeTileWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 67;
    static constexpr std::chrono::milliseconds kLongPressDelay{500};
    static constexpr qreal kCutOpacity = 0.4;

    ListNodeTileWidget(Node node, bool isCut, ListNodeTileActions actions, std::shared_ptr<Scheduler> scheduler,
                       QWidget* parent = nullptr);

    const Node& node() const { return m_node; }
    bool isCut() const { return m_cut; }
    ListNodeLeftSectionWidget* leftSection() const { return m_left; }
    ListNodeRightSectionWidget* rightSection() const { return m_right; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showOptions(const TapDownDetails& details);

    Node m_node;
    bool m_cut;
    ListNodeTileActions m_actions;
    std::shared_ptr<Scheduler> m_scheduler;
    ListNodeLeftSectionWidget* m_left = nullptr;
    ListNodeRightSectionWidget* m_right = nullptr;
    Timer m_longPressTimer;
    bool m_longPressed = false;
};

} // namespace tovrin
