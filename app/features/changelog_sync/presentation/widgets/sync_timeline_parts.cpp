/*
 * Paints the pieces the sync timeline is made of: solid or dashed line segments, and one kind of
 * dot per step status. Lines and dots let mouse events through. A line holds its colour and
 * dashing until setStyle changes them, while the painted dots look their colours up on each paint.
 * The active dot paints nothing itself and leaves that to its child ring.
 */
#include "features/changelog_sync/presentation/widgets/sync_timeline_parts.h"

#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "features/changelog_sync/presentation/widgets/sync_details_ids.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin {

void DashedLinePainter::paint(QPainter& painter, const QRectF& area, qreal strokeWidth) const {
    const qreal left = area.center().x() - strokeWidth / 2;
    for (const auto& [start, end] : dashes(area.height())) {
        painter.fillRect(QRectF(left, area.top() + start, strokeWidth, end - start), m_color);
    }
}

// The last dash is cut at the end: a length of 12 gives (0, 5) and (9, 12). A length of zero gives
// no dashes.
QList<QPair<qreal, qreal>> DashedLinePainter::dashes(qreal length) {
    QList<QPair<qreal, qreal>> out;
    for (qreal start = 0; start < length; start += kDashPeriod) {
        out.append({start, std::min(start + kDashLength, length)});
    }
    return out;
}

TimelineLine::TimelineLine(QColor color, bool dashed, std::optional<int> fixedHeight, QWidget* parent)
    : QWidget(parent), m_painter(color), m_dashed(dashed) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedWidth(kStrokeWidth);
    if (fixedHeight) {
        setFixedHeight(*fixedHeight);
    } else {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setMinimumHeight(0);
    }
}

void TimelineLine::setStyle(QColor color, bool dashed) {
    const DashedLinePainter next(color);
    // Compared before m_painter is overwritten, as the old colour is needed for it.
    const bool repaint = next.shouldRepaint(m_painter) || dashed != m_dashed;
    m_painter = next;
    m_dashed = dashed;
    if (repaint) {
        update();
    }
}

QSize TimelineLine::sizeHint() const {
    // The height matters only to a segment without a fixed height, as a preferred size the column
    // can stretch.
    return QSize(kStrokeWidth, 12);
}

void TimelineLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_dashed) {
        m_painter.paint(painter, QRectF(rect()), kStrokeWidth);
    } else {
        painter.fillRect(rect(), m_painter.color());
    }
}

TimelineDot::TimelineDot(QWidget* parent) : QWidget(parent) {
    setObjectName(QLatin1String(SyncDetailsIds::kDot));
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Pending leaves the switch by its break and gets its dot after it. The parent owns the new dot;
// without a parent the caller does.
TimelineDot* TimelineDot::forStatus(SyncStepStatus status, QWidget* parent) {
    switch (status) {
    case SyncStepStatus::completed:
        return new CompletedDot(parent);
    case SyncStepStatus::active:
        return new ActiveDot(parent);
    case SyncStepStatus::error:
        return new ErrorDot(parent);
    case SyncStepStatus::pending:
        break;
    }
    return new PendingDot(parent);
}

CompletedDot::CompletedDot(QWidget* parent) : TimelineDot(parent) {}

QColor CompletedDot::color() const {
    // The palette's one green.
    return widgetColorTokens(this).nodeItem;
}

void CompletedDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    SvgIconRenderer::paint(painter, QLatin1String(kIcon), QRectF(rect()), color());
}

ActiveDot::ActiveDot(QWidget* parent)
    : TimelineDot(parent),
      m_ring(new CircularProgressIndicator(kSize, 2, widgetColorTokens(parent).textPrimary, 1, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_ring);
}

ErrorDot::ErrorDot(QWidget* parent) : TimelineDot(parent) {}

void ErrorDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const AppColorTokens& tokens = widgetColorTokens(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens.error);
    painter.drawEllipse(QRectF(rect()));
    // The inset is 18 × 0.2 = 3.6 on each side, which leaves the cross a square of 10.8 in the
    // middle of the disc. The disc is drawn first so that the cross lies on top.
    const qreal inset = kSize * 0.2;
    SvgIconRenderer::paint(painter, QLatin1String(kIcon), QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                           tokens.onPrimary);
}

PendingDot::PendingDot(QWidget* parent) : TimelineDot(parent) {}

void PendingDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = 1.5;
    painter.setPen(QPen(widgetColorTokens(this).border, stroke));
    painter.setBrush(Qt::NoBrush);
    // Insetting by the full stroke keeps the ring clear of the edge: the path is 18 − 3 = 15
    // across, the stroke reaches 16.5, and 0.75 stays free on each side.
    painter.drawEllipse(QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke));
}

} // namespace tovrin
