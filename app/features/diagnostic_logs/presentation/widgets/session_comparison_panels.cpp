/*
 * Builds the panels that set two log sessions side by side from one SessionComparison. The free
 * functions reduce a difference to text, colour and icon, or choose which categories to chart, and
 * the widget constructors lay out the results. Each widget is filled completely in its constructor
 * and keeps no reference to the comparison, so new data or new colours need new widgets. Side A
 * takes the accent colour and side B the error colour, except for the timeline's lines, where
 * colour means log level and the sides differ by line style. Charts own their series and axes, so
 * the pointers kept as members are borrowed.
 */
#include "features/diagnostic_logs/presentation/widgets/session_comparison_panels.h"

#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/presentation/widgets/analytics_panels.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_log_colors.h"

#include <QBoxLayout>
#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QToolTip>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tovrin {

namespace {

// One path for the duration delta, the duration columns and the time-range rows.
const QString kComparisonStopwatchIcon = QStringLiteral("assets/icons/clock-stopwatch.svg");

// Works on a copy, so the colour held in the shared tokens keeps its own alpha.
QColor comparisonAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The key serves three purposes: it ends both object names and is the translation key of the
// caption. The icon takes look.color while the number takes valueColor, so a card can show a muted
// icon beside a number in the primary text colour.
QWidget* comparisonCard(const QString& key, const DeltaLook& look, const QColor& valueColor, QWidget* parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* card = new AnalyticsPanelCard(QStringLiteral("comparisonCard.") + key, QString(), parent);
    // The card gets an empty title, so its title label is hidden.
    card->titleLabel()->hide();
    card->body()->addWidget(new CIcon(16, look.icon, look.color, card));
    QLabel* value = analyticsElidedLabel(look.text, 13, 700, valueColor, card);
    value->setObjectName(QStringLiteral("comparisonValue.") + key);
    card->body()->addWidget(value);
    QLabel* label = analyticsElidedLabel(tovrin::tr(key), 10, 500, tokens.textSecondary, card);
    card->body()->addWidget(label);
    // Uses the caption's accessible name because the visible caption may be elided; the card then
    // reads as one phrase of caption and value.
    card->setAccessibleName(label->accessibleName() + QStringLiteral(": ") + look.text);
    return card;
}

// The header row of a chart: its title and the two sides' legend dots.
void comparisonLegendHeader(AnalyticsPanelCard* card, const ComparisonColors& colors) {
    // A's dot comes first, matching the order in which the bars of each group are added.
    card->header()->addWidget(
        new LegendDot(colors.sideA, tovrin::tr(QStringLiteral("diagnosticLogs.comparison.sessionA")), card));
    card->header()->addSpacing(4);
    card->header()->addWidget(
        new LegendDot(colors.sideB, tovrin::tr(QStringLiteral("diagnosticLogs.comparison.sessionB")), card));
}

// The border takes the fill colour, so the bars show no contrasting outline. The set has no owner
// until it is appended to a series.
QBarSet* comparisonSet(const QString& letter, const QColor& color) {
    auto* set = new QBarSet(letter);
    set->setColor(color);
    set->setBorderColor(color);
    return set;
}

// The chart takes ownership of the series and both axes as they are added, so the axis handed back
// through axisOut is valid only as long as the chart. Both axes are hidden, and the calling
// widgets put their own row of labels under the view instead.
QChart* comparisonBarChart(QBarSeries* series, qsizetype groups, QValueAxis** axisOut, double largest) {
    auto* chart = new QChart();
    chart->addSeries(series);
    auto* categories = new QBarCategoryAxis();
    for (qsizetype i = 0; i < groups; ++i) {
        // QBarCategoryAxis ignores a duplicate category, so the group index is used as a name that
        // is sure to be unique.
        categories->append(QString::number(i));
    }
    categories->setVisible(false);
    chart->addAxis(categories, Qt::AlignBottom);
    // An axis can be attached only once it and the series are in the same chart, which is why
    // addSeries and addAxis come first.
    series->attachAxis(categories);
    auto* axis = new QValueAxis();
    // Leaves headroom above the tallest bar: a largest count of 50 gives a range of 0 to 60. When
    // all counts are zero the range is 0 to 1, since 0 to 0 would have no height.
    axis->setRange(0, largest > 0 ? 1.2 * largest : 1.0);
    axis->setVisible(false);
    chart->addAxis(axis, Qt::AlignLeft);
    series->attachAxis(axis);
    *axisOut = axis;
    return chart;
}

} // namespace

// The values fill the struct by position and must follow the order of its fields; as all are
// colours, a swap would still compile. Side B and "worse" share the error token, so a bad delta
// has the same colour as side B.
ComparisonColors ComparisonColors::of(const QWidget* widget) {
    const AppColorTokens& tokens = widgetColorTokens(widget);
    return {tokens.accent, tokens.error, tokens.textSecondary, QColor::fromRgba(DiagnosticLogColors::kSuccessGreen),
            tokens.error};
}

// The icon shows the direction of the change and the colour shows its verdict, independently of
// each other. With higherIsBetter false, -3 gives "-3" in the better colour with a downward
// chevron, and 5 gives "+5" in the worse colour with an upward one.
DeltaLook integerDeltaLook(qint64 value, bool higherIsBetter, const ComparisonColors& colors) {
    // QString::number writes the minus itself, so only positive values need a sign added.
    const QString text = value >= 1 ? QStringLiteral("+") + QString::number(value) : QString::number(value);
    // No change is neither better nor worse, whatever higherIsBetter says.
    if (value == 0) {
        return {text, colors.neutral, QStringLiteral("assets/icons/dots-horizontal.svg")};
    }
    const bool better = higherIsBetter ? value > 0 : value < 0;
    return {text, better ? colors.better : colors.worse,
            value > 0 ? QStringLiteral("assets/icons/chevron-up.svg")
                      : QStringLiteral("assets/icons/chevron-down.svg")};
}

// Text and verdict come from different precisions. 0.4 rounds to 0, so it is neutral, has the dots
// icon and gets no plus sign; 0.5 rounds to 1, so it is worse and gets one; -0.6 rounds to -1, so
// it is better.
DeltaLook errorRateDeltaLook(double points, const ComparisonColors& colors) {
    const auto rounded = static_cast<qint64>(std::lround(points)); // halves away from zero
    DeltaLook look = integerDeltaLook(rounded, false, colors);
    // "-0.0" reads as "0.0".
    const double shown = std::abs(points) < 0.05 ? 0.0 : points;
    // Replaces only the whole-number text; the colour and icon chosen from the rounded value stay.
    // A negative number brings its own minus sign.
    look.text =
        (rounded >= 1 ? QStringLiteral("+") : QString()) + QString::number(shown, 'f', 1) + QStringLiteral("pp");
    return look;
}

// Unlike the other deltas, the icon stays the stopwatch in every case, so direction shows only in
// the sign and the colour.
DeltaLook durationDeltaLook(DateTime::Duration delta, const ComparisonColors& colors) {
    const QString text = (delta.count() < 0 ? QStringLiteral("-") : QStringLiteral("+")) + formatLogDuration(delta);
    // duration_cast truncates towards zero, so a difference of 900 ms either way counts as 0
    // seconds and is neutral, while -1500 ms counts as -1 and is better.
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(delta).count();
    if (seconds == 0) {
        return {text, colors.neutral, kComparisonStopwatchIcon};
    }
    return {text, seconds < 0 ? colors.better : colors.worse, kComparisonStopwatchIcon};
}

// Adds up both sides' counts for each category before ranking. If A has 3 of one category and 1 of
// a second, and B has 4 of the second, the second comes first with 5 and the first follows with 3.
QList<LogCategory> comparedCategories(const SessionComparison& comparison) {
    std::vector<std::pair<LogCategory, qint64>> combined;
    const auto add = [&combined](const CategoryCounts& counts) {
        for (const auto& [category, count] : counts.items()) {
            // A linear search keeps the vector in the order categories were first met, which the
            // sort below uses to settle ties. The init capture copies the structured binding,
            // which a C++17 lambda cannot capture directly.
            auto found = std::find_if(combined.begin(), combined.end(),
                                      [category = category](const auto& item) { return item.first == category; });
            if (found == combined.end()) {
                combined.emplace_back(category, count);
            } else {
                found->second += count;
            }
        }
    };
    add(comparison.sessionA.categoryCounts);
    add(comparison.sessionB.categoryCounts);
    // The sort is stable, so equal totals keep their first-met order: A's categories, then those
    // found only in B. The chart order is thus the same for the same input.
    std::stable_sort(combined.begin(), combined.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    QList<LogCategory> categories;
    // The size check covers fewer than eight categories; with none at all the result is an empty
    // list.
    for (std::size_t i = 0; i < combined.size() && i < 8; ++i) {
        categories.append(combined.at(i).first);
    }
    return categories;
}

// Every card goes through the local add function, which also records its text and colour. Entry i
// of values() and colors() therefore describes card i, and a card added any other way would break
// that match.
ComparisonSummaryWidget::ComparisonSummaryWidget(const SessionComparison& comparison, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("comparisonSummary"));
    const ComparisonColors colors = ComparisonColors::of(parent);
    const AppColorTokens& tokens = widgetColorTokens(parent);
    m_row = new KpiCardRow(5, this);
    const auto add = [this](const QString& key, const DeltaLook& look, const QColor& valueColor) {
        m_row->addCard(comparisonCard(key, look, valueColor, m_row));
        m_values.append(look.text);
        // Records the look's own colour, which for the last card is the icon's colour and not that
        // of the number.
        m_colors.append(look.color);
    };
    // More entries in total counts as better, whereas for errors, warnings and the error rate a
    // rise counts as worse.
    const DeltaLook total = integerDeltaLook(comparison.totalDelta, true, colors);
    add(QStringLiteral("diagnosticLogs.comparison.deltaTotal"), total, total.color);
    const DeltaLook errors = integerDeltaLook(comparison.levelDeltas.value(LogLevel::error), false, colors);
    add(QStringLiteral("diagnosticLogs.comparison.deltaErrors"), errors, errors.color);
    const DeltaLook warnings = integerDeltaLook(comparison.warningDelta, false, colors);
    add(QStringLiteral("diagnosticLogs.comparison.deltaWarnings"), warnings, warnings.color);
    const DeltaLook rate = errorRateDeltaLook(comparison.errorRateDelta, colors);
    add(QStringLiteral("diagnosticLogs.comparison.deltaErrorRate"), rate, rate.color);
    // This look is made by hand because it holds no difference: totals of 120 and 95 read "120 /
    // 95". The secondary text colour keeps the icon free of any verdict.
    const DeltaLook info{QString::number(comparison.sessionA.totalEntries) + QStringLiteral(" / ") +
                             QString::number(comparison.sessionB.totalEntries),
                         tokens.textSecondary, QStringLiteral("assets/icons/dataflow-01.svg")};
    add(QStringLiteral("diagnosticLogs.comparison.sessionAB"), info, tokens.textPrimary);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->addWidget(m_row);
}

// Lays out A's duration, the delta badge and B's duration in one row. The outer columns have equal
// stretch and the badge has none, so spare width goes to the two sides.
ComparisonDurationWidget::ComparisonDurationWidget(const SessionComparison& comparison, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("comparisonDuration"), QString(), parent) {
    titleLabel()->hide();
    const ComparisonColors colors = ComparisonColors::of(parent);
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // The returned layout has no owner until addLayout takes it, though its widgets already belong
    // to this card. Capturing by reference works because the lambda runs only inside the
    // constructor.
    const auto durationColumn = [&](const LogAnalytics& side, const QColor& color, const QString& key) {
        auto* column = new QVBoxLayout();
        column->setSpacing(2);
        column->addWidget(new CIcon(20, kComparisonStopwatchIcon, color, this), 0, Qt::AlignHCenter);
        QLabel* value = analyticsLabel(formatLogDuration(side.duration()), 14, 700, tokens.textPrimary, this);
        value->setAlignment(Qt::AlignCenter);
        column->addWidget(value);
        QLabel* label = analyticsLabel(tovrin::tr(key), 10, 500, tokens.textSecondary, this);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
        return column;
    };
    // Must be set before the badge is built, since the badge takes its text and colour from it.
    m_look = durationDeltaLook(comparison.durationDelta, colors);
    auto* row = new QHBoxLayout();
    row->addLayout(
        durationColumn(comparison.sessionA, colors.sideA, QStringLiteral("diagnosticLogs.comparison.durationA")), 1);
    m_badge = analyticsPill(m_look.text, m_look.color, 0.1, 11, this);
    m_badge->setObjectName(QStringLiteral("comparisonDuration.delta"));
    row->addSpacing(12);
    row->addWidget(m_badge, 0, Qt::AlignCenter);
    row->addSpacing(12);
    row->addLayout(
        durationColumn(comparison.sessionB, colors.sideB, QStringLiteral("diagnosticLogs.comparison.durationB")), 1);
    body()->addLayout(row);
}

// Gives each side one row: icon and caption in the side's colour, then start and end time in the
// primary text colour.
ComparisonTimeRangeWidget::ComparisonTimeRangeWidget(const SessionComparison& comparison, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("comparisonTimeRange"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.comparison.timeRange")), parent) {
    const ComparisonColors colors = ComparisonColors::of(parent);
    const AppColorTokens& tokens = widgetColorTokens(parent);
    const auto addRow = [&](const LogAnalytics& side, const QColor& color, const QString& key, const QString& name) {
        auto* row = new QHBoxLayout();
        row->setSpacing(6);
        row->addWidget(new CIcon(16, kComparisonStopwatchIcon, color, this));
        row->addWidget(analyticsLabel(tovrin::tr(key), 11, 600, color, this));
        QLabel* range = analyticsElidedLabel(formatLogRangeTime(side.startTime) + QStringLiteral("  →  ") +
                                                 formatLogRangeTime(side.endTime),
                                             11, 500, tokens.textPrimary, this);
        // The object name goes on the range label itself, so the two rows can be told apart when
        // looking them up.
        range->setObjectName(name);
        // Only the range stretches, so it takes the width left by the icon and caption and is
        // elided when that is too little.
        row->addWidget(range, 1);
        body()->addLayout(row);
    };
    addRow(comparison.sessionA, colors.sideA, QStringLiteral("diagnosticLogs.comparison.timeRangeA"),
           QStringLiteral("comparisonTimeRange.A"));
    addRow(comparison.sessionB, colors.sideB, QStringLiteral("diagnosticLogs.comparison.timeRangeB"),
           QStringLiteral("comparisonTimeRange.B"));
}

// Shows each side's own top tags in its own column. The columns are not matched, so the same tag
// may stand on different lines or on one side only.
ComparisonTagsWidget::ComparisonTagsWidget(const SessionComparison& comparison, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("comparisonTags"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.comparison.topTagsComparison")), parent) {
    const ComparisonColors colors = ComparisonColors::of(parent);
    const AppColorTokens& tokens = widgetColorTokens(parent);
    const auto tagColumn = [&](const LogAnalytics& side, const QColor& color, const QString& key) {
        auto* column = new QVBoxLayout();
        column->setSpacing(4);
        column->addWidget(analyticsLabel(tovrin::tr(key), 12, 600, color, this));
        // An empty list leaves the loop below with nothing to do, so this label keeps the column
        // from being just a heading.
        if (side.topTags.isEmpty()) {
            column->addWidget(analyticsLabel(tovrin::tr(QStringLiteral("diagnosticLogs.comparison.noTags")), 11, 400,
                                             tokens.textTertiary, this));
        }
        // mid() stops at the end of a shorter list. The tags are taken in the order they arrive;
        // nothing is sorted here.
        for (const TagCount& tag : side.topTags.mid(0, kShown)) {
            auto* line = new QHBoxLayout();
            line->addWidget(analyticsElidedLabel(tag.tag, 11, 500, tokens.textPrimary, this), 1);
            line->addWidget(analyticsPill(QString::number(tag.count), color, 0.1, 10, this));
            column->addLayout(line);
        }
        // Pushes the lines to the top, so columns of unequal length still start level.
        column->addStretch(1);
        return column;
    };
    auto* row = new QHBoxLayout();
    row->addLayout(tagColumn(comparison.sessionA, colors.sideA, QStringLiteral("diagnosticLogs.comparison.topTagsA")),
                   1);
    auto* divider = new QFrame(this);
    divider->setFixedWidth(1);
    // A plain QFrame paints nothing for its background by default; this makes it fill itself with
    // the Window colour set below, which is what draws the divider.
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, comparisonAlpha(tokens.border, 0.2));
    divider->setPalette(palette);
    row->addWidget(divider);
    row->addLayout(tagColumn(comparison.sessionB, colors.sideB, QStringLiteral("diagnosticLogs.comparison.topTagsB")),
                   1);
    body()->addLayout(row);
}

// For side A and a count of 12, the result is "A ", the level's name and ": 12". It is static and
// needs no chart, so the text can be had without a hover.
QString ComparisonLevelChartWidget::tooltipFor(bool sideA, LogLevel level, qint64 count) {
    return (sideA ? QStringLiteral("A ") : QStringLiteral("B ")) + logLevelName(level) + QStringLiteral(": ") +
           QString::number(count);
}

// The levels list sets the order for the bar values, the hover lookup, the number of chart groups
// and the label row. All four must walk the same list, or a bar would carry the wrong name.
ComparisonLevelChartWidget::ComparisonLevelChartWidget(const SessionComparison& comparison, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("comparisonLevels"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.comparison.levelComparison")), parent) {
    const ComparisonColors colors = ComparisonColors::of(parent);
    comparisonLegendHeader(this, colors);
    const QList<LogLevel> levels = LevelBarChartWidget::barLevels();
    m_series = new QBarSeries();
    QBarSet* a = comparisonSet(QStringLiteral("A"), colors.sideA);
    QBarSet* b = comparisonSet(QStringLiteral("B"), colors.sideB);
    qint64 largest = 0;
    QStringList description;
    for (LogLevel level : levels) {
        const qint64 countA = comparison.sessionA.levelCounts.value(level);
        const qint64 countB = comparison.sessionB.levelCounts.value(level);
        a->append(static_cast<qreal>(countA));
        b->append(static_cast<qreal>(countB));
        // One maximum over both sides, so A's and B's bars share a scale and their heights can be
        // compared.
        largest = std::max({largest, countA, countB});
        // Collects the numbers as text for the chart's description, for instance a level's name
        // followed by "A 4 B 7".
        description.append(QStringLiteral("%1 A %2 B %3").arg(logLevelName(level)).arg(countA).arg(countB));
    }
    for (QBarSet* set : {a, b}) {
        const bool sideA = set == a;
        // The handler runs long after the constructor, so it holds copies of the list and the side
        // flag. The index is checked before at(), which must not be called out of range, and the
        // count is read back from the set.
        connect(set, &QBarSet::hovered, this, [levels, set, sideA](bool status, int index) {
            if (status && index >= 0 && index < levels.size()) {
                QToolTip::showText(QCursor::pos(),
                                   tooltipFor(sideA, levels.at(index), static_cast<qint64>(set->at(index))));
            } else {
                QToolTip::hideText();
            }
        });
    }
    // The series takes ownership of the sets, and the order of these two calls puts A's bar before
    // B's in each group.
    m_series->append(a);
    m_series->append(b);
    m_series->setBarWidth(0.6);
    QChart* chart = comparisonBarChart(m_series, levels.size(), &m_axis, static_cast<double>(largest));
    m_view = analyticsChartView(chart, 180, this);
    m_view->setObjectName(QStringLiteral("comparisonLevels.chart"));
    describeChart(m_view, tovrin::tr(QStringLiteral("diagnosticLogs.comparison.levelComparison")),
                  description.join(QStringLiteral(", ")));
    body()->addWidget(m_view);
    // Stands in for the hidden category axis: one label per level, all with equal stretch, so the
    // row splits its width as evenly as the bar groups do.
    auto* labels = new QHBoxLayout();
    for (LogLevel level : levels) {
        QLabel* label = analyticsLabel(logLevelLabel(level), 11, 600, DiagnosticLogColors::level(level), this);
        label->setAlignment(Qt::AlignCenter);
        labels->addWidget(label, 1);
    }
    body()->addLayout(labels);
}

// Follows the same steps as the level chart, but the groups depend on the data: comparedCategories
// picks and orders them, so their number ranges from none to eight.
ComparisonBarChartWidget::ComparisonBarChartWidget(const SessionComparison& comparison, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("comparisonCategories"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.analytics.categories")), parent) {
    const ComparisonColors colors = ComparisonColors::of(parent);
    comparisonLegendHeader(this, colors);
    const QList<LogCategory> categories = comparedCategories(comparison);
    m_series = new QBarSeries();
    QBarSet* a = comparisonSet(QStringLiteral("A"), colors.sideA);
    QBarSet* b = comparisonSet(QStringLiteral("B"), colors.sideB);
    qint64 largest = 0;
    QStringList description;
    for (LogCategory category : categories) {
        // A category that occurs in just one session is still looked up in both, so each set gets
        // one value per group and the indices stay aligned.
        const qint64 countA = comparison.sessionA.categoryCounts.value(category);
        const qint64 countB = comparison.sessionB.categoryCounts.value(category);
        a->append(static_cast<qreal>(countA));
        b->append(static_cast<qreal>(countB));
        largest = std::max({largest, countA, countB});
        description.append(
            QStringLiteral("%1 A %2 B %3").arg(logCategoryDisplayName(category)).arg(countA).arg(countB));
    }
    for (QBarSet* set : {a, b}) {
        const bool sideA = set == a;
        // Copies the categories for later hovers. The tooltip gives the full category name, which
        // the shortened labels under the chart do not.
        connect(set, &QBarSet::hovered, this, [categories, set, sideA](bool status, int index) {
            if (status && index >= 0 && index < categories.size()) {
                QToolTip::showText(QCursor::pos(), (sideA ? QStringLiteral("A ") : QStringLiteral("B ")) +
                                                       logCategoryDisplayName(categories.at(index)) +
                                                       QStringLiteral(": ") +
                                                       QString::number(static_cast<qint64>(set->at(index))));
            } else {
                QToolTip::hideText();
            }
        });
    }
    m_series->append(a);
    m_series->append(b);
    m_series->setBarWidth(0.6);
    QChart* chart = comparisonBarChart(m_series, categories.size(), &m_axis, static_cast<double>(largest));
    m_view = analyticsChartView(chart, 200, this);
    m_view->setObjectName(QStringLiteral("comparisonCategories.chart"));
    describeChart(m_view, tovrin::tr(QStringLiteral("diagnosticLogs.analytics.categories")),
                  description.join(QStringLiteral(", ")));
    body()->addWidget(m_view);
    auto* labels = new QHBoxLayout();
    for (LogCategory category : categories) {
        // Three letters let up to eight labels fit side by side. Names with the same first three
        // letters look alike here and differ only in the tooltip and the chart description.
        const QString label = logCategoryDisplayName(category).left(3);
        QLabel* text = analyticsLabel(label, 9, 600, DiagnosticLogColors::category(category), this);
        text->setAlignment(Qt::AlignCenter);
        labels->addWidget(text, 1);
        // Keeps the shortened text, in group order, for groupLabels().
        m_groupLabels.append(label);
    }
    body()->addLayout(labels);
}

// Works in three passes: find the time span of both sides, build the lines while tracking the
// largest count, then create the axes and attach the lines. The axes come last because their
// ranges depend on what the earlier passes found.
ComparisonTimelineWidget::ComparisonTimelineWidget(const SessionComparison& comparison, QWidget* parent)
    : AnalyticsPanelCard(QStringLiteral("comparisonTimeline"),
                         tovrin::tr(QStringLiteral("diagnosticLogs.comparison.timelineComparison")), parent) {
    body()->addWidget(new TimelineLegend(this));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // The span covers both sides in absolute time, so sessions from different hours appear apart
    // on the axis and are not shifted to a common start.
    std::optional<qint64> first;
    std::optional<qint64> last;
    for (const LogAnalytics* side : {&comparison.sessionA, &comparison.sessionB}) {
        for (const TimelineBucket& bucket : side->timeline) {
            const qint64 ms = bucket.start.millisecondsSinceEpoch();
            first = first ? std::min(*first, ms) : ms;
            last = last ? std::max(*last, ms) : ms;
        }
    }
    // Without buckets only the legend is shown. timeAxis() and view() then stay null and lines()
    // stays empty, so callers must check. Testing first is enough, as last is always set along
    // with it.
    if (!first) {
        return;
    }
    auto* chart = new QChart();
    qint64 largest = 0;
    QStringList description;
    for (const LogAnalytics* side : {&comparison.sessionA, &comparison.sessionB}) {
        // One point makes no line. The side's single bucket has still widened the time span found
        // above.
        if (side->timeline.size() < 2) {
            continue;
        }
        // Compares addresses, which works because the loop walks pointers to the two members
        // themselves.
        const bool sideA = side == &comparison.sessionA;
        for (LogLevel level : LogTimelineChartWidget::lineLevels()) {
            const QColor color = DiagnosticLogColors::level(level);
            auto* line = new QLineSeries();
            line->setName((sideA ? QStringLiteral("A ") : QStringLiteral("B ")) + logLevelName(level));
            qint64 total = 0;
            for (const TimelineBucket& bucket : side->timeline) {
                const qint64 count = bucket.levelCounts.value(level);
                // Covers every line drawn on either side, so the count axis fits them all; a
                // skipped side adds nothing.
                largest = std::max(largest, count);
                total += count;
                // QDateTimeAxis works in milliseconds since the epoch, so x uses that same unit.
                line->append(static_cast<qreal>(bucket.start.millisecondsSinceEpoch()), static_cast<qreal>(count));
            }
            // Colour is taken by the level, so the side shows in the stroke: A is thick and solid,
            // B thin and dashed.
            QPen pen(color, sideA ? 2.5 : 1.5);
            if (!sideA) {
                pen.setDashPattern({6.0 / 1.5, 4.0 / 1.5}); // 6 drawn, 4 blank, in pen widths
            }
            line->setPen(pen);
            line->setPointsVisible(false);
            // The hovered point lies on the line and can fall between two buckets, so its y is
            // rounded: 3.6 shows as 4.
            connect(line, &QLineSeries::hovered, this, [color](const QPointF& point, bool state) {
                if (state) {
                    QToolTip::showText(QCursor::pos(), QStringLiteral("<span style=\"color:%1\">%2</span>")
                                                           .arg(color.name())
                                                           .arg(std::llround(point.y())));
                } else {
                    QToolTip::hideText();
                }
            });
            chart->addSeries(line);
            m_lines.append(line);
            description.append(line->name() + QStringLiteral(" ") + QString::number(total));
        }
    }
    const qint64 end = *last > *first ? *last : *first + 4; // quarter steps of 1 ms on an empty range
    m_timeAxis = new QDateTimeAxis();
    m_timeAxis->setFormat(QStringLiteral("HH:mm"));
    // Five ticks make four equal steps: a span of two hours gets a label every 30 minutes.
    m_timeAxis->setTickCount(5);
    // These QDateTime values are in local time, so the labels are too.
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(*first), QDateTime::fromMSecsSinceEpoch(end));
    m_timeAxis->setGridLineVisible(false);
    m_timeAxis->setLineVisible(false);
    m_timeAxis->setLabelsColor(tokens.textSecondary);
    QFont axisFont = m_timeAxis->labelsFont();
    axisFont.setPixelSize(10);
    m_timeAxis->setLabelsFont(axisFont);
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    auto* counts = new QValueAxis();
    // Called only now, because largest is final only after both sides have been walked.
    setCountAxisRange(counts, largest);
    counts->setLineVisible(false);
    counts->setGridLinePen(QPen(comparisonAlpha(tokens.border, 0.15), 0.5));
    counts->setLabelsColor(tokens.textSecondary);
    counts->setLabelsFont(axisFont);
    chart->addAxis(counts, Qt::AlignLeft);
    // Lines and axes must all be in the chart by this point. Attaching every line to the same two
    // axes puts both sessions on one scale.
    for (QLineSeries* line : m_lines) {
        line->attachAxis(m_timeAxis);
        line->attachAxis(counts);
    }
    m_view = analyticsChartView(chart, 200, this);
    m_view->setObjectName(QStringLiteral("comparisonTimeline.chart"));
    describeChart(m_view, tovrin::tr(QStringLiteral("diagnosticLogs.comparison.timelineComparison")),
                  description.join(QStringLiteral(", ")));
    body()->addWidget(m_view);
}

} // namespace tovrin
