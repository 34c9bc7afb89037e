#pragma once

#include "core/util/completer.h"
#include "core/util/scheduler.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace tovrin {

class ProgressAnimation;

// A modal sheet over a window: a dimmed barrier covering the window and, anchored to its bottom
// centre, a panel at most 480 wide and never taller than the window, holding the content. It slides
// up when opened and down when dismissed, through the barrier, Escape, a downward drag of the panel
// or dismiss(). The sheet deletes itself once its closing animation has run.
class BottomSheet final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kOpenDuration{350};
    static constexpr std::chrono::milliseconds kCloseDuration{280};

    // Opens over the window of `window` (the sheet becomes its child) and takes ownership of content.
    // The scheduler times the end of the closing animation, after which the sheet is gone.
    BottomSheet(QWidget* window, QWidget* content, std::shared_ptr<Scheduler> scheduler);
    ~BottomSheet() override;

    // The sheet holding a widget, or null.
    static BottomSheet* of(const QWidget* widget);
    // The sheet on top of a widget's window that is not closing, or null.
    static BottomSheet* topmostIn(const QWidget* widget);

    QWidget* content() const { return m_content; }
    QWidget* panel() const { return m_panel; }
    bool isClosing() const { return m_closing; }
    bool isFinished() const { return m_closed.isCompleted(); }
    // 0 while hidden below the window, 1 when fully up.
    qreal progress() const;
    ProgressAnimation* animation() const { return m_animation; }
    // Jumps a running slide to its end (grabs and tests).
    void finishAnimation();

    // Completes once the sheet has closed (also when it is destroyed with its window).
    QCoro::Task<void> closed() const { return m_closed.future(); }

public Q_SLOTS:
    // Slides the sheet away; a second call while closing changes nothing.
    void dismiss();

Q_SIGNALS:
    // The closing animation has ended; the sheet is about to be deleted.
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void animateTo(qreal target, std::chrono::milliseconds duration, bool closing);
    void relayout();
    void finish();
    void focusFirstField();

    std::shared_ptr<Scheduler> m_scheduler;
    QWidget* m_panel = nullptr;
    QWidget* m_content = nullptr;
    ProgressAnimation* m_animation = nullptr;
    QPointer<QWidget> m_previousFocus;
    Completer<void> m_closed;
    Timer m_closeTimer;
    bool m_closing = false;
    bool m_barrierPressed = false;
    bool m_dragging = false;
    qreal m_dragStartY = 0;
    qreal m_dragStartProgress = 1;
};

} // namespace tovrin
