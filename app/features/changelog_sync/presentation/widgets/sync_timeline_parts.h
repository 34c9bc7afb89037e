#pragma once

#include "features/changelog_sync/presentation/state/sync_timeline.h"

#include <QColor>
#include <QList>
#include <QPair>
#include <QWidget>

#include <optional>

class QPainter;

namespace tovrin {

class CircularProgressIndicator;

// Draws a dashed vertical line down the centre of an area: dashes of 5 every 9 units, the last one cut
// where the area ends. Only a change of colour calls for painting again.
class DashedLinePainter {
public:
    static constexpr qreal kDashLength = 5;
    static constexpr qreal kDashPeriod = 9;

    explicit DashedLinePainter(QColor color = QColor()) : m_color(color) {}

    const QColor& color() const { return m_color; }
    void paint(QPainter& painter, const QRectF& area, qreal strokeWidth) const;
    bool shouldRepaint(const DashedLinePainter& previous) const { return previous.m_color != m_color; }

    // The dashes along a segment of `length`, as (start, end) offsets from its top.
    static QList<QPair<qreal, qreal>> dashes(qreal length);

private:
    QColor m_color;
};

// A segment of the timeline between two dots: a bar 2 wide, solid or dashed.
class TimelineLine final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStrokeWidth = 2;

    // Without a fixed height the segment takes whatever height the column leaves it.
    TimelineLine(QColor color, bool dashed, std::optional<int> fixedHeight, QWidget* parent = nullptr);

    QColor color() const { return m_painter.color(); }
    bool isDashed() const { return m_dashed; }
    // Paints again only when the look changes.
    void setStyle(QColor color, bool dashed);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DashedLinePainter m_painter;
    bool m_dashed;
};

// The 18 × 18 mark of a step on the timeline, one kind per status.
class TimelineDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 18;

    virtual SyncStepStatus status() const = 0;
    QSize sizeHint() const override { return QSize(kSize, kSize); }

    // The dot of a status.
    static TimelineDot* forStatus(SyncStepStatus status, QWidget* parent = nullptr);

protected:
    explicit TimelineDot(QWidget* parent);
};

// A green check in a circle.
class CompletedDot final : public TimelineDot {
    Q_OBJECT
public:
    static constexpr const char* kIcon = "assets/icons/check-circle.svg";

    explicit CompletedDot(QWidget* parent = nullptr);
    SyncStepStatus status() const override { return SyncStepStatus::completed; }
    // The green of a finished step.
    QColor color() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small turning ring.
class ActiveDot final : public TimelineDot {
    Q_OBJECT
public:
    explicit ActiveDot(QWidget* parent = nullptr);
    SyncStepStatus status() const override { return SyncStepStatus::active; }
    CircularProgressIndicator* ring() const { return m_ring; }

private:
    CircularProgressIndicator* m_ring;
};

// A red disc with a white cross.
class ErrorDot final : public TimelineDot {
    Q_OBJECT
public:
    static constexpr const char* kIcon = "assets/icons/x.svg";

    explicit ErrorDot(QWidget* parent = nullptr);
    SyncStepStatus status() const override { return SyncStepStatus::error; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An empty circle with a light grey border.
class PendingDot final : public TimelineDot {
    Q_OBJECT
public:
    explicit PendingDot(QWidget* parent = nullptr);
    SyncStepStatus status() const override { return SyncStepStatus::pending; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tovrin
