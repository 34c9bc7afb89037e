#pragma once

#include "core/presentation/state/scheduled_animation.h"

#include <QEasingCurve>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>

class QWheelEvent;

namespace tovrin {

// The node-details pages side by side, one filling the view at a time. The position is counted in
// pages (1.5: halfway from the second to the third). It moves by animateToPage and by horizontal
// swipes of a touchpad, which settle on the nearest page. Whenever the position, taken to the nearest
// whole page, reaches another page, pageChanged reports it — also while an animation passes a page
// on its way.
class NodeInfoPageView final : public QWidget {
    Q_OBJECT
public:
    // A swipe with no wheel event for this long has ended.
    static constexpr std::chrono::milliseconds kSwipeIdle{120};
    static constexpr std::chrono::milliseconds kSettleDuration{300};

    explicit NodeInfoPageView(int initialPage = 0, std::shared_ptr<Scheduler> scheduler = nullptr,
                              QWidget* parent = nullptr);

    // Takes the page; pages are shown in the order added.
    void addPage(QWidget* page);
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    QWidget* page(int index) const { return m_pages.value(index); }

    qreal position() const { return m_position; }
    // The position taken to the nearest whole page.
    int currentPage() const;
    bool isAnimating() const { return m_animation.isRunning(); }

    void animateToPage(int index, std::chrono::milliseconds duration, const QEasingCurve& curve);
    void jumpToPage(int index);

Q_SIGNALS:
    void pageChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void setPosition(qreal position);
    void layoutPages();
    void settle();
    qreal clampPosition(qreal position) const;

    QList<QPointer<QWidget>> m_pages;
    qreal m_position;
    int m_lastReportedPage;
    ScheduledAnimation m_animation;
    Timer m_swipeIdle;
};

} // namespace tovrin
