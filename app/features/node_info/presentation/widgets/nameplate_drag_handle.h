#pragma once

#include <QPoint>
#include <QWidget>

#include <functional>

namespace tovrin {

// The dots of a nameplate row's drag column. Inert in a shown row (the row starts a drag on a long
// press); in an open row a press starts the drag at once, and the handle reports where the pointer goes
// and where it is let go.
class NameplateDragHandle final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 16;

    struct Callbacks {
        std::function<void(QPoint globalPosition)> onStart;
        std::function<void(QPoint globalPosition)> onMove;
        std::function<void(QPoint globalPosition)> onEnd;
    };

    // Without callbacks the handle takes no presses (they reach the row).
    explicit NameplateDragHandle(Callbacks callbacks = {}, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Callbacks m_callbacks;
    bool m_dragging = false;
};

} // namespace tovrin
