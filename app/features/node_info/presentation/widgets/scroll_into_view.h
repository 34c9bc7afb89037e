#pragma once

#include <QtGlobal>

#include <chrono>

class QAbstractScrollArea;
class QWidget;

namespace tovrin {

class ScheduledAnimation;

// The nearest scrolling view whose visible area holds the widget, or null.
QAbstractScrollArea* enclosingScrollAreaOf(QWidget* widget);

// Scrolls the area so that the target sits at the alignment of the visible area (0 puts its top at the
// top, 1 its bottom at the bottom), over the duration with the standard ease-in-out, run by the given
// animation (a run still going is replaced). Nothing moves when it is there already.
void animateScrollIntoView(QWidget* target, QAbstractScrollArea* area, ScheduledAnimation& animation,
                           std::chrono::milliseconds duration, qreal alignment);

} // namespace tovrin
