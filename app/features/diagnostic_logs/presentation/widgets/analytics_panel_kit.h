#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QMargins>
#include <QString>

#include <functional>
#include <optional>

class QBoxLayout;
class QChart;
class QChartView;
class QLabel;
class QValueAxis;
class QVBoxLayout;

class QScrollArea;

namespace tovrin {

// A plain label: given size and weight, colour, one line cut with an ellipsis unless wrapping.
QLabel* analyticsLabel(const QString& text, qreal size, int weight, const QColor& color, QWidget* parent = nullptr);
// Two panels side by side in equal halves, each keeping its own height.
QWidget* diagnosticsPanelPair(const QMargins& margins, int spacing, QWidget* left, QWidget* right, QWidget* parent);
// A panel over `data`; one with nothing to show renders nothing.
template <typename Panel, typename Data>
Panel* diagnosticsPanel(const Data& data, bool hidden, QWidget* parent) {
    auto* panel = new Panel(data, parent);
    if (hidden) {
        panel->setVisible(false);
        panel->setAttribute(Qt::WA_DontShowOnScreen);
    }
    return panel;
}
// A vertical scroll over `content` on the page's background, named `objectName`.
QScrollArea* diagnosticsScroll(QWidget* content, const QString& objectName, QWidget* parent);
// A centred icon, title and message (the empty and failure views); the labels are named
// "<objectName>.title" and "<objectName>.message".
QWidget* diagnosticsMessageView(int iconSize, qreal messageSize, const QString& objectName, const QString& icon,
                                const QColor& iconColor, const QString& title, const QString& message, QWidget* parent);
// The same label cutting its text to the width it gets.
QLabel* analyticsElidedLabel(const QString& text, qreal size, int weight, const QColor& color,
                             QWidget* parent = nullptr);
// A small rounded pill: the text in `color` on `color` at the given opacity.
QLabel* analyticsPill(const QString& text, const QColor& color, qreal opacity = 0.1, qreal size = 11,
                      QWidget* parent = nullptr);
// A count axis from 0 whose whole-number ticks, at most five, cover the largest count.
void setCountAxisRange(QValueAxis* axis, qint64 largest);
// Whether charts animate their changes (on by default; tests and grabs turn it off to read final states).
void setAnalyticsChartAnimationsEnabled(bool enabled);
// A chart view without margins, legend or background, animating over 150 ms, named for a reader.
QChartView* analyticsChartView(QChart* chart, int height, QWidget* parent = nullptr);
// A chart's reading for a screen reader: "error 12, warning 3".
void describeChart(QChartView* view, const QString& name, const QString& description);

// The card every panel sits in: the surface colour, padded 16, the title on top.
class AnalyticsPanelCard : public QFrame {
    Q_OBJECT
public:
    AnalyticsPanelCard(const QString& objectName, const QString& title, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    // The row holding the title; more can follow it.
    QBoxLayout* header() const { return m_header; }
    QVBoxLayout* body() const { return m_body; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QBoxLayout* m_header;
    QVBoxLayout* m_body;
};

// A small dot in a colour with a short label after it.
class LegendDot final : public QWidget {
    Q_OBJECT
public:
    LegendDot(const QColor& color, const QString& label, QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    QString text() const;

private:
    QColor m_color;
    QLabel* m_label;
};

// Error, warning, info and debug, each a dot in its level colour and the level's name.
class LevelLegend final : public QWidget {
    Q_OBJECT
public:
    explicit LevelLegend(QWidget* parent = nullptr);
};

// The four level items, then "A" after a short solid line and "B" after a short dashed one.
class TimelineLegend final : public QWidget {
    Q_OBJECT
public:
    explicit TimelineLegend(QWidget* parent = nullptr);
};

// A row a user picks: one button, named for a reader by its title, with its own layout of parts.
class AnalyticsRowButton final : public QAbstractButton {
    Q_OBJECT
public:
    AnalyticsRowButton(const QString& accessibleTitle, std::function<void()> onTap, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;
};

} // namespace tovrin
