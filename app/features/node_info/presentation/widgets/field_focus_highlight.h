#pragma once

#include "core/presentation/state/scheduled_animation.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>

namespace tovrin {

class FieldFocusHighlight;

// Names one row of a list for the search focus: the row's FieldFocusHighlight attaches itself, so the
// list can find the row's widget by the row's id while it exists.
class FieldFocusKey {
public:
    explicit FieldFocusKey(QString rowId) : m_rowId(std::move(rowId)) {}

    const QString& rowId() const { return m_rowId; }
    // The frame now carrying this key, or null while the row is not built.
    FieldFocusHighlight* element() const { return m_element.data(); }

private:
    friend class FieldFocusHighlight;

    QString m_rowId;
    QPointer<FieldFocusHighlight> m_element;
};

// The frame around a row of a focusable list. Marked, it draws a 2-wide border in the accent colour
// over the accent colour at 6 % opacity; unmarked, the same border and ground transparent, so the row
// does not move when the mark shows. Changes between the two fade over 300 ms.
class FieldFocusHighlight final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBorderWidth = 2;
    static constexpr qreal kGroundOpacity = 0.06;
    static constexpr std::chrono::milliseconds kFadeDuration{300};

    // Takes the child and attaches itself to the key (a key carries the latest frame built with it).
    FieldFocusHighlight(std::shared_ptr<FieldFocusKey> key, QWidget* child, qreal cornerRadius,
                        bool highlighted = false, std::shared_ptr<Scheduler> scheduler = nullptr,
                        QWidget* parent = nullptr);
    ~FieldFocusHighlight() override;

    const std::shared_ptr<FieldFocusKey>& focusKey() const { return m_key; }
    QWidget* child() const { return m_child; }
    qreal cornerRadius() const { return m_cornerRadius; }
    bool isHighlighted() const { return m_highlighted; }
    // How much of the mark shows: 0 unmarked … 1 fully marked (between while fading).
    qreal markOpacity() const { return m_mark; }

    void setHighlighted(bool highlighted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<FieldFocusKey> m_key;
    QWidget* m_child;
    qreal m_cornerRadius;
    bool m_highlighted;
    qreal m_mark;
    ScheduledAnimation m_fade;
};

} // namespace tovrin
