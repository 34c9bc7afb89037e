/*
 * Holds one fractional position and derives everything else from it: where each page lies, which
 * pages are shown and which page is reported. Animations, jumps and wheel events all go through
 * setPosition(), which clamps, lays out and emits pageChanged only when the rounded page differs
 * from the last one reported.
 */
#include "features/node_info/presentation/widgets/node_info_page_view.h"

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tovrin {

// No page exists yet, so only the lower bound can be applied to initialPage. addPage leaves the
// position alone, so the start page survives while the pages are added one by one.
NodeInfoPageView::NodeInfoPageView(int initialPage, std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent), m_position(std::max(0, initialPage)), m_lastReportedPage(std::max(0, initialPage)),
      m_animation(std::move(scheduler)) {
    setObjectName(QStringLiteral("nodeInfoPageView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void NodeInfoPageView::addPage(QWidget* page) {
    if (page == nullptr) {
        return;
    }
    page->setParent(this);
    m_pages.append(page);
    layoutPages();
}

int NodeInfoPageView::currentPage() const {
    return static_cast<int>(std::lround(m_position));
}

qreal NodeInfoPageView::clampPosition(qreal position) const {
    const qreal last = std::max(0, pageCount() - 1);
    return std::clamp<qreal>(position, 0, last);
}

void NodeInfoPageView::animateToPage(int index, std::chrono::milliseconds duration, const QEasingCurve& curve) {
    m_swipeIdle.cancel();
    const qreal from = m_position;
    const qreal to = clampPosition(index);
    // From 0 to 2, the position passes 0.5 at t = 0.25 and reports page 1, then 1.5 at t = 0.75
    // and reports page 2.
    m_animation.start(duration, curve, [this, from, to](qreal t) { setPosition(from + (to - from) * t); });
}

void NodeInfoPageView::jumpToPage(int index) {
    // A running animation would otherwise move the position away again at its next step.
    m_animation.stop();
    m_swipeIdle.cancel();
    setPosition(clampPosition(index));
}

void NodeInfoPageView::setPosition(qreal position) {
    m_position = clampPosition(position);
    layoutPages();
    const int page = currentPage();
    if (page != m_lastReportedPage) {
        m_lastReportedPage = page;
        Q_EMIT pageChanged(page);
    }
}

void NodeInfoPageView::layoutPages() {
    const int w = width();
    for (int i = 0; i < m_pages.size(); ++i) {
        QWidget* page = m_pages[i];
        if (page == nullptr) {
            continue;
        }
        // At position 1.25 and width 400, page 1 lies at -100 and page 2 at 300, both shown; page
        // 0 lies at -500 and is hidden.
        const qreal offset = (i - m_position) * w;
        page->setGeometry(static_cast<int>(std::lround(offset)), 0, w, height());
        // Pages out of sight are hidden, so they neither paint nor take the keyboard focus.
        const bool inView = std::abs(i - m_position) < 1.0;
        // isHidden() is the page's own flag, so this also works while the view itself is not on
        // screen yet.
        if (page->isHidden() == inView) {
            page->setVisible(inView);
        }
    }
}

void NodeInfoPageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPages();
}

void NodeInfoPageView::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    const int dx = !pixels.isNull() ? pixels.x() : angle.x() / 8;
    const int dy = !pixels.isNull() ? pixels.y() : angle.y() / 8;
    // Mostly vertical scrolling is left to others, but a ScrollEnd passes even without movement,
    // because it has to settle the swipe.
    if ((dx == 0 || std::abs(dx) < std::abs(dy)) && event->phase() != Qt::ScrollEnd) {
        event->ignore();
        return;
    }
    event->accept();
    if (width() > 0 && dx != 0) {
        m_animation.stop();
        setPosition(m_position - static_cast<qreal>(dx) / width());
    }
    if (event->phase() == Qt::ScrollEnd) {
        settle();
        return;
    }
    // Without a ScrollEnd, the swipe counts as over after this idle time.
    m_swipeIdle = m_animation.scheduler()->singleShot(kSwipeIdle, [this] { settle(); });
}

void NodeInfoPageView::settle() {
    m_swipeIdle.cancel();
    const int target = currentPage();
    // Already on a whole page: snap off the rounding error without starting an animation.
    if (std::abs(m_position - target) < 1e-6) {
        setPosition(target);
        return;
    }
    animateToPage(target, kSettleDuration, ScheduledAnimation::easeInOut());
}

} // namespace tovrin
