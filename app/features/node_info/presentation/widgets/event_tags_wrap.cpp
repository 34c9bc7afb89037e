/*
 * Measures and arranges its children with one shared row-breaking pass, so the reported height
 * always matches the real layout. Adding a child or resizing applies the pass; size queries only
 * compute it.
 */
#include "features/node_info/presentation/widgets/event_tags_wrap.h"

#include <QResizeEvent>

#include <algorithm>

namespace tovrin {

EventTagsWrap::EventTagsWrap(int spacing, QWidget* parent) : QWidget(parent), m_spacing(spacing) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void EventTagsWrap::add(QWidget* child) {
    // Listed by plain pointer: a child must not be deleted before takeAll().
    child->setParent(this);
    child->show();
    m_children.append(child);
    place(width(), true);
    updateGeometry();
}

void EventTagsWrap::takeAll() {
    m_children.clear();
    updateGeometry();
}

QSize EventTagsWrap::sizeHint() const {
    int total = 0;
    for (QWidget* child : m_children) {
        total += child->sizeHint().width() + m_spacing;
    }
    return QSize(total, heightForWidth(std::max(1, width())));
}

QSize EventTagsWrap::minimumSizeHint() const {
    return QSize(0, heightForWidth(std::max(1, width())));
}

void EventTagsWrap::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place(width(), true);
    // Keeps a parent layout from squeezing out wrapped rows.
    setMinimumHeight(heightForWidth(width()));
}

int EventTagsWrap::place(int width, bool apply) const {
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (QWidget* child : m_children) {
        // A child's fixed size wins over its hint.
        const QSize size = child->sizeHint().expandedTo(child->minimumSize()).boundedTo(child->maximumSize());
        // With spacing 8 and width 100, widths 40 and 50 share a row (48 + 50 = 98) and a 30
        // wraps. The x > 0 test lets an overwide child stay first in its row, cut to the width.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight + m_spacing;
            rowHeight = 0;
        }
        if (apply) {
            child->setGeometry(QRect(QPoint(x, y), QSize(std::min(size.width(), std::max(1, width)), size.height())));
        }
        x += size.width() + m_spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    return y + rowHeight;
}

} // namespace tovrin
