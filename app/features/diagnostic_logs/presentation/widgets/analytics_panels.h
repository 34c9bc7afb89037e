#pragma once

#include "features/diagnostic_logs/domain/entities/log_analytics.h"
#include "features/diagnostic_logs/presentation/widgets/analytics_panel_kit.h"

#include <QList>
#include <QString>

class QAreaSeries;
class QBarSet;
class QDateTimeAxis;
class QLineSeries;
class QPieSeries;
class QStackedBarSeries;
class QValueAxis;

namespace tovrin {

// The read-only panels of one analysis. Each is built from the result alone; a panel with nothing to
// show is hidden (its slot in a paired row stays blank).

// One of the six summary cards: an icon, the value in bold and the label below, in the card's colour.
struct KpiCardData {
    QString labelKey;
    QString value;
    QColor color;
    QString icon;
};

QList<KpiCardData> analyticsKpiCards(const LogAnalytics& analytics, const QColor& accent, const QColor& error,
                                     const QColor& secondary);
// Entries per minute over the whole seconds of the duration, one decimal; "0.0" under one second.
QString analyticsLogsPerMinute(const LogAnalytics& analytics);

// Cards flowing in rows 8 apart: all of them in one row from 500 wide, else two a row.
class KpiCardRow final : public QWidget {
    Q_OBJECT
public:
    KpiCardRow(int count, QWidget* parent = nullptr);

    int cardsPerRow() const { return m_perRow; }
    void addCard(QWidget* card);
    QList<QWidget*> cards() const { return m_cards; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int perRowFor(int width) const;
    void place();

    int m_count;
    int m_perRow = 2;
    QList<QWidget*> m_cards;
};

class AnalyticsSummaryWidget final : public QWidget {
    Q_OBJECT
public:
    explicit AnalyticsSummaryWidget(const LogAnalytics& analytics, QWidget* parent = nullptr);

    KpiCardRow* row() const { return m_row; }
    // The value and label texts and the colour of each card, in order.
    QStringList values() const;
    QList<QColor> colors() const { return m_colors; }

private:
    KpiCardRow* m_row;
    QList<QLabel*> m_values;
    QList<QColor> m_colors;
};

class AnalyticsHealthScoreWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    explicit AnalyticsHealthScoreWidget(const LogAnalytics& analytics, QWidget* parent = nullptr);

    QPieSeries* ring() const { return m_ring; }
    QLabel* scoreLabel() const { return m_score; }
    QLabel* bandLabel() const { return m_band; }
    QChartView* view() const { return m_view; }

private:
    QPieSeries* m_ring;
    QChartView* m_view;
    QLabel* m_score;
    QLabel* m_band;
};

class AnalyticsIssuesWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    explicit AnalyticsIssuesWidget(const LogAnalytics& analytics, QWidget* parent = nullptr);

    QLabel* badge() const { return m_badge; }
    QWidget* noIssuesIndicator() const { return m_noIssues; }
    QStringList tileTitles() const { return m_titles; }

private:
    QLabel* m_badge = nullptr;
    QWidget* m_noIssues = nullptr;
    QStringList m_titles;
};

class CategoryPieChartWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    static constexpr int kLegendSize = 8;

    explicit CategoryPieChartWidget(const LogAnalytics& analytics, QWidget* parent = nullptr);

    QPieSeries* series() const { return m_series; }
    QChartView* view() const { return m_view; }
    QStringList legendTexts() const;

private:
    QPieSeries* m_series;
    QChartView* m_view;
    QList<QLabel*> m_legend;
};

class LevelBarChartWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    explicit LevelBarChartWidget(const LogAnalytics& analytics, QWidget* parent = nullptr);

    // The five levels with bars, in their order on the x axis.
    static QList<LogLevel> barLevels();
    static QString tooltipFor(LogLevel level, qint64 count);

    QStackedBarSeries* series() const { return m_series; }
    QValueAxis* valueAxis() const { return m_axis; }
    QChartView* view() const { return m_view; }
    QList<QLabel*> axisLabels() const { return m_labels; }

private:
    QStackedBarSeries* m_series;
    QValueAxis* m_axis;
    QChartView* m_view;
    QList<QLabel*> m_labels;
};

class LogTimelineChartWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    // The four levels drawn, in order.
    static QList<LogLevel> lineLevels();

    explicit LogTimelineChartWidget(const LogAnalytics& analytics, QWidget* parent = nullptr);

    QList<QLineSeries*> lines() const { return m_lines; }
    QList<QAreaSeries*> areas() const { return m_areas; }
    QDateTimeAxis* timeAxis() const { return m_timeAxis; }
    QValueAxis* countAxis() const { return m_countAxis; }
    QChartView* view() const { return m_view; }

private:
    QList<QLineSeries*> m_lines;
    QList<QAreaSeries*> m_areas;
    QDateTimeAxis* m_timeAxis = nullptr;
    QValueAxis* m_countAxis = nullptr;
    QChartView* m_view = nullptr;
};

// One hotspot's bar: its length a share of the row, an error part and a warning part by weight.
class HotspotBar final : public QWidget {
    Q_OBJECT
public:
    HotspotBar(qint64 errors, qint64 warnings, qint64 max, QWidget* parent = nullptr);

    double lengthFraction() const { return m_fraction; }
    int errorWeight() const { return m_errorWeight; }
    // 0 when the hotspot has no warnings (no warning part).
    int warningWeight() const { return m_warningWeight; }
    QSize sizeHint() const override { return QSize(120, 14); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction;
    int m_errorWeight;
    int m_warningWeight;
};

class AnalyticsErrorHotspotsWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    static constexpr int kShown = 5;

    explicit AnalyticsErrorHotspotsWidget(const LogAnalytics& analytics, QWidget* parent = nullptr);

    QList<HotspotBar*> bars() const { return m_bars; }

private:
    QList<HotspotBar*> m_bars;
};

class AnalyticsErrorBurstsWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    explicit AnalyticsErrorBurstsWidget(const LogAnalytics& analytics, QWidget* parent = nullptr);

    QStringList lines() const { return m_lines; }

private:
    QStringList m_lines;
};

class AnalyticsDurationWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    explicit AnalyticsDurationWidget(const LogAnalytics& analytics, QWidget* parent = nullptr);

    QLabel* durationLabel() const { return m_duration; }
    QLabel* ratePill() const { return m_rate; }

private:
    QLabel* m_duration;
    QLabel* m_rate;
};

class AnalyticsTimeRangeWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    explicit AnalyticsTimeRangeWidget(const LogAnalytics& analytics, QWidget* parent = nullptr);

    QString rangeText() const { return m_text; }

private:
    QString m_text;
};

class AnalyticsTagsWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    static constexpr int kShown = 10;

    explicit AnalyticsTagsWidget(const LogAnalytics& analytics, QWidget* parent = nullptr);

    int rowCount() const { return m_rows; }

private:
    int m_rows = 0;
};

class AnalyticsRepeatedMessagesWidget final : public AnalyticsPanelCard {
    Q_OBJECT
public:
    static constexpr int kShown = 8;

    explicit AnalyticsRepeatedMessagesWidget(const LogAnalytics& analytics, QWidget* parent = nullptr);

    int tileCount() const { return m_tiles; }

private:
    int m_tiles = 0;
};

} // namespace tovrin
