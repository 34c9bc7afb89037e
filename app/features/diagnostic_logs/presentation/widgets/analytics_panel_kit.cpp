/*
 * Builds the shared pieces the diagnostic panels are put together from: labels, pills, legends,
 * cards, tappable rows, chart views and page wrappers. Label colours are fixed when a widget is
 * built, while cards and rows look theirs up at each paint. The pieces are handed to a Qt parent
 * or layout, which owns them from then on. One process-wide switch decides whether charts animate;
 * it is read while a chart view is being built, so it has to be set before that.
 */
#include "features/diagnostic_logs/presentation/widgets/analytics_panel_kit.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/log_level.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_log_colors.h"

#include <QBoxLayout>
#include <QChildEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QValueAxis>

#include <algorithm>

namespace tovrin {

namespace {

constexpr int kAnalyticsKitPadding = 16;
constexpr int kAnalyticsKitRadius = 12;
constexpr int kAnalyticsKitAnimationMs = 150;

// Holds the switch in a function-local static and hands out a reference, so the setter below
// writes the same variable that analyticsChartView reads.
bool& analyticsKitAnimationsEnabled() {
    static bool enabled = true;
    return enabled;
}

// Paints a short line, solid or dashed (3 drawn of every 5), in the given colour.
class AnalyticsKitLineSample final : public QWidget {
public:
    AnalyticsKitLineSample(bool dashed, QColor color, QWidget* parent)
        : QWidget(parent), m_dashed(dashed), m_color(color) {
        setFixedSize(16, 10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(m_color, 2);
        if (m_dashed) {
            pen.setDashPattern({1.5, 1.0}); // in pen widths: 3 px drawn, 2 blank
        }
        painter.setPen(pen);
        const qreal y = height() / 2.0;
        painter.drawLine(QPointF(0, y), QPointF(width(), y));
    }

private:
    bool m_dashed;
    QColor m_color;
};

class AnalyticsKitDot final : public QWidget {
public:
    AnalyticsKitDot(QColor color, QWidget* parent) : QWidget(parent), m_color(color) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(rect());
    }

private:
    QColor m_color;
};

// Keeps the full text apart from the text on screen, so that a label cut while narrow can grow
// back when it is widened. Code that needs the whole text reads accessibleName(), since text() may
// hold the cut form. Calling setText() directly does not change the stored text, and the next
// resize goes back to the stored one.
class AnalyticsKitElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;

    void setFullText(const QString& text) {
        m_full = text;
        setToolTip(QString());
        updateElision();
    }
    // A minimum width of 0 lets a layout squeeze the label below the width of its text; the height
    // stays that of a normal label.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        updateElision();
    }

private:
    void updateElision() {
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()));
        // Setting the text makes the layout recompute, which can lead to another resize, so an
        // unchanged result is skipped.
        if (shown != text()) {
            QLabel::setText(shown);
        }
        setAccessibleName(m_full);
    }

    QString m_full;
};

void addLevelItems(QBoxLayout* row, QWidget* parent) {
    for (LogLevel level : {LogLevel::error, LogLevel::warning, LogLevel::info, LogLevel::debug}) {
        auto* dot = new LegendDot(DiagnosticLogColors::level(level), logLevelName(level), parent);
        dot->setObjectName(QStringLiteral("legend.") + logLevelName(level));
        row->addWidget(dot);
    }
}

} // namespace

QLabel* analyticsLabel(const QString& text, qreal size, int weight, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Log text can contain markup; as plain text it is shown literally and not interpreted as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Font().withSize(size).withWeight(weight).toFont(label->font()));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QLabel* analyticsElidedLabel(const QString& text, qreal size, int weight, const QColor& color, QWidget* parent) {
    auto* label = new AnalyticsKitElidedLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Font().withSize(size).withWeight(weight).toFont(label->font()));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // The Ignored policy lets the layout hand out width without regard to how long the text is.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setFullText(text);
    // setFullText has just cut the text to the width of a widget that is not laid out yet. The
    // whole text is put back here, and the first resize cuts it to the real width.
    label->setText(text);
    return label;
}

QLabel* analyticsPill(const QString& text, const QColor& color, qreal opacity, qreal size, QWidget* parent) {
    QLabel* label = analyticsLabel(text, size, 600, color, parent);
    QColor background = color;
    background.setAlphaF(static_cast<float>(opacity));
    // HexArgb writes the alpha into the colour as #AARRGGBB, so just the background is see-through
    // and the text keeps its full colour.
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 2px 8px; }")
                             .arg(background.name(QColor::HexArgb)));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

// Picks a whole step so that four steps reach the largest count, then rounds the top up to a
// multiple of that step. For 10 the step is 13 / 4 = 3 and the range ends at 12, with ticks at 0,
// 3, 6, 9 and 12. For 5 the step is 2 and the range ends at 6. A count of 0 is treated as 1, which
// avoids a step of 0 and an empty range.
void setCountAxisRange(QValueAxis* axis, qint64 largest) {
    const qint64 top = std::max<qint64>(largest, 1);
    const qint64 step = (top + 3) / 4;
    axis->setRange(0, static_cast<double>(((top + step - 1) / step) * step));
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(static_cast<double>(step));
    axis->setLabelFormat(QStringLiteral("%d"));
}

void setAnalyticsChartAnimationsEnabled(bool enabled) {
    analyticsKitAnimationsEnabled() = enabled;
}

QChartView* analyticsChartView(QChart* chart, int height, QWidget* parent) {
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->legend()->hide();
    // The switch is read at this point, so changing it later leaves existing charts as they are.
    chart->setAnimationOptions(analyticsKitAnimationsEnabled() ? QChart::SeriesAnimations : QChart::NoAnimation);
    chart->setAnimationDuration(kAnalyticsKitAnimationMs);
    // The view takes ownership of the chart, so callers must not delete the chart or put it in a
    // second view.
    auto* view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFixedHeight(height);
    view->setFrameShape(QFrame::NoFrame);
    view->setStyleSheet(QStringLiteral("background: transparent"));
    // A chart is read by its name and description, not stopped at by the keyboard.
    view->setFocusPolicy(Qt::NoFocus);
    view->viewport()->setFocusPolicy(Qt::NoFocus);
    return view;
}

void describeChart(QChartView* view, const QString& name, const QString& description) {
    view->setAccessibleName(name);
    view->setAccessibleDescription(description);
}

// The title takes the free width of the header, so a badge added after it sits at the right edge.
// Panels add their content to body(), which this constructor places between the header and the
// final stretch.
AnalyticsPanelCard::AnalyticsPanelCard(const QString& objectName, const QString& title, QWidget* parent)
    : QFrame(parent) {
    setObjectName(objectName);
    const AppColorTokens& tokens = widgetColorTokens(parent);
    m_title = analyticsLabel(title, 14, 600, tokens.textPrimary, this);
    m_title->setObjectName(objectName + QStringLiteral(".title"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kAnalyticsKitPadding, kAnalyticsKitPadding, kAnalyticsKitPadding, kAnalyticsKitPadding);
    column->setSpacing(12);
    m_header = new QHBoxLayout();
    m_header->setSpacing(8);
    m_header->addWidget(m_title, 1);
    column->addLayout(m_header);
    m_body = new QVBoxLayout();
    m_body->setSpacing(8);
    column->addLayout(m_body);
    // A card stretched to its neighbour's height keeps its content at the top.
    column->addStretch(1);
    // A caller that passes an empty title has to set an accessible name of its own afterwards, as
    // the figure cards do.
    setAccessibleName(title);
}

void AnalyticsPanelCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainterPath path;
    // Moving the edges in by half a pixel centres the 1 px border on the pixels, so it is drawn
    // sharp and is not cut off at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kAnalyticsKitRadius, kAnalyticsKitRadius);
    painter.fillPath(path, tokens.surface);
    painter.setPen(QPen(tokens.borderLight, 1));
    painter.drawPath(path);
}

LegendDot::LegendDot(const QColor& color, const QString& label, QWidget* parent) : QWidget(parent), m_color(color) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new AnalyticsKitDot(color, this));
    m_label = analyticsLabel(label, 11, 500, widgetColorTokens(parent).textSecondary, this);
    row->addWidget(m_label);
    setAccessibleName(label);
}

QString LegendDot::text() const {
    return m_label->text();
}

LevelLegend::LevelLegend(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("levelLegend"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    addLevelItems(row, this);
    row->addStretch(1);
}

TimelineLegend::TimelineLegend(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timelineLegend"));
    const QColor secondary = widgetColorTokens(parent).textSecondary;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    addLevelItems(row, this);
    for (const bool dashed : {false, true}) {
        auto* item = new QWidget(this);
        item->setObjectName(dashed ? QStringLiteral("legend.B") : QStringLiteral("legend.A"));
        auto* itemRow = new QHBoxLayout(item);
        itemRow->setContentsMargins(0, 0, 0, 0);
        itemRow->setSpacing(4);
        itemRow->addWidget(new AnalyticsKitLineSample(dashed, secondary, item));
        itemRow->addWidget(
            analyticsLabel(dashed ? QStringLiteral("B") : QStringLiteral("A"), 11, 600, secondary, item));
        row->addWidget(item);
    }
    row->addStretch(1);
}

AnalyticsRowButton::AnalyticsRowButton(const QString& accessibleTitle, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent) {
    setAccessibleName(accessibleTitle);
    setText(accessibleTitle);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The callback is moved into the connection and lives as long as the button. An empty callback
    // makes a click do nothing.
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) {
            onTap();
        }
    });
}

QSize AnalyticsRowButton::sizeHint() const {
    return layout() != nullptr ? layout()->sizeHint() : QSize(120, 48);
}

// Reports no minimum width, so a row can shrink with its panel, while the height stays large
// enough for its layout.
QSize AnalyticsRowButton::minimumSizeHint() const {
    return layout() != nullptr ? QSize(0, layout()->minimumSize().height()) : QSize(0, 48);
}

// Parts laid on the row would otherwise take the mouse press themselves. Marking a direct child as
// transparent also covers what is nested inside it, so a click on a part reaches the button.
void AnalyticsRowButton::childEvent(QChildEvent* event) {
    QAbstractButton::childEvent(event);
    if (event->added() && event->child()->isWidgetType()) {
        static_cast<QWidget*>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void AnalyticsRowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppColorTokens& tokens = widgetColorTokens(this);
    if (isDown() || underMouse()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, tokens.surfaceSubtle);
    }
    if (hasFocus()) {
        painter.setPen(QPen(tokens.primary, 2));
        // The ring is drawn 1 px inside the edge because half of its 2 px pen falls outside the
        // path.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

// The scroll area takes ownership of the content and fits it to the viewport's width. The content
// must be able to shrink, because there is no horizontal bar to reach what sticks out.
QScrollArea* diagnosticsScroll(QWidget* content, const QString& objectName, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always present keeps the viewport width constant when the content grows, so
    // panels that depend on the width do not reflow back and forth.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    QPalette palette = scroll->viewport()->palette();
    palette.setColor(QPalette::Window, widgetColorTokens(parent).background);
    scroll->viewport()->setPalette(palette);
    content->setAutoFillBackground(true);
    content->setPalette(palette);
    return scroll;
}

QWidget* diagnosticsMessageView(int iconSize, qreal messageSize, const QString& objectName, const QString& icon,
                                const QColor& iconColor, const QString& title, const QString& message,
                                QWidget* parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* view = new QWidget(parent);
    view->setObjectName(objectName);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(new CIcon(iconSize, icon, iconColor, view), 0, Qt::AlignHCenter);
    QLabel* titleLabel = analyticsLabel(title, 16, 600, tokens.textPrimary, view);
    titleLabel->setObjectName(objectName + QStringLiteral(".title"));
    titleLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(titleLabel);
    QLabel* messageLabel = analyticsLabel(message, messageSize, 400, tokens.textSecondary, view);
    messageLabel->setObjectName(objectName + QStringLiteral(".message"));
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    column->addWidget(messageLabel);
    column->addStretch(1);
    return view;
}

// Both panels must be non-null. They end up owned by the returned row through their slots.
QWidget* diagnosticsPanelPair(const QMargins& margins, int spacing, QWidget* left, QWidget* right, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    for (QWidget* panel : {left, right}) {
        auto* slot = new QWidget(row);
        auto* slotLayout = new QVBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        panel->setParent(slot);
        slotLayout->addWidget(panel);
        // Ignoring the width hints and giving equal stretch splits the row evenly, however wide
        // the contents are: 608 px with no margins and a spacing of 8 gives 300 px to each half.
        slot->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(slot, 1);
    }
    return row;
}

} // namespace tovrin
