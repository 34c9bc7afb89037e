#pragma once

#include "features/diagnostic_logs/domain/entities/session_comparison.h"
#include "features/diagnostic_logs/presentation/widgets/analytics_panel_kit.h"

#include <QList>
#include <QString>

class QBarSeries;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

namespace tovrin {

class KpiCardRow;

// How a difference reads: its text, colour and icon.
struct DeltaLook {
    QString text;
    QColor color;
    QString icon;
};

struct ComparisonColors {
    QColor sideA;   // the accent colour
    QColor sideB;   // the error colour
    QColor neutral; // the secondary text colour
    QColor better;  // the success green
    QColor worse;   // the error colour

    static ComparisonColors of(const QWidget* widget);
};

// An integer difference: "+5", "0", "-3"; green in the better direction.
DeltaLook integerDeltaLook(qint64 value, bool higherIsBetter, const ComparisonColors& colors);
// An error-rate difference in percentage points: "0.4pp", "+0.5pp", "-0.6pp"; higher is worse, judged by
// the nearest whole point.
DeltaLook errorRateDeltaLook(double points, const ComparisonColors& colors);
// B's duration minus A's: "-45s" green when B is shorter, "+0s" neutral under a second.
DeltaLook durationDeltaLook(DateTime::Duration delta, const ComparisonColors& colors);
// The categories of both sides by combined count, at most eight.
QList<LogCategory> comparedCategories(const SessionComparison& comparison);

class ComparisonSummaryWidget final : public QWidget {
    Q_OBJECT
public:
    explicit ComparisonSummaryWidget(const SessionComparison& comparison, QWidget* parent = nullptr);

    KpiCardRow* row() const { return m_row; }
    QStringList values() const { return m_values; }
    QList<QColor> colors() const { return m_colors; }

private:
    KpiCardRow* m_row;
    QStringList m_values;
    QList<QColor> m_colors;
};

class ComparisonDurationWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    explicit ComparisonDurationWidget(const SessionComparison& comparison, QWidget* parent = nullptr);

    QLabel* badge() const { return m_badge; }
    DeltaLook look() const { return m_look; }

private:
    QLabel* m_badge;
    DeltaLook m_look;
};

class ComparisonTimeRangeWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    explicit ComparisonTimeRangeWidget(const SessionComparison& comparison, QWidget* parent = nullptr);
};

class ComparisonTagsWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    static constexpr int kShown = 5;
    explicit ComparisonTagsWidget(const SessionComparison& comparison, QWidget* parent = nullptr);
};

class ComparisonLevelChartWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    explicit ComparisonLevelChartWidget(const SessionComparison& comparison, QWidget* parent = nullptr);

    static QString tooltipFor(bool sideA, LogLevel level, qint64 count);

    QBarSeries* series() const { return m_series; }
    QValueAxis* valueAxis() const { return m_axis; }
    QChartView* view() const { return m_view; }

private:
    QBarSeries* m_series;
    QValueAxis* m_axis;
    QChartView* m_view;
};

class ComparisonBarChartWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    explicit ComparisonBarChartWidget(const SessionComparison& comparison, QWidget* parent = nullptr);

    QBarSeries* series() const { return m_series; }
    QValueAxis* valueAxis() const { return m_axis; }
    QChartView* view() const { return m_view; }
    QStringList groupLabels() const { return m_groupLabels; }

private:
    QBarSeries* m_series;
    QValueAxis* m_axis;
    QChartView* m_view;
    QStringList m_groupLabels;
};

class ComparisonTimelineWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    explicit ComparisonTimelineWidget(const SessionComparison& comparison, QWidget* parent = nullptr);

    // A's lines first, then B's; a side with fewer than two buckets draws none.
    QList<QLineSeries*> lines() const { return m_lines; }
    QDateTimeAxis* timeAxis() const { return m_timeAxis; }
    QChartView* view() const { return m_view; }

private:
    QList<QLineSeries*> m_lines;
    QDateTimeAxis* m_timeAxis = nullptr;
    QChartView* m_view = nullptr;
};

} // namespace tovrin
