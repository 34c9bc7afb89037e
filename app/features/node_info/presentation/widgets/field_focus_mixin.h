#pragma once

#include "core/presentation/state/scheduled_animation.h"
#include "features/node_info/presentation/widgets/field_focus_highlight.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QAbstractScrollArea;

namespace tovrin {

// Brings the row a search hit names into view and marks it briefly, for a list whose rows each sit in
// a FieldFocusHighlight keyed by focusKeyFor(row id). A list widget inherits it next to QWidget and
// passes itself as the host.
//
// The focus is applied once per list widget: a list rebuilt as a new widget asks again. The list may
// still be loading when it asks, so the row is looked for up to 13 times, 90 ms apart.
class FieldFocusMixin {
public:
    static constexpr int kRetries = 12;
    static constexpr std::chrono::milliseconds kRetryDelay{90};
    static constexpr std::chrono::milliseconds kScrollDuration{400};
    // 0 puts the row at the top of the visible area, 1 at its bottom.
    static constexpr qreal kScrollAlignment = 0.1;
    static constexpr std::chrono::milliseconds kHighlightDuration{1800};

    FieldFocusMixin(const FieldFocusMixin&) = delete;
    FieldFocusMixin& operator=(const FieldFocusMixin&) = delete;

    // The key of the row, made on first request and kept.
    std::shared_ptr<FieldFocusKey> focusKeyFor(const QString& rowId);
    bool isFieldHighlighted(const QString& rowId) const;
    // Scrolls the row into view and marks it. Does nothing for none, or once the focus was asked for.
    void focusField(const std::optional<QString>& rowId);
    // Marks the row without scrolling (the list scrolls itself). Does nothing once the focus was asked
    // for, or after dispose().
    void highlightFieldNow(const QString& rowId);
    // Stops the mark's timer and any pending look; the list calls it when it goes.
    void dispose();

    std::optional<QString> highlightedFieldId() const { return m_highlightedId; }
    bool isFocusRequested() const { return m_focusRequested; }
    // How often the row was looked for so far.
    int focusLookCount() const { return m_lookCount; }
    bool isFocusScrolling() const { return m_scroll.isRunning(); }
    const std::shared_ptr<Scheduler>& focusScheduler() const { return m_scroll.scheduler(); }

protected:
    // Null scheduler: the registered one.
    explicit FieldFocusMixin(QWidget* host, std::shared_ptr<Scheduler> scheduler = nullptr);
    virtual ~FieldFocusMixin();

    // After the marked row changed; the frames of the keyed rows are already updated.
    virtual void fieldHighlightChanged() {}

private:
    bool isMounted() const { return !m_disposed && m_host != nullptr; }
    void attemptScroll(const QString& rowId, int attemptsLeft);
    void scrollIntoView(QWidget* row, QAbstractScrollArea* area);
    void setHighlightedId(std::optional<QString> rowId);
    void startHighlightTimer();

    QPointer<QWidget> m_host;
    QHash<QString, std::shared_ptr<FieldFocusKey>> m_keys;
    std::optional<QString> m_highlightedId;
    Timer m_highlightTimer;
    Timer m_retryTimer;
    ScheduledAnimation m_scroll;
    bool m_focusRequested = false;
    bool m_disposed = false;
    int m_lookCount = 0;
};

} // namespace tovrin
