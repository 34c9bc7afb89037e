/*
 * Lays out a parameter's values as equal columns along a time line, each with the value, a dot on
 * a line, the time and the date. The constructor receives the newest value first, reverses a copy
 * and builds one column per value from left to right. It also records the labels in three lists,
 * which the accessors read later. An empty list gives a row without columns; the dash for that
 * case is drawn by the data card instead.
 */
#include "features/node_info/presentation/widgets/performance_horizontal_values_row_widget.h"

#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/time_format.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin {

namespace {

// A horizontal line across the column with a dot in its middle: the values read as points on a time line.
class PerformanceValuesRowDot final : public QWidget {
public:
    explicit PerformanceValuesRowDot(QWidget* parent) : QWidget(parent) {
        // Drawing relies on this height: at 14 the line runs at y = 7, and the dot of diameter 8
        // covers y = 3 to 11.
        setFixedHeight(PerformanceHorizontalValuesRowWidget::kLineHeight);
        // Clicks pass through the dot to the widget beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColorTokens& tokens = widgetColorTokens(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal middle = height() / 2.0;
        painter.setPen(QPen(tokens.borderLight, 1));
        // The line spans the full width, and the row has no spacing or margins, so the pieces of
        // neighbouring columns join into one line. The dot is painted afterwards to lie on top.
        painter.drawLine(QPointF(0, middle), QPointF(width(), middle));
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens.accent);
        const qreal radius = PerformanceHorizontalValuesRowWidget::kDotDiameter / 2.0;
        painter.drawEllipse(QPointF(width() / 2.0, middle), radius, radius);
    }
};

QLabel* performanceValuesRowLabel(const QString& text, int pointSize, bool bold, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setAccessibleName(text);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

PerformanceHorizontalValuesRowWidget::PerformanceHorizontalValuesRowWidget(const QList<PerformanceValue>& newestFirst,
                                                                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("performanceValuesRow"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    // Read once for the whole row, so the columns share one time format.
    const TimeFormatContext timeFormat = TimeFormatContext::fromSystemLocale();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Reversing needs a copy because the parameter is const: values given as 3, 2, 1 appear as 1,
    // 2, 3.
    QList<PerformanceValue> oldestFirst = newestFirst;
    std::reverse(oldestFirst.begin(), oldestFirst.end());
    for (const PerformanceValue& value : oldestFirst) {
        auto* column = new QWidget(this);
        column->setObjectName(QStringLiteral("performanceValueColumn"));
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        // Time and date both come from this one local value, so they agree around midnight: 23:30
        // UTC on 4 March reads 01:30 on 5 March in a zone two hours ahead.
        const DateTime local = value.createdAt().toLocal();
        QLabel* text = performanceValuesRowLabel(valueText(value.value()), 15, true, tokens.textPrimary, column);
        text->setObjectName(QStringLiteral("performanceValueText"));
        QLabel* time =
            performanceValuesRowLabel(formatTime(timeFormat, local), 11, false, tokens.textSecondary, column);
        time->setObjectName(QStringLiteral("performanceValueTime"));
        QLabel* date = performanceValuesRowLabel(dateText(local), 11, false, tokens.textSecondary, column);
        date->setObjectName(QStringLiteral("performanceValueDate"));
        layout->addWidget(text);
        layout->addWidget(new PerformanceValuesRowDot(column));
        layout->addWidget(time);
        layout->addWidget(date);
        // Gives the column one spoken name, value then time then date, in the order they are
        // shown.
        column->setAccessibleName(text->text() + QStringLiteral(", ") + time->text() + QStringLiteral(", ") +
                                  date->text());
        row->addWidget(column, 1);
        // The three lists grow together, so the same index in each belongs to the same column.
        m_valueLabels.append(text);
        m_timeLabels.append(time);
        m_dateLabels.append(date);
    }
}

// Reads the labels rather than the original values, so an empty value comes back as the dash.
QStringList PerformanceHorizontalValuesRowWidget::shownValues() const {
    QStringList values;
    for (const QLabel* label : m_valueLabels) {
        values << label->text();
    }
    return values;
}

QString PerformanceHorizontalValuesRowWidget::valueText(const QString& value) {
    return value.isEmpty() ? QStringLiteral("—") : value;
}

QString PerformanceHorizontalValuesRowWidget::dateText(const DateTime& time) {
    const DateTime::Fields fields = time.fields();
    // The locale is fixed so that month names do not follow the system language, unlike the time
    // above, which uses the system's format.
    return QLocale(QLocale::English, QLocale::UnitedKingdom)
        .toString(QDate(fields.year, fields.month, fields.day), QStringLiteral("dd MMM yyyy"));
}

} // namespace tovrin
