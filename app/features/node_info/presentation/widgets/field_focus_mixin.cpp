#include "features/node_info/presentation/widgets/field_focus_mixin.h"

#include <QAbstractScrollArea>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// The nearest scrolling view whose visible area holds the widget.
QAbstractScrollArea* fieldFocusScrollAreaOf(QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(w);
        if (area != nullptr && area->viewport()->isAncestorOf(widget)) {
            return area;
        }
    }
    return nullptr;
}

} // namespace

FieldFocusMixin::FieldFocusMixin(QWidget* host, std::shared_ptr<Scheduler> scheduler)
    : m_host(host), m_scroll(std::move(scheduler)) {}

FieldFocusMixin::~FieldFocusMixin() {
    dispose();
}

std::shared_ptr<FieldFocusKey> FieldFocusMixin::focusKeyFor(const QString& rowId) {
    auto it = m_keys.find(rowId);
    if (it == m_keys.end()) {
        it = m_keys.insert(rowId, std::make_shared<FieldFocusKey>(rowId));
    }
    return it.value();
}

bool FieldFocusMixin::isFieldHighlighted(const QString& rowId) const {
    return m_highlightedId == rowId;
}

void FieldFocusMixin::focusField(const std::optional<QString>& rowId) {
    if (!rowId.has_value() || m_focusRequested) {
        return;
    }
    m_focusRequested = true;
    attemptScroll(*rowId, kRetries);
}

void FieldFocusMixin::highlightFieldNow(const QString& rowId) {
    if (m_focusRequested || !isMounted()) {
        return;
    }
    m_focusRequested = true;
    setHighlightedId(rowId);
    startHighlightTimer();
}

void FieldFocusMixin::dispose() {
    m_disposed = true;
    m_highlightTimer.cancel();
    m_retryTimer.cancel();
    m_scroll.stop();
}

void FieldFocusMixin::attemptScroll(const QString& rowId, int attemptsLeft) {
    if (!isMounted()) {
        return;
    }
    ++m_lookCount;
    const auto key = m_keys.constFind(rowId);
    QWidget* row = key != m_keys.cend() ? key.value()->element() : nullptr;
    QAbstractScrollArea* area = row != nullptr ? fieldFocusScrollAreaOf(row) : nullptr;
    if (area != nullptr) {
        scrollIntoView(row, area);
        setHighlightedId(rowId);
        startHighlightTimer();
        return;
    }
    if (attemptsLeft > 0) {
        m_retryTimer = m_scroll.scheduler()->singleShot(
            kRetryDelay, [this, rowId, attemptsLeft] { attemptScroll(rowId, attemptsLeft - 1); });
    }
}

void FieldFocusMixin::scrollIntoView(QWidget* row, QAbstractScrollArea* area) {
    // Rows added since the last layout pass get their places first.
    if (auto* scrollArea = qobject_cast<QScrollArea*>(area); scrollArea != nullptr && scrollArea->widget() != nullptr) {
        if (QLayout* layout = scrollArea->widget()->layout()) {
            layout->activate();
        }
    }
    QScrollBar* bar = area->verticalScrollBar();
    const int viewportHeight = area->viewport()->height();
    const int rowTop = row->mapTo(area->viewport(), QPoint(0, 0)).y();
    // Where the row's top edge is in the content, then the offset that puts it at the alignment.
    const qreal leading = static_cast<qreal>(bar->value() + rowTop);
    const qreal wanted = leading - static_cast<qreal>(viewportHeight - row->height()) * kScrollAlignment;
    const int target = std::clamp(static_cast<int>(std::lround(wanted)), bar->minimum(), bar->maximum());
    const int from = bar->value();
    if (target == from) {
        m_scroll.stop();
        return;
    }
    QPointer<QScrollBar> guard(bar);
    m_scroll.start(kScrollDuration, ScheduledAnimation::easeInOut(), [guard, from, target](qreal t) {
        if (guard != nullptr) {
            guard->setValue(static_cast<int>(std::lround(from + (target - from) * t)));
        }
    });
}

void FieldFocusMixin::setHighlightedId(std::optional<QString> rowId) {
    if (rowId == m_highlightedId) {
        return;
    }
    m_highlightedId = std::move(rowId);
    for (auto it = m_keys.cbegin(); it != m_keys.cend(); ++it) {
        if (FieldFocusHighlight* frame = it.value()->element()) {
            frame->setHighlighted(isFieldHighlighted(it.key()));
        }
    }
    fieldHighlightChanged();
}

void FieldFocusMixin::startHighlightTimer() {
    m_highlightTimer.cancel();
    m_highlightTimer = m_scroll.scheduler()->singleShot(kHighlightDuration, [this] {
        if (isMounted()) {
            setHighlightedId(std::nullopt);
        }
    });
}

} // namespace tovrin
