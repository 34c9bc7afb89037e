/*
 * Carries out a one-time focus request: find the widget behind a row id, scroll its scroll area,
 * mark the row, then take the mark off after 1.8 s. focusField() works through attemptScroll(),
 * which rearms itself while the row has no widget or no enclosing scroll area, and
 * highlightFieldNow() goes straight to the mark. Both share m_focusRequested, so the first
 * accepted request shuts out later ones. The timer callbacks capture this, which is why the
 * destructor runs dispose().
 */
#include "features/node_info/presentation/widgets/field_focus_mixin.h"

#include "features/node_info/presentation/widgets/scroll_into_view.h"

#include <QAbstractScrollArea>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tovrin {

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
    // Set before the first look, so a row that never turns up still uses up the request.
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
    QAbstractScrollArea* area = row != nullptr ? enclosingScrollAreaOf(row) : nullptr;
    if (area != nullptr) {
        scrollIntoView(row, area);
        setHighlightedId(rowId);
        startHighlightTimer();
        return;
    }
    // With 12 retries the looks come at about 0, 90, 180 ms and so on up to 1080 ms; after the
    // last one the request ends without a mark.
    if (attemptsLeft > 0) {
        m_retryTimer = m_scroll.scheduler()->singleShot(
            kRetryDelay, [this, rowId, attemptsLeft] { attemptScroll(rowId, attemptsLeft - 1); });
    }
}

void FieldFocusMixin::scrollIntoView(QWidget* row, QAbstractScrollArea* area) {
    animateScrollIntoView(row, area, m_scroll, kScrollDuration, kScrollAlignment);
}

void FieldFocusMixin::setHighlightedId(std::optional<QString> rowId) {
    if (rowId == m_highlightedId) {
        return;
    }
    // Stored before the loop because isFieldHighlighted() compares against it. When none is stored
    // no row id matches, so the same loop clears the old mark.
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
