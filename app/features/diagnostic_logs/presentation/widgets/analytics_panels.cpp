/*
 * Turns one set of log analytics into the cards of an analytics page: figures, charts and short
 * lists. The panels read the analytics in their constructors and build their child widgets there,
 * so new analytics need new panels. Most of them take their frame from AnalyticsPanelCard, fill
 * its body and describe their chart in words for a screen reader. Labels, lines and series are
 * remembered in members so that they can be read back later, in full even where the screen shows a
 * cut text. The row of figures is laid out by hand and reports its height back to its parent.
 */
#include "features/diagnostic_logs/presentation/widgets/analytics_panels.h"

#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_log_colors.h"

#include <QBoxLayout>
#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tovrin {

namespace {

constexpr int kPanelsCardGap = 8;
constexpr int kPanelsWideRow = 500;

const QString kPanelsStopwatchIcon = QStringLiteral("assets/icons/clock-stopwatch.svg");

QColor panelsWithAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Builds one figure card and hands the value label back through valueOut, which must not be null.
// The card is created with an empty title, so the title label is hidden and the accessible name is
// set from the caption and the value instead.
QWidget* panelsKpiCard(const KpiCardData& data, QLabel** valueOut, QWidget* parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* card = new AnalyticsPanelCard(QStringLiteral("kpiCard.") + data.labelKey, QString(), parent);
    card->titleLabel()->hide();
    auto* icon = new CIcon(18, data.icon, data.color, card);
    QLabel* value = analyticsElidedLabel(data.value, 18, 700, data.color, card);
    value->setObjectName(QStringLiteral("kpiValue.") + data.labelKey);
    QLabel* label = analyticsElidedLabel(tovrin::tr(data.labelKey), 11, 500, tokens.textSecondary, card);
    card->body()->addWidget(icon);
    card->body()->addWidget(value);
    card->body()->addWidget(label);
    // The caption may be cut on screen, so its full text is taken from the accessible name.
    card->setAccessibleName(label->accessibleName() + QStringLiteral(": ") + data.value);
    *valueOut = value;
    return card;
}

void panelsShowTooltip(const QString& text) {
    QToolTip::showText(QCursor::pos(), text);
}

} // namespace

// The order of this list is the order of the cards on screen. Without a busiest category that card
// shows a dash in the secondary colour, since there is no category to take a name or a colour
// from.
QList<KpiCardData> analyticsKpiCards(const LogAnalytics& analytics, const QColor& accent, const QColor& error,
                                     const QColor& secondary) {
    const std::optional<LogCategory> busiest = analytics.busiestCategory();
    const HealthBand band = healthBandOf(analytics.healthScore);
    return {
        {QStringLiteral("diagnosticLogs.analytics.totalLogs"), QString::number(analytics.totalEntries), accent,
         QStringLiteral("assets/icons/list_view.svg")},
        {QStringLiteral("diagnosticLogs.analytics.errorRate"),
         QString::number(analytics.errorRate(), 'f', 1) + QStringLiteral("%"), error,
         QStringLiteral("assets/icons/error-circle.svg")},
        {QStringLiteral("diagnosticLogs.analytics.busiest"),
         busiest ? logCategoryDisplayName(*busiest) : QStringLiteral("—"),
         busiest ? DiagnosticLogColors::category(*busiest) : secondary, QStringLiteral("assets/icons/dataflow-01.svg")},
        {QStringLiteral("diagnosticLogs.analytics.duration"), formatLogDuration(analytics.duration()), secondary,
         kPanelsStopwatchIcon},
        {QStringLiteral("diagnosticLogs.analytics.warnings"),
         QString::number(analytics.levelCounts.value(LogLevel::warning)),
         QColor::fromRgba(DiagnosticLogColors::kWarningOrange), QStringLiteral("assets/icons/alert-triangle.svg")},
        {QStringLiteral("diagnosticLogs.analytics.healthScore"), QString::number(analytics.healthScore),
         healthBandColor(band), QStringLiteral("assets/icons/success-circle.svg")},
    };
}

// Gives the average rate with one decimal: 90 entries in 45 seconds are 90 / 45 * 60 = 120.0.
QString analyticsLogsPerMinute(const LogAnalytics& analytics) {
    // The duration is cut to whole seconds, so 1.9 seconds count as 1. Anything below one second
    // becomes 0 and is answered with 0.0, which avoids a division by zero.
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(analytics.duration()).count();
    if (seconds < 1) {
        return QStringLiteral("0.0");
    }
    return QString::number(static_cast<double>(analytics.totalEntries) / static_cast<double>(seconds) * 60.0, 'f', 1);
}

// A count of at least 1 keeps the divisions by the number of cards per row from dividing by zero.
KpiCardRow::KpiCardRow(int count, QWidget* parent) : QWidget(parent), m_count(std::max(1, count)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void KpiCardRow::addCard(QWidget* card) {
    card->setParent(this);
    m_cards.append(card);
    place();
}

// From 500 px on, a row takes m_count cards, which is all of them when the count matches the cards
// added; below that a row takes two.
int KpiCardRow::perRowFor(int width) const {
    return width >= kPanelsWideRow ? m_count : 2;
}

// Uses the height of the tallest card for all rows. Six cards of at most 80 px need 3 * 80 + 2 * 8
// = 256 px at a width of 499, and a single row of 80 px at 500. With no cards there are 0 rows and
// the result is 0.
int KpiCardRow::heightForWidth(int width) const {
    const int perRow = perRowFor(width);
    int cardHeight = 0;
    for (QWidget* card : m_cards) {
        cardHeight = std::max(cardHeight, card->sizeHint().height());
    }
    const int rows = (static_cast<int>(m_cards.size()) + perRow - 1) / perRow;
    return rows * cardHeight + std::max(0, rows - 1) * kPanelsCardGap;
}

QSize KpiCardRow::sizeHint() const {
    return QSize(600, heightForWidth(600));
}

QSize KpiCardRow::minimumSizeHint() const {
    // If the width is 0, the height is worked out for 600 px, the same width that sizeHint
    // assumes.
    return QSize(0, heightForWidth(width() > 0 ? width() : 600));
}

void KpiCardRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// Positions the cards by hand in the order they were added, all as tall as the tallest one. It
// runs after an added card and after a resize, and must agree with heightForWidth on the cards per
// row and the gap, or the last row would be cut off or leave a blank strip.
void KpiCardRow::place() {
    m_perRow = perRowFor(width());
    // Six cards at 500 px have five gaps of 8, so each card gets 460 / 6 = 76 px and the remaining
    // 4 px stay empty at the right.
    const int cardWidth = std::max(0, (width() - (m_perRow - 1) * kPanelsCardGap) / m_perRow);
    int cardHeight = 0;
    for (QWidget* card : m_cards) {
        cardHeight = std::max(cardHeight, card->sizeHint().height());
    }
    for (int i = 0; i < m_cards.size(); ++i) {
        // At two cards per row, index 3 lands in row 1, column 1, which is the right card of the
        // second row.
        const int rowIndex = i / m_perRow;
        const int column = i % m_perRow;
        m_cards.at(i)->setGeometry(column * (cardWidth + kPanelsCardGap), rowIndex * (cardHeight + kPanelsCardGap),
                                   cardWidth, cardHeight);
    }
    const int wanted = heightForWidth(width());
    // Writing the wanted height back as the minimum makes the parent layout reserve room for all
    // rows. That can trigger another resize and so another call of place(); the comparison ends
    // the cycle once the height has settled.
    if (minimumHeight() != wanted) {
        setMinimumHeight(wanted);
        updateGeometry();
    }
}

AnalyticsSummaryWidget::AnalyticsSummaryWidget(const LogAnalytics& analytics, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("analyticsSummary"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    const QList<KpiCardData> cards = analyticsKpiCards(analytics, tokens.accent, tokens.error, tokens.textSecondary);
    m_row = new KpiCardRow(static_cast<int>(cards.size()), this);
    for (const KpiCardData& card : cards) {
        QLabel* value = nullptr;
        m_row->addCard(panelsKpiCard(card, &value, m_row));
        // Values and colours are appended in card order, so an index means the same card in both
        // lists.
        m_values.append(value);
        m_colors.append(card.color);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_row);
}

// Reads the accessible names because the text on screen may have been cut to the width of its
// card.
QStringList AnalyticsSummaryWidget::values() const {
    QStringList texts;
    for (QLabel* label : m_values) {
        texts.append(label->accessibleName());
    }
    return texts;
}

// Shows the score as a ring with the number and its band in the middle, and two counts in a row
// below.
AnalyticsHealthScoreWidget::AnalyticsHealthScoreWidget(const LogAnalytics& analytics, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("analyticsHealthScore"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.analytics.healthScore")), parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // The two slices of the ring need a score from 0 to 100: a score of 130 is taken as 100 and
    // leaves a track of 0 rather than -30. The band, the number and the description use the
    // clamped score as well.
    const int score = std::clamp(analytics.healthScore, 0, 100);
    const HealthBand band = healthBandOf(score);
    const QColor color = healthBandColor(band);

    auto* chart = new QChart();
    m_ring = new QPieSeries();
    m_ring->setHoleSize(0.78);
    m_ring->setPieSize(1.0);
    QPieSlice* filled = m_ring->append(QStringLiteral("score"), score);
    filled->setColor(color);
    filled->setBorderColor(color);
    // The track fills the rest of the circle in a faint tint of the same colour, so a score of 73
    // is drawn as slices of 73 and 27.
    QPieSlice* track = m_ring->append(QStringLiteral("track"), 100 - score);
    track->setColor(panelsWithAlpha(color, 0.12));
    track->setBorderColor(panelsWithAlpha(color, 0.12));
    chart->addSeries(m_ring);
    m_view = analyticsChartView(chart, 96, this);
    m_view->setFixedWidth(96);
    m_view->setObjectName(QStringLiteral("analyticsHealthScore.gauge"));
    describeChart(m_view, tovrin::tr(QStringLiteral("diagnosticLogs.analytics.healthScore")),
                  QStringLiteral("%1 / 100, %2").arg(score).arg(tovrin::tr(healthBandLabelKey(band))));

    // This is created after the chart view and placed in the same grid cell, so the number is
    // stacked on top of the ring, over its hole.
    auto* centre = new QWidget(this);
    auto* centreColumn = new QVBoxLayout(centre);
    centreColumn->setContentsMargins(0, 0, 0, 0);
    centreColumn->setSpacing(0);
    m_score = analyticsLabel(QString::number(score), 24, 800, color, centre);
    m_score->setObjectName(QStringLiteral("analyticsHealthScore.score"));
    m_score->setAlignment(Qt::AlignCenter);
    m_band = analyticsLabel(tovrin::tr(healthBandLabelKey(band)), 8, 600, color, centre);
    m_band->setObjectName(QStringLiteral("analyticsHealthScore.band"));
    m_band->setAlignment(Qt::AlignCenter);
    centreColumn->addStretch(1);
    centreColumn->addWidget(m_score);
    centreColumn->addWidget(m_band);
    centreColumn->addStretch(1);
    // The overlay covers part of the chart, so mouse events are let through to the view below it.
    centre->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* gauge = new QGridLayout();
    gauge->addWidget(m_view, 0, 0, Qt::AlignCenter);
    gauge->addWidget(centre, 0, 0, Qt::AlignCenter);
    body()->addLayout(gauge);

    auto* metrics = new QHBoxLayout();
    // Adds one value above its caption to the metrics row, with equal stretch so that the chips
    // share the width. The lambda captures locals by reference, so it must not outlive this
    // constructor.
    const auto addMetric = [&](const QString& value, const QString& label, const QString& name) {
        auto* chip = new QWidget(this);
        chip->setObjectName(name);
        auto* chipColumn = new QVBoxLayout(chip);
        chipColumn->setContentsMargins(0, 0, 0, 0);
        chipColumn->setSpacing(2);
        QLabel* valueLabel = analyticsLabel(value, 14, 700, tokens.textPrimary, chip);
        valueLabel->setAlignment(Qt::AlignCenter);
        QLabel* labelLabel = analyticsLabel(label, 10, 500, tokens.textSecondary, chip);
        labelLabel->setAlignment(Qt::AlignCenter);
        chipColumn->addWidget(valueLabel);
        chipColumn->addWidget(labelLabel);
        chip->setAccessibleName(label + QStringLiteral(": ") + value);
        metrics->addWidget(chip, 1);
    };
    addMetric(QString::number(analytics.uniqueMessages),
              tovrin::tr(QStringLiteral("diagnosticLogs.analytics.uniqueMessages")),
              QStringLiteral("metric.uniqueMessages"));
    addMetric(QString::number(analytics.silentErrors), QStringLiteral("Silent Errors"),
              QStringLiteral("metric.silentErrors"));
    body()->addLayout(metrics);
}

AnalyticsIssuesWidget::AnalyticsIssuesWidget(const LogAnalytics& analytics, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("analyticsIssues"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.analytics.logIssues")), parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // Without issues the card shows a single green notice and returns early, so neither the badge
    // nor a tile is built.
    if (analytics.issues.isEmpty()) {
        m_noIssues = new QWidget(this);
        m_noIssues->setObjectName(QStringLiteral("noIssuesIndicator"));
        auto* row = new QHBoxLayout(m_noIssues);
        row->setContentsMargins(0, 0, 0, 0);
        const QColor green = QColor::fromRgba(DiagnosticLogColors::kSuccessGreen);
        row->addWidget(new CIcon(20, QStringLiteral("assets/icons/check-circle.svg"), green, m_noIssues));
        auto* texts = new QVBoxLayout();
        texts->addWidget(analyticsLabel(tovrin::tr(QStringLiteral("diagnosticLogs.analytics.noIssues")), 13, 600, green,
                                        m_noIssues));
        QLabel* hint = analyticsLabel(tovrin::tr(QStringLiteral("diagnosticLogs.analytics.noIssuesHint")), 11, 400,
                                      tokens.textSecondary, m_noIssues);
        hint->setWordWrap(true);
        texts->addWidget(hint);
        row->addLayout(texts, 1);
        body()->addWidget(m_noIssues);
        return;
    }
    // Info is the mildest starting point and the smaller value wins, so one critical issue colours
    // the pill as critical whatever the other issues are.
    IssueSeverity worst = IssueSeverity::info;
    for (const LogIssue& issue : analytics.issues) {
        worst = std::min(worst, issue.severity); // critical sorts first
    }
    m_badge = analyticsPill(tovrin::tr(QStringLiteral("diagnosticLogs.analytics.issuesFound"),
                                       {{QStringLiteral("count"), QString::number(analytics.issues.size())}}),
                            DiagnosticLogColors::severity(worst), 0.1, 11, this);
    m_badge->setObjectName(QStringLiteral("analyticsIssues.badge"));
    // The title takes the free width of the header, which pushes the pill to the right edge.
    header()->addWidget(m_badge);
    for (const LogIssue& issue : analytics.issues) {
        const QColor color = DiagnosticLogColors::severity(issue.severity);
        auto* tile = new QWidget(this);
        tile->setObjectName(QStringLiteral("issueTile"));
        auto* row = new QHBoxLayout(tile);
        row->setContentsMargins(0, 4, 0, 4);
        // Top alignment keeps the icon beside the title when the description wraps over several
        // lines.
        row->addWidget(new CIcon(18, DiagnosticLogColors::severityIcon(issue.severity), color, tile), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->addWidget(analyticsLabel(issue.title, 13, 600, color, tile));
        QLabel* description = analyticsLabel(issue.description, 11, 400, tokens.textSecondary, tile);
        description->setWordWrap(true);
        texts->addWidget(description);
        row->addLayout(texts, 1);
        tile->setAccessibleName(issue.title);
        body()->addWidget(tile);
        // Titles are recorded in the order of the tiles, which is the order of the analytics list.
        m_titles.append(issue.title);
    }
}

// Shows the categories as a ring, largest first, with a shortened legend beside it.
CategoryPieChartWidget::CategoryPieChartWidget(const LogAnalytics& analytics, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("analyticsCategories"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.analytics.categories")), parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // Sorts a copy, so the analytics stay untouched. The stable sort leaves categories with equal
    // counts in their original order, which keeps slices and legend the same from one build to the
    // next.
    std::vector<CategoryCounts::Item> sorted = analytics.categoryCounts.items();
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    auto* chart = new QChart();
    m_series = new QPieSeries();
    m_series->setHoleSize(0.45);
    QStringList description;
    for (const auto& [category, count] : sorted) {
        // The share is taken of all entries and falls back to 0 when there are none. With 200
        // entries, a count of 10 is 5 % and gets the label 5%, while a count of 9 is 4.5 % and
        // gets an empty label.
        const double share = analytics.totalEntries > 0
                                 ? static_cast<double>(count) / static_cast<double>(analytics.totalEntries) * 100.0
                                 : 0;
        // A share of at least 5 % is written in its slice.
        const bool labelled = share >= 5.0;
        // The slice is sized by the raw count, and the chart works out the angles from the sum of
        // all slices. Rounding in the label therefore has no effect on the drawing.
        QPieSlice* slice =
            m_series->append(labelled ? QString::number(std::lround(share)) + QStringLiteral("%") : QString(),
                             static_cast<qreal>(count));
        slice->setColor(DiagnosticLogColors::category(category));
        // A border in the card's own colour looks like a gap between neighbouring slices.
        slice->setBorderColor(tokens.surface);
        slice->setLabelVisible(labelled);
        slice->setLabelPosition(QPieSlice::LabelInsideHorizontal);
        slice->setLabelColor(Qt::white);
        QFont font = slice->labelFont();
        font.setBold(true);
        font.setPixelSize(11);
        slice->setLabelFont(font);
        description.append(logCategoryDisplayName(category) + QStringLiteral(" ") + QString::number(count));
    }
    chart->addSeries(m_series);
    m_view = analyticsChartView(chart, 200, this);
    m_view->setObjectName(QStringLiteral("analyticsCategories.chart"));
    // The donut ignores touches.
    m_view->setAttribute(Qt::WA_TransparentForMouseEvents);
    describeChart(m_view, tovrin::tr(QStringLiteral("diagnosticLogs.analytics.categories")),
                  description.join(QStringLiteral(", ")));

    auto* legend = new QWidget(this);
    legend->setObjectName(QStringLiteral("analyticsCategories.legend"));
    auto* legendColumn = new QVBoxLayout(legend);
    legendColumn->setContentsMargins(0, 0, 0, 0);
    legendColumn->setSpacing(4);
    legendColumn->addStretch(1);
    // The legend stops after kLegendSize entries, which are the largest ones because of the sort
    // above. The ring and the description for a screen reader still cover all categories.
    for (std::size_t i = 0; i < sorted.size() && i < static_cast<std::size_t>(kLegendSize); ++i) {
        const auto& [category, count] = sorted.at(i);
        auto* line = new QWidget(legend);
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 0, 0, 0);
        lineRow->setSpacing(6);
        // The dot gets no text of its own, because the text has to shrink with an ellipsis and the
        // label inside a LegendDot does not do that. The elided label is added next to it instead.
        auto* dot = new LegendDot(DiagnosticLogColors::category(category), QString(), line);
        lineRow->addWidget(dot);
        QLabel* text = analyticsElidedLabel(logCategoryDisplayName(category) + QStringLiteral(" (") +
                                                QString::number(count) + QStringLiteral(")"),
                                            11, 500, tokens.textPrimary, line);
        lineRow->addWidget(text, 1);
        legendColumn->addWidget(line);
        m_legend.append(text);
    }
    legendColumn->addStretch(1);

    auto* row = new QHBoxLayout();
    row->addWidget(m_view, 1);
    row->addWidget(legend, 1);
    body()->addLayout(row);
}

// Returns the legend in full and in display order, whatever the width has cut off on screen.
QStringList CategoryPieChartWidget::legendTexts() const {
    QStringList texts;
    for (QLabel* label : m_legend) {
        texts.append(label->accessibleName());
    }
    return texts;
}

// This order fixes the bars from left to right. The labels under the chart are built from the same
// list, so bars and labels stay matched when it changes.
QList<LogLevel> LevelBarChartWidget::barLevels() {
    return {LogLevel::error, LogLevel::warning, LogLevel::info, LogLevel::debug, LogLevel::verbose};
}

QString LevelBarChartWidget::tooltipFor(LogLevel level, qint64 count) {
    return logLevelName(level) + QStringLiteral(": ") + QString::number(count);
}

LevelBarChartWidget::LevelBarChartWidget(const LogAnalytics& analytics, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("analyticsLevels"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.analytics.logLevels")), parent) {
    const QList<LogLevel> levels = barLevels();
    auto* chart = new QChart();
    m_series = new QStackedBarSeries();
    m_series->setBarWidth(0.5);
    qint64 largest = 0;
    QStringList description;
    // One set per level, holding its count at its own position only: each bar keeps its level's colour.
    for (int position = 0; position < levels.size(); ++position) {
        const LogLevel level = levels.at(position);
        const qint64 count = analytics.levelCounts.value(level);
        largest = std::max(largest, count);
        // With 7 warnings the second set holds 0, 7, 0, 0, 0. In a stacked series the zeros add no
        // height, so each position shows one bar of full width. A series with bars side by side
        // would reserve room for all five sets at each position.
        auto* set = new QBarSet(logLevelName(level));
        for (int i = 0; i < levels.size(); ++i) {
            set->append(i == position ? static_cast<qreal>(count) : 0.0);
        }
        set->setColor(DiagnosticLogColors::level(level));
        set->setBorderColor(DiagnosticLogColors::level(level));
        // Level and count are locals of the loop, so they are captured by value. The index can be
        // ignored because a set stands for a single level.
        connect(set, &QBarSet::hovered, this, [level, count](bool status, int index) {
            (void)index;
            if (status) {
                panelsShowTooltip(tooltipFor(level, count));
            } else {
                QToolTip::hideText();
            }
        });
        m_series->append(set);
        description.append(logLevelName(level) + QStringLiteral(" ") + QString::number(count));
    }
    chart->addSeries(m_series);
    auto* categories = new QBarCategoryAxis();
    for (LogLevel level : levels) {
        categories->append(logLevelLabel(level));
    }
    // The axis still places the bars but is not drawn; the coloured labels below the chart take
    // over its role.
    categories->setVisible(false);
    chart->addAxis(categories, Qt::AlignBottom);
    // An axis can be attached to a series only after both have been added to the chart, so the
    // order of these calls matters.
    m_series->attachAxis(categories);
    m_axis = new QValueAxis();
    // Leaves a fifth of headroom above the tallest bar: a largest count of 50 gives a range up to
    // 60. If all counts are 0 the range ends at 1, so that it is not empty.
    m_axis->setRange(0, largest > 0 ? 1.2 * static_cast<double>(largest) : 1.0);
    m_axis->setVisible(false);
    chart->addAxis(m_axis, Qt::AlignLeft);
    m_series->attachAxis(m_axis);
    m_view = analyticsChartView(chart, 180, this);
    m_view->setObjectName(QStringLiteral("analyticsLevels.chart"));
    describeChart(m_view, tovrin::tr(QStringLiteral("diagnosticLogs.analytics.logLevels")),
                  description.join(QStringLiteral(", ")));
    body()->addWidget(m_view);

    // The short labels in their level colours, one under each bar.
    auto* labels = new QHBoxLayout();
    labels->setContentsMargins(0, 0, 0, 0);
    for (LogLevel level : levels) {
        QLabel* label = analyticsLabel(logLevelLabel(level), 11, 700, DiagnosticLogColors::level(level), this);
        label->setAlignment(Qt::AlignCenter);
        // Equal stretch gives the labels columns of the same width, in line with the evenly spaced
        // bars above.
        labels->addWidget(label, 1);
        m_labels.append(label);
    }
    body()->addLayout(labels);
}

// Verbose has no line here. The levels are the same ones that LevelLegend shows above the chart,
// so a change here needs one there too.
QList<LogLevel> LogTimelineChartWidget::lineLevels() {
    return {LogLevel::error, LogLevel::warning, LogLevel::info, LogLevel::debug};
}

LogTimelineChartWidget::LogTimelineChartWidget(const LogAnalytics& analytics, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("analyticsTimeline"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.analytics.timeline")), parent) {
    body()->addWidget(new LevelLegend(this));
    // A single bucket gives one point and no time span to draw. The card then shows just the
    // legend, and the chart, its axes and its series are not built.
    if (analytics.timeline.size() < 2) {
        return;
    }
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* chart = new QChart();
    // Taking the first and last bucket as the ends of the time axis relies on the timeline being
    // in time order.
    const qint64 first = analytics.timeline.first().start.millisecondsSinceEpoch();
    const qint64 last = analytics.timeline.last().start.millisecondsSinceEpoch();
    qint64 largest = 0;
    QStringList description;
    for (LogLevel level : lineLevels()) {
        const QColor color = DiagnosticLogColors::level(level);
        auto* line = new QLineSeries();
        line->setName(logLevelName(level));
        qint64 total = 0;
        for (const TimelineBucket& bucket : analytics.timeline) {
            const qint64 count = bucket.levelCounts.value(level);
            // The lines are not stacked, so the axis has to reach the largest count of a single
            // level in a bucket, not the sum of the bucket.
            largest = std::max(largest, count);
            total += count;
            // The x value is in milliseconds since the epoch, the unit in which QDateTimeAxis
            // places its points.
            line->append(static_cast<qreal>(bucket.start.millisecondsSinceEpoch()), static_cast<qreal>(count));
        }
        QPen pen(color, 2);
        line->setPen(pen);
        line->setPointsVisible(false);
        auto* area = new QAreaSeries(line);
        area->setName(logLevelName(level));
        area->setColor(panelsWithAlpha(color, 0.08));
        area->setBorderColor(Qt::transparent);
        // The line series draws the upper edge itself, so the fill goes without an outline.
        area->setPen(Qt::NoPen);
        chart->addSeries(area);
        // The pointer can be between two buckets, where y is a fraction, so it is rounded: between
        // counts of 3 and 6, a position of 4.4 is shown as 4. The colour is captured by value
        // because it belongs to the loop.
        connect(line, &QLineSeries::hovered, this, [color](const QPointF& point, bool state) {
            if (state) {
                QToolTip::showText(QCursor::pos(), QStringLiteral("<span style=\"color:%1\">%2</span>")
                                                       .arg(color.name())
                                                       .arg(std::llround(point.y())));
            } else {
                QToolTip::hideText();
            }
        });
        m_lines.append(line);
        m_areas.append(area);
        description.append(logLevelName(level) + QStringLiteral(" ") + QString::number(total));
    }
    // The lines are added after all the fills, because later series are drawn on top. Adding them
    // inside the loop would let the fill of one level tint the line of an earlier one.
    for (QLineSeries* line : m_lines) {
        chart->addSeries(line);
    }
    m_timeAxis = new QDateTimeAxis();
    m_timeAxis->setFormat(QStringLiteral("HH:mm"));
    m_timeAxis->setTickCount(5); // labels at quarter steps
    // Five ticks over a span of one hour give a label every 15 minutes. The times are built as
    // local time, so the labels follow the time zone of the machine.
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    m_timeAxis->setGridLineVisible(false);
    m_timeAxis->setLineVisible(false);
    m_timeAxis->setLabelsColor(tokens.textSecondary);
    QFont axisFont = m_timeAxis->labelsFont();
    axisFont.setPixelSize(10);
    m_timeAxis->setLabelsFont(axisFont);
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_countAxis = new QValueAxis();
    setCountAxisRange(m_countAxis, largest);
    m_countAxis->setLineVisible(false);
    m_countAxis->setGridLineColor(panelsWithAlpha(tokens.border, 0.15));
    m_countAxis->setLabelsColor(tokens.textSecondary);
    m_countAxis->setLabelsFont(axisFont);
    chart->addAxis(m_countAxis, Qt::AlignLeft);
    // Fills and lines are attached to the same two axes. A series left out would be scaled
    // separately and would not line up with the others.
    for (QAbstractSeries* series : chart->series()) {
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_countAxis);
    }
    m_view = analyticsChartView(chart, 200, this);
    m_view->setObjectName(QStringLiteral("analyticsTimeline.chart"));
    describeChart(m_view, tovrin::tr(QStringLiteral("diagnosticLogs.analytics.timeline")),
                  description.join(QStringLiteral(", ")));
    body()->addWidget(m_view);
}

// Works out the length and the colour split once; paintEvent scales them to the current width.
HotspotBar::HotspotBar(qint64 errors, qint64 warnings, qint64 max, QWidget* parent) : QWidget(parent) {
    const qint64 total = errors + warnings;
    // The length is the share of the largest total: 4 out of 10 gives 0.4. A maximum below 1 gives
    // an empty bar and avoids a division by zero.
    m_fraction = max < 1 ? 0.0 : std::clamp(static_cast<double>(total) / static_cast<double>(max), 0.0, 1.0);
    const double errorShare = total < 1 ? 0.0 : static_cast<double>(errors) / static_cast<double>(total);
    // The weights are rounded percentages: 3 errors and 1 warning give 75 and 25. The lower bound
    // of 1 keeps a tiny part from vanishing, as with 999 errors and 1 warning, which give 100 and
    // 1. Because the error weight is at least 1, the sum that paintEvent divides by cannot be 0.
    m_errorWeight = std::clamp(static_cast<int>(std::lround(100.0 * errorShare)), 1, 100);
    m_warningWeight = warnings > 0 ? std::clamp(static_cast<int>(std::lround(100.0 * (1.0 - errorShare))), 1, 100) : 0;
    setFixedHeight(14);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HotspotBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal length = width() * m_fraction;
    if (length <= 0) {
        return;
    }
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, length, height()), height() / 2.0, height() / 2.0);
    // Clipping to one rounded shape rounds the two outer ends, while the border between the
    // colours stays straight.
    painter.setClipPath(clip);
    const qreal weights = m_errorWeight + m_warningWeight;
    // At a width of 200, a fraction of 0.5 and weights of 75 and 25 give a length of 100, with 75
    // px in red and the other 25 px in orange.
    const qreal errorLength = length * m_errorWeight / weights;
    painter.fillRect(QRectF(0, 0, errorLength, height()), QColor::fromRgba(DiagnosticLogColors::kErrorRed));
    if (m_warningWeight > 0) {
        // The second part takes the remaining length instead of using its own weight, so no gap
        // can open at the end of the bar.
        painter.fillRect(QRectF(errorLength, 0, length - errorLength, height()),
                         QColor::fromRgba(DiagnosticLogColors::kWarningOrange));
    }
}

AnalyticsErrorHotspotsWidget::AnalyticsErrorHotspotsWidget(const LogAnalytics& analytics, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("analyticsHotspots"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.analytics.errorHotspots")), parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    const QList<ErrorHotspot> shown = analytics.errorHotspots.mid(0, kShown);
    // The scale comes from the rows shown, not from the whole list, so the longest visible bar
    // fills its column. It has to be known before the first bar is built, hence the separate loop.
    qint64 max = 0;
    for (const ErrorHotspot& hotspot : shown) {
        max = std::max(max, hotspot.errors + hotspot.warnings);
    }
    for (const ErrorHotspot& hotspot : shown) {
        auto* row = new QHBoxLayout();
        const QString label = logCategoryDisplayName(hotspot.category);
        QLabel* name = analyticsLabel(label, 11, 500, tokens.textPrimary, this);
        name->setFixedWidth(80);
        // The fixed width lines up the left ends of the bars. Since that width does not change,
        // the name is cut once here, and the full name is kept as the accessible name.
        name->setText(name->fontMetrics().elidedText(label, Qt::ElideRight, 80));
        name->setAccessibleName(label);
        row->addWidget(name);
        auto* bar = new HotspotBar(hotspot.errors, hotspot.warnings, max, this);
        bar->setObjectName(QStringLiteral("hotspotBar.") + logCategoryName(hotspot.category));
        row->addWidget(bar, 1);
        QLabel* count =
            analyticsLabel(QString::number(hotspot.errors + hotspot.warnings), 11, 600, tokens.textPrimary, this);
        // As long as the counts fit into 28 px, the right ends of the bars line up as well.
        count->setMinimumWidth(28);
        count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(count);
        body()->addLayout(row);
        m_bars.append(bar);
    }
    // The legend is added even when there are no hotspots to list.
    auto* legend = new QHBoxLayout();
    legend->setSpacing(12);
    legend->addWidget(new LegendDot(QColor::fromRgba(DiagnosticLogColors::kErrorRed), QStringLiteral("Error"), this));
    legend->addWidget(
        new LegendDot(QColor::fromRgba(DiagnosticLogColors::kWarningOrange), QStringLiteral("Warning"), this));
    legend->addStretch(1);
    body()->addLayout(legend);
}

AnalyticsErrorBurstsWidget::AnalyticsErrorBurstsWidget(const LogAnalytics& analytics, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("analyticsBursts"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.analytics.errorBursts")), parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    const QColor red = QColor::fromRgba(DiagnosticLogColors::kErrorRed);
    // The bursts are listed without an upper limit, unlike the hotspots, tags and repeated
    // messages, which stop at kShown.
    for (const ErrorBurst& burst : analytics.errorBursts) {
        const QString first = formatLogTimeOfDay(burst.start) + QStringLiteral(" → ") + formatLogTimeOfDay(burst.end);
        const QString second = QString::number(burst.errorCount) + QStringLiteral(" errors  ·  ") +
                               tovrin::tr(QStringLiteral("diagnosticLogs.analytics.peakRate")) + QStringLiteral(": ") +
                               QString::number(burst.ratePerMinute, 'f', 1) + QStringLiteral(" ") +
                               tovrin::tr(QStringLiteral("diagnosticLogs.analytics.errorsPerMin"));
        auto* row = new QHBoxLayout();
        row->addWidget(new CIcon(18, QStringLiteral("assets/icons/alert-triangle.svg"), red, this), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        texts->addWidget(analyticsLabel(first, 12, 600, tokens.textPrimary, this));
        texts->addWidget(analyticsLabel(second, 11, 400, tokens.textSecondary, this));
        row->addLayout(texts, 1);
        body()->addLayout(row);
        // Keeps the two lines of the row as one string, joined by a line break.
        m_lines.append(first + QStringLiteral("\n") + second);
    }
}

AnalyticsDurationWidget::AnalyticsDurationWidget(const LogAnalytics& analytics, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("analyticsDuration"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.analytics.duration")), parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* row = new QHBoxLayout();
    row->addWidget(new CIcon(20, kPanelsStopwatchIcon, tokens.textSecondary, this));
    m_duration = analyticsLabel(formatLogDuration(analytics.duration()), 16, 700, tokens.textPrimary, this);
    m_duration->setObjectName(QStringLiteral("analyticsDuration.value"));
    row->addWidget(m_duration, 1);
    // The pill holds the rate and its translated unit, so it starts with 120.0 for 90 entries in
    // 45 seconds and with 0.0 for a log shorter than one second.
    m_rate = analyticsPill(analyticsLogsPerMinute(analytics) + QStringLiteral(" ") +
                               tovrin::tr(QStringLiteral("diagnosticLogs.analytics.logsPerMinute")),
                           tokens.accent, 0.1, 11, this);
    m_rate->setObjectName(QStringLiteral("analyticsDuration.rate"));
    row->addWidget(m_rate);
    body()->addLayout(row);
}

AnalyticsTimeRangeWidget::AnalyticsTimeRangeWidget(const LogAnalytics& analytics, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("analyticsTimeRange"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.analytics.timeRange")), parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // The member keeps the whole range, while the label built from it may show it cut short.
    m_text = formatLogRangeTime(analytics.startTime) + QStringLiteral("  →  ") + formatLogRangeTime(analytics.endTime);
    auto* row = new QHBoxLayout();
    row->addWidget(new CIcon(18, kPanelsStopwatchIcon, tokens.textSecondary, this));
    QLabel* text = analyticsElidedLabel(m_text, 12, 500, tokens.textPrimary, this);
    text->setObjectName(QStringLiteral("analyticsTimeRange.value"));
    row->addWidget(text, 1);
    body()->addLayout(row);
}

AnalyticsTagsWidget::AnalyticsTagsWidget(const LogAnalytics& analytics, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("analyticsTags"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.analytics.topTags")), parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // Takes the tags in the order given and does not sort them, so the analytics must supply the
    // most frequent ones first. A list shorter than kShown is shown whole.
    for (const TagCount& tag : analytics.topTags.mid(0, kShown)) {
        auto* row = new QHBoxLayout();
        row->addWidget(analyticsElidedLabel(tag.tag, 12, 500, tokens.textPrimary, this), 1);
        row->addWidget(analyticsPill(QString::number(tag.count), tokens.accent, 0.1, 10, this));
        body()->addLayout(row);
        ++m_rows;
    }
}

AnalyticsRepeatedMessagesWidget::AnalyticsRepeatedMessagesWidget(const LogAnalytics& analytics, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("analyticsRepeated"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.analytics.repeatedMessages")), parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // As with the tags, the first entries are taken without sorting, so the order of the analytics
    // list decides which messages appear.
    for (const RepeatedMessage& message : analytics.repeatedMessages.mid(0, kShown)) {
        auto* row = new QHBoxLayout();
        row->addWidget(
            analyticsPill(logLevelLabel(message.level), DiagnosticLogColors::level(message.level), 0.15, 10, this), 0,
            Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        QLabel* text = analyticsLabel(message.message, 12, 500, tokens.textPrimary, this);
        text->setWordWrap(true);
        // Leaves room for two lines and 2 px: with a line spacing of 15 that is 32 px. A longer
        // message still wraps, but what lies below that height is cut off without an ellipsis.
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2 + 2);
        texts->addWidget(text);
        texts->addWidget(analyticsLabel(formatLogTimeOfDay(message.firstSeen) + QStringLiteral(" → ") +
                                            formatLogTimeOfDay(message.lastSeen),
                                        10, 400, tokens.textSecondary, this));
        row->addLayout(texts, 1);
        // This pill and the level pill are aligned to the top, so they stay beside the first line
        // when the message takes two.
        row->addWidget(analyticsPill(tovrin::tr(QStringLiteral("diagnosticLogs.analytics.times"),
                                                {{QStringLiteral("count"), QString::number(message.count)}}),
                                     tokens.accent, 0.1, 10, this),
                       0, Qt::AlignTop);
        body()->addLayout(row);
        ++m_tiles;
    }
}

} // namespace tovrin
