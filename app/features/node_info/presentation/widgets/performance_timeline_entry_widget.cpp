/*
 * Builds and paints one recorded value of the timeline. The constructor stacks value, UTC line,
 * local line and optional description in a column beside an empty strip, and paintEvent draws the
 * ring and connecting line into that strip. Layout and painting therefore share kMarkerWidth, and
 * the two have to change together. The text is fixed at construction, so a changed value needs a
 * new widget. The delete button only passes the stored value to the callback; removing the entry
 * is left to the owner.
 */
#include "features/node_info/presentation/widgets/performance_timeline_entry_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/performance_timeline_ids.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tovrin {

namespace {

constexpr int kTimelineEntryDotTop = 8;
constexpr int kTimelineEntryBottomGap = 14;

// Plain text is forced because QLabel guesses the format by default, and a value or description
// that looks like markup would be rendered instead of shown as written. The colour goes in through
// the WindowText role, which QLabel uses for its text.
QLabel* timelineEntryLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// Time and date are both read from the same DateTime, so callers convert it to the wanted zone
// first. Near midnight the UTC and local lines of one value can then carry different dates.
QString timelineEntryLine(const QString& prefix, const TimeFormatContext& timeFormat, const DateTime& at) {
    return prefix + formatTime(timeFormat, at) + QStringLiteral(" \u00B7 ") + formatDate(at);
}

} // namespace

QString PerformanceTimelineEntryWidget::utcText(const TimeFormatContext& timeFormat, const DateTime& createdAt) {
    return timelineEntryLine(tovrin::tr(QStringLiteral("timeline.utc")) + QLatin1Char(' '), timeFormat,
                             createdAt.toUtc());
}

QString PerformanceTimelineEntryWidget::localText(const TimeFormatContext& timeFormat, const DateTime& createdAt) {
    // Said in words: an abbreviation of "local time" is known to nobody.
    return timelineEntryLine(tovrin::tr(QStringLiteral("timeline.localTime")) + QLatin1Char(' '), timeFormat,
                             createdAt.toLocal());
}

PerformanceTimelineEntryWidget::PerformanceTimelineEntryWidget(PerformanceValue value, bool isLastOfDay,
                                                               DeleteCallback onDelete, TimeFormatContext timeFormat,
                                                               QWidget* parent)
    : QWidget(parent), m_value(std::move(value)), m_isLastOfDay(isLastOfDay) {
    // From here on only m_value may be read: the parameter was moved from in the initialiser list.
    setObjectName(PerformanceTimelineIds::entry(m_value.id()));
    const AppColorTokens& tokens = widgetColorTokens(parent);

    m_valueLabel = timelineEntryLabel(m_value.value(), Font().s20().w600().toFont(font()), tokens.textPrimary, this);
    m_valueLabel->setObjectName(QStringLiteral("performanceTimelineValue_") + m_value.id());
    m_valueLabel->setWordWrap(true);
    m_valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // The value takes all spare width and wraps, while the button is aligned to the top so it
    // stays beside the first line of a long value.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(8);
    top->addWidget(m_valueLabel, 1);
    // The test has to come before the move into the lambda below. The callback receives a
    // reference to m_value, which is valid only as long as this widget, so a callback that needs
    // the value later has to copy it.
    if (onDelete) {
        m_deleteButton = new SvgIconButton(
            kDeleteIconSize, QStringLiteral("assets/icons/delete.svg"),
            [this, onDelete = std::move(onDelete)] { onDelete(m_value); }, tokens.error, 6, this);
        m_deleteButton->setObjectName(PerformanceTimelineIds::deleteButton(m_value.id()));
        // The value is part of the spoken name because each entry has its own delete button, and
        // they would otherwise all sound alike.
        m_deleteButton->setAccessibleName(tovrin::tr(QStringLiteral("deleteValue")) + QStringLiteral(": ") +
                                          m_value.value());
        m_deleteButton->setToolTip(tovrin::tr(QStringLiteral("deleteValue")));
        top->addWidget(m_deleteButton, 0, Qt::AlignTop);
    }

    const QFont lineFont = Font().s13().w400().toFont(font());
    m_utcLine = timelineEntryLabel(utcText(timeFormat, m_value.createdAt()), lineFont, tokens.textSecondary, this);
    m_utcLine->setObjectName(PerformanceTimelineIds::utcLine(m_value.id()));
    m_localLine = timelineEntryLabel(localText(timeFormat, m_value.createdAt()), lineFont, tokens.textSecondary, this);
    m_localLine->setObjectName(PerformanceTimelineIds::localLine(m_value.id()));

    auto* column = new QVBoxLayout;
    // The gap below the text belongs to this widget and is not layout spacing in the list, since
    // paintEvent can only draw the line inside its own area. Spacing between entries would leave
    // an unpainted break.
    column->setContentsMargins(0, 0, 0, kTimelineEntryBottomGap);
    column->setSpacing(2);
    column->addLayout(top);
    column->addWidget(m_utcLine);
    column->addWidget(m_localLine);
    // A description that is present but empty counts as none, so m_description stays null and
    // takes no space.
    if (m_value.description().has_value() && !m_value.description()->isEmpty()) {
        m_description =
            timelineEntryLabel(*m_value.description(), Font().s12().w400().toFont(font()), tokens.textSecondary, this);
        m_description->setObjectName(PerformanceTimelineIds::description(m_value.id()));
        m_description->setWordWrap(true);
        column->addSpacing(2);
        column->addWidget(m_description);
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // Keeps the left strip free of child widgets, which would cover what paintEvent draws there.
    row->addSpacing(kMarkerWidth);
    row->addLayout(column, 1);

    // Joins the label texts into one phrase, so assistive tools can read the entry as a whole. The
    // description is added only when its label exists.
    QString spoken =
        m_value.value() + QStringLiteral(", ") + m_utcLine->text() + QStringLiteral(", ") + m_localLine->text();
    if (m_description != nullptr) {
        spoken += QStringLiteral(", ") + m_description->text();
    }
    setAccessibleName(spoken);
}

void PerformanceTimelineEntryWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal centreX = kMarkerWidth / 2.0;
    // With the current constants the centre is at y = 8 + 6 + 2 = 16 and x = 12. The line starts
    // at 16 + 6 = 22, the ring's lower edge, and runs to the bottom of the widget.
    const qreal dotCentreY = kTimelineEntryDotTop + kDotDiameter / 2.0 + 2;
    if (!m_isLastOfDay) {
        painter.setPen(QPen(tokens.border, 2));
        painter.drawLine(QPointF(centreX, dotCentreY + kDotDiameter / 2.0), QPointF(centreX, height()));
    }
    painter.setPen(QPen(tokens.accent, 3));
    painter.setBrush(tokens.surface);
    // The pen is 3 wide and straddles the outline, so half of it is taken off the radius: 6 - 1.5
    // = 4.5, and the ring's outer edge lands at 6, giving exactly kDotDiameter.
    const qreal radius = kDotDiameter / 2.0 - 1.5;
    painter.drawEllipse(QPointF(centreX, dotCentreY), radius, radius);
}

} // namespace tovrin
