/*
 * Draws the mark around a row and fades it. One number, m_mark, carries the whole look:
 * setHighlighted() animates it towards 0 or 1, and paintEvent() turns it into the opacity of
 * border and ground.
 */
#include "features/node_info/presentation/widgets/field_focus_highlight.h"

#include "core/presentation/widgets/widget_color_tokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovrin {

// The mark starts at its end value, so a row built as marked shows it at once, without a fade.
FieldFocusHighlight::FieldFocusHighlight(std::shared_ptr<FieldFocusKey> key, QWidget* child, qreal cornerRadius,
                                         bool highlighted, std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent), m_key(std::move(key)), m_child(child), m_cornerRadius(cornerRadius), m_highlighted(highlighted),
      m_mark(highlighted ? 1.0 : 0.0), m_fade(std::move(scheduler)) {
    if (m_key) {
        setObjectName(QStringLiteral("fieldFocusHighlight_") + m_key->rowId());
        m_key->m_element = this;
    }
    auto* layout = new QVBoxLayout(this);
    // The border's room is kept in both states, so marking never moves the row.
    layout->setContentsMargins(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth);
    layout->setSpacing(0);
    if (m_child != nullptr) {
        layout->addWidget(m_child);
    }
}

FieldFocusHighlight::~FieldFocusHighlight() = default;

void FieldFocusHighlight::setHighlighted(bool highlighted) {
    if (highlighted == m_highlighted) {
        return;
    }
    m_highlighted = highlighted;
    // Starts from what is showing now, so reversing halfway does not jump: from 0.4 down to 0, t =
    // 0.5 gives 0.2.
    const qreal from = m_mark;
    const qreal to = highlighted ? 1.0 : 0.0;
    m_fade.start(kFadeDuration, ScheduledAnimation::easeInOut(), [this, from, to](qreal t) {
        m_mark = from + (to - from) * t;
        update();
    });
}

void FieldFocusHighlight::paintEvent(QPaintEvent*) {
    if (m_mark <= 0) {
        return;
    }
    QColor border = widgetColorTokens(this).accent;
    QColor ground = border;
    border.setAlphaF(static_cast<float>(border.alphaF() * m_mark));
    // With an opaque accent and a mark of 0.5, the border has 0.5 opacity and the ground 0.03.
    ground.setAlphaF(static_cast<float>(ground.alphaF() * kGroundOpacity * m_mark));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path; moving in by half its width keeps the stroke inside the
    // widget.
    const qreal inset = kBorderWidth / 2.0;
    const QRectF frame = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(border, kBorderWidth));
    painter.setBrush(ground);
    painter.drawRoundedRect(frame, m_cornerRadius, m_cornerRadius);
}

} // namespace tovrin
