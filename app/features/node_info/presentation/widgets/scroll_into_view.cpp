/*
 * Finds the scroll area around a widget and moves its vertical bar until the widget sits at the
 * wanted place. The end position is computed once, before the animation starts, so content that
 * changes size during the run does not alter it.
 */
#include "features/node_info/presentation/widgets/scroll_into_view.h"

#include "core/presentation/state/scheduled_animation.h"

#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tovrin {

QAbstractScrollArea* enclosingScrollAreaOf(QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(w);
        // The viewport test skips an area that holds the widget outside its scrolled content, such
        // as in a corner, and the search goes on outwards.
        if (area != nullptr && area->viewport()->isAncestorOf(widget)) {
            return area;
        }
    }
    return nullptr;
}

void animateScrollIntoView(QWidget* target, QAbstractScrollArea* area, ScheduledAnimation& animation,
                           std::chrono::milliseconds duration, qreal alignment) {
    // Widgets added since the last layout pass get their places first.
    if (auto* scrollArea = qobject_cast<QScrollArea*>(area); scrollArea != nullptr && scrollArea->widget() != nullptr) {
        if (QLayout* layout = scrollArea->widget()->layout()) {
            layout->activate();
        }
    }
    QScrollBar* bar = area->verticalScrollBar();
    const int viewportHeight = area->viewport()->height();
    // Relative to the visible area, so it is negative when the target starts above it.
    const int targetTop = target->mapTo(area->viewport(), QPoint(0, 0)).y();
    // Where the target's top edge is in the content, then the offset that puts it at the alignment.
    const qreal leading = static_cast<qreal>(bar->value() + targetTop);
    // With the bar at 200 and the target 500 below the viewport's top, leading is 700. A viewport
    // of 400, a target of 100 and alignment 0.5 give 700 - 150 = 550.
    const qreal wanted = leading - static_cast<qreal>(viewportHeight - target->height()) * alignment;
    // Near either end of the content the alignment cannot be reached: 550 becomes 520 if that is
    // the bar's maximum.
    const int to = std::clamp(static_cast<int>(std::lround(wanted)), bar->minimum(), bar->maximum());
    const int from = bar->value();
    if (to == from) {
        // An earlier run could still be heading elsewhere and would carry the target away from its
        // place.
        animation.stop();
        return;
    }
    // The area can be destroyed while the animation runs; the guard then turns null and the
    // remaining steps do nothing.
    QPointer<QScrollBar> guard(bar);
    animation.start(duration, ScheduledAnimation::easeInOut(), [guard, from, to](qreal t) {
        if (guard != nullptr) {
            guard->setValue(static_cast<int>(std::lround(from + (to - from) * t)));
        }
    });
}

} // namespace tovrin
