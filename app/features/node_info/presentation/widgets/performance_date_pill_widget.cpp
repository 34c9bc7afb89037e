/*
 * Shows one day as text on a rounded pill: the constructor formats the date into a child label,
 * and the paint handler draws the background behind it. The text is fixed once built, and the
 * label is the one place it is kept.
 */
#include "features/node_info/presentation/widgets/performance_date_pill_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/date_time.h"
#include "core/util/time_format.h"
#include "features/node_info/presentation/widgets/performance_timeline_ids.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tovrin {

PerformanceDatePillWidget::PerformanceDatePillWidget(const QDate& day, QWidget* parent) : QWidget(parent), m_day(day) {
    setObjectName(PerformanceTimelineIds::pill(day));
    // Maximum stops a layout from stretching the pill wider than its text and margins need.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    const QString text = formatDate(DateTime::local(day.year(), day.month(), day.day()));
    m_label = new QLabel(text, this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(Font().s12().w600().toFont(font()));
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, widgetColorTokens(parent).textPrimary);
    m_label->setPalette(palette);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->addWidget(m_label);
    setAccessibleName(text);
}

QString PerformanceDatePillWidget::text() const {
    return m_label->text();
}

void PerformanceDatePillWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(widgetColorTokens(this).borderLight);
    // The half pixel inset keeps the smoothed edge inside the widget, and a radius of half the
    // height makes the ends full half circles: a widget 24 high gives a pill 23 high with radius
    // 11.5.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
}

} // namespace tovrin
