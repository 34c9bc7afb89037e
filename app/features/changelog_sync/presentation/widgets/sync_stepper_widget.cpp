/*
 * Builds the vertical list of sync steps, one row per step, with a timeline column of dot and
 * lines on the left and a card on the right. A row takes its step once, at construction, so a
 * changed list is shown by dropping the old rows and building new ones. The stepper works out each
 * step's place among its neighbours and passes it down, because the joining lines depend on the
 * adjacent steps too. The retry callback is copied into each row and moved on from there into the
 * card and its button.
 */
#include "features/changelog_sync/presentation/widgets/sync_stepper_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/changelog_sync/presentation/widgets/sync_details_ids.h"
#include "features/changelog_sync/presentation/widgets/sync_timeline_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tovrin {

namespace {

constexpr int kStepCardPadding = 12;
constexpr qreal kStepCardRadius = 10;

// Plain text keeps markup in a title or an error message from being interpreted; it shows as
// typed. The colour goes into a copy of the palette, so the label's other colour roles stay as
// they were.
QLabel* stepCardLabel(const QString& text, const CTextStyle& style, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.toFont(label->font()));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The title key tells the steps apart: prefix "a" and key "b" give "a.b". Steps sharing a key
// would share the object name.
QString stepObjectName(const char* prefix, const SyncStepData& step) {
    return QLatin1String(prefix) + QLatin1Char('.') + step.titleKey;
}

} // namespace

SyncStepTimelineIndicatorWidget::SyncStepTimelineIndicatorWidget(SyncStepStatus status, SyncStepNeighbours neighbours,
                                                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(QLatin1String(SyncDetailsIds::kStepIndicator));
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    const AppColorTokens& tokens = widgetColorTokens(parent);
    const bool error = status == SyncStepStatus::error;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The segment between two dots is drawn in two parts, the upper step's line below and the
    // lower step's line above, so both rows must judge it alike. The part above is solid only when
    // this step is completed.
    if (!neighbours.first) {
        const QColor colour = error || neighbours.previousIsError ? tokens.error : tokens.controlInactive;
        m_lineAbove = new TimelineLine(colour, status != SyncStepStatus::completed, kLineAboveHeight, this);
        m_lineAbove->setObjectName(QLatin1String(SyncDetailsIds::kLineAbove));
        column->addWidget(m_lineAbove, 0, Qt::AlignHCenter);
    }
    m_dot = TimelineDot::forStatus(status, this);
    column->addWidget(m_dot, 0, Qt::AlignHCenter);
    if (!neighbours.last) {
        const QColor colour =
            neighbours.nextIsError || neighbours.previousIsError ? tokens.error : tokens.controlInactive;
        // A failed next step makes the line dashed even under a completed one. With completed then
        // error, the first row's lower part and the second row's upper part both come out red and
        // dashed.
        const bool dashed = neighbours.nextIsError || status != SyncStepStatus::completed;
        m_lineBelow = new TimelineLine(colour, dashed, std::nullopt, this);
        m_lineBelow->setObjectName(QLatin1String(SyncDetailsIds::kLineBelow));
        // The stretch gives this line all the height left under the dot, so it reaches the bottom
        // of the row however tall the card grows.
        column->addWidget(m_lineBelow, 1, Qt::AlignHCenter);
    } else {
        // With no line to fill the column, the stretch keeps the last dot at the top instead of
        // letting it drift down.
        column->addStretch(1);
    }
}

SyncStepCardWidget::SyncStepCardWidget(const SyncStepData& step, std::function<void()> retry, int number, int count,
                                       QWidget* parent)
    : QWidget(parent), m_status(step.status) {
    setObjectName(stepObjectName(SyncDetailsIds::kStepCard, step));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    const AppColorTokens& tokens = widgetColorTokens(parent);

    m_title = stepCardLabel(step.title, Font().s14().w600(), tokens.textPrimary, this);
    m_title->setObjectName(QLatin1String(SyncDetailsIds::kStepTitle));
    m_title->setWordWrap(true);
    auto* titleRow = new QHBoxLayout();
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    // The title takes the width the time leaves and wraps within it; the time is aligned to the
    // top, so it stays level with the title's first line.
    titleRow->addWidget(m_title, 1);
    if (step.completedAt) {
        m_time = stepCardLabel(formatStepTime(*step.completedAt), Font().s12().w500(), tokens.textSecondary, this);
        m_time->setObjectName(QLatin1String(SyncDetailsIds::kStepTime));
        titleRow->addWidget(m_time, 0, Qt::AlignRight | Qt::AlignTop);
    }
    m_description = stepCardLabel(step.description, Font().s13().w400(), tokens.textSecondary, this);
    m_description->setObjectName(QLatin1String(SyncDetailsIds::kStepDescription));
    m_description->setWordWrap(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kStepCardPadding, kStepCardPadding, kStepCardPadding, kStepCardPadding);
    column->setSpacing(4);
    column->addLayout(titleRow);
    column->addWidget(m_description);
    if (step.errorMessage) {
        CTextStyle style = Font().s13().w400();
        style.italic = true;
        m_error = stepCardLabel(*step.errorMessage, style, tokens.error, this);
        m_error->setObjectName(QLatin1String(SyncDetailsIds::kStepError));
        m_error->setWordWrap(true);
        column->addWidget(m_error);
    }
    // The callback is tested as well, since calling an empty std::function throws. The test has to
    // come before the move below, which leaves `retry` unspecified.
    if (step.status == SyncStepStatus::error && step.offersRetry && retry) {
        const QString label = tovrin::tr(QStringLiteral("retry"));
        m_retry = new InkButton(label, std::move(retry), this);
        m_retry->setObjectName(QLatin1String(SyncDetailsIds::kRetry));
        m_retry->setFillColor(tokens.surface);
        m_retry->setContentColor(tokens.textPrimary);
        m_retry->setBorder(InkButtonBorder{tokens.textPrimary, 1});
        auto* content = new QWidget();
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // Equal stretches at both ends centre the icon and the text as a group.
        row->addStretch(1);
        row->addWidget(new CIcon(18, QLatin1String(kRetryIcon), tokens.textPrimary, content));
        row->addWidget(stepCardLabel(label, Font().s14().w700(), tokens.textPrimary, content));
        row->addStretch(1);
        m_retry->setChild(content);
        // Ties the failure's text to the button, so a reader landing there hears what went wrong.
        // A failed step may come without a message, and then there is no label to read from.
        if (m_error != nullptr) {
            m_retry->setAccessibleDescription(m_error->text());
        }
        column->addSpacing(8);
        column->addWidget(m_retry);
    }

    // Read as one item: which step, how far it got, and when it was done.
    QString summary =
        tovrin::tr(QStringLiteral("syncStepSummary"), {{QStringLiteral("number"), QString::number(number)},
                                                       {QStringLiteral("count"), QString::number(count)},
                                                       {QStringLiteral("title"), step.title},
                                                       {QStringLiteral("status"), statusText(step.status)}});
    if (m_time != nullptr) {
        summary += QStringLiteral(", ") + m_time->text();
    }
    setAccessibleName(summary);
    setAccessibleDescription(step.errorMessage ? step.description + QStringLiteral(" ") + *step.errorMessage
                                               : step.description);
}

// Looks the tokens up on each call, so a repaint picks up changed colours. Pending leaves the
// switch by its break and gets the light border.
QColor SyncStepCardWidget::borderColor() const {
    const AppColorTokens& tokens = widgetColorTokens(this);
    switch (m_status) {
    case SyncStepStatus::completed:
    case SyncStepStatus::active:
        return tokens.textPrimary;
    case SyncStepStatus::error:
        return tokens.error;
    case SyncStepStatus::pending:
        break;
    }
    return tokens.borderLight;
}

// Zero padding keeps the width constant: 9 h, 5 min, 3 s and 7 ms give "09:05:03.007".
QString SyncStepCardWidget::formatStepTime(const DateTime& time) {
    const DateTime::Fields local = time.toLocal().fields();
    return QString::asprintf("%02d:%02d:%02d.%03d", local.hour, local.minute, local.second, local.millisecond);
}

QString SyncStepCardWidget::statusText(SyncStepStatus status) {
    switch (status) {
    case SyncStepStatus::completed:
        return tovrin::tr(QStringLiteral("syncStepCompleted"));
    case SyncStepStatus::active:
        return tovrin::tr(QStringLiteral("syncStepActive"));
    case SyncStepStatus::error:
        return tovrin::tr(QStringLiteral("syncStepError"));
    case SyncStepStatus::pending:
        break;
    }
    return tovrin::tr(QStringLiteral("syncStepPending"));
}

void SyncStepCardWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so the rectangle below is inset by half a unit. On a
    // card 100 wide the path runs from 0.5 to 99.5 and the stroke covers 0 to 100; without the
    // inset its outer half would be clipped.
    painter.setPen(QPen(borderColor(), 1));
    painter.setBrush(widgetColorTokens(this).surface);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kStepCardRadius, kStepCardRadius);
}

SyncStepRowWidget::SyncStepRowWidget(const SyncStepData& step, SyncStepNeighbours neighbours,
                                     std::function<void()> retry, int number, int count, QWidget* parent)
    : QWidget(parent), m_indicator(new SyncStepTimelineIndicatorWidget(step.status, neighbours, this)),
      m_card(new SyncStepCardWidget(step, std::move(retry), number, count, this)) {
    setObjectName(stepObjectName(SyncDetailsIds::kStepRow, step));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_indicator);
    auto* cardColumn = new QVBoxLayout();
    // The gap lies inside the row, under the card only, so the indicator beside it spans the gap
    // and its line reaches the next row unbroken.
    cardColumn->setContentsMargins(0, 0, 0, neighbours.last ? 0 : kGap);
    cardColumn->setSpacing(0);
    cardColumn->addWidget(m_card);
    row->addLayout(cardColumn, 1);
}

SyncStepperWidget::SyncStepperWidget(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
    setObjectName(QLatin1String(SyncDetailsIds::kStepper));
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Any spacing here would break the timeline between rows; the rows bring their own gap.
    m_layout->setSpacing(0);
}

// Skips rows that have been destroyed since they were built, so the result can be shorter than
// steps().
QList<SyncStepRowWidget*> SyncStepperWidget::rows() const {
    QList<SyncStepRowWidget*> rows;
    for (const QPointer<SyncStepRowWidget>& row : m_rows) {
        if (row) {
            rows.append(row.data());
        }
    }
    return rows;
}

void SyncStepperWidget::setSteps(const QList<SyncStepData>& steps, const std::function<void()>& retry) {
    // m_steps starts out empty, so m_built is what lets a first call with an empty list count as a
    // build. When the steps are equal the new `retry` is not taken up: the rows keep the callback
    // they were built with.
    if (m_built && steps == m_steps) {
        return;
    }
    m_built = true;
    ++m_builds;
    m_steps = steps;
    // The old rows go on the next turn: the retry button that led here may still be in its click.
    for (const QPointer<SyncStepRowWidget>& row : m_rows) {
        if (row) {
            // Deletion is deferred, so the old row is taken out of the layout and hidden at once;
            // otherwise it would share the space with the new rows until then.
            m_layout->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
    }
    m_rows.clear();
    const int count = static_cast<int>(steps.size());
    for (int i = 0; i < count; ++i) {
        const SyncStepData& step = steps.at(i);
        SyncStepNeighbours neighbours;
        neighbours.first = i == 0;
        neighbours.last = i == count - 1;
        // The index checks come first so that at() is not called out of range. For completed,
        // error, pending: the first step gets nextIsError, the second neither flag, the third
        // previousIsError. A single step is both first and last and has no lines.
        neighbours.previousIsError = i > 0 && steps.at(i - 1).status == SyncStepStatus::error;
        neighbours.nextIsError = i + 1 < count && steps.at(i + 1).status == SyncStepStatus::error;
        auto* row = new SyncStepRowWidget(step, neighbours, retry, i + 1, count, this);
        m_layout->addWidget(row);
        m_rows.append(row);
    }
}

} // namespace tovrin
