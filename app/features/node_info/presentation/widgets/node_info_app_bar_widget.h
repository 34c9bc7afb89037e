#pragma once

#include "core/domain/entities/node.h"

#include <QWidget>

namespace tovrin {

class NodeInfoElidedText;
class SvgIconButton;

// The node-details screen's bar: a close button at the leading end and, centred, the node's name (at
// most two lines) over its type and number in a smaller grey line. No trailing actions.
class NodeInfoAppBarWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 68;
    static constexpr int kCloseIconSize = 24;

    explicit NodeInfoAppBarWidget(const Node& node, QWidget* parent = nullptr);

    SvgIconButton* closeButton() const { return m_closeButton; }
    NodeInfoElidedText* titleText() const { return m_title; }
    NodeInfoElidedText* subtitleText() const { return m_subtitle; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // The close button was pressed. When nothing listens, the router the bar sits under closes the top
    // page without a result.
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void close();
    void relayout();

    SvgIconButton* m_closeButton = nullptr;
    QWidget* m_centre = nullptr;
    NodeInfoElidedText* m_title = nullptr;
    NodeInfoElidedText* m_subtitle = nullptr;
};

} // namespace tovrin
