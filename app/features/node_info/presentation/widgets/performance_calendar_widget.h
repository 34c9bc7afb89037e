#pragma once

#include <QAbstractButton>
#include <QDate>
#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;

namespace tovrin {

class SvgIconButton;

// One day of the calendar's grid: its number, a light circle for today, a filled one for the chosen
// day, and a dot under the number when the day has values.
class PerformanceCalendarDayCell final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal kDotDiameter = 4;
    // The dot's lower edge stands this far above the cell's bottom.
    static constexpr qreal kDotBottomInset = 1;

    struct Look {
        QDate day;
        bool inMonth = true;
        bool isToday = false;
        bool isSelected = false;
        bool hasData = false;
        bool isWeekend = false;
        bool isSelectable = true;
    };

    explicit PerformanceCalendarDayCell(QWidget* parent = nullptr);

    void setLook(const Look& look);
    const Look& look() const { return m_look; }
    // Where the dot is drawn (also when the day has none).
    QRectF dotRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
};

// The month calendar of the timeline: one month at a time with previous and next buttons (and a
// horizontal swipe), weeks from Monday, days from 1 January 2020 to 1 January 2100. Days with values
// carry a dot; today and the chosen day are marked; choosing a day calls back.
//
// Assistive technology reads the grid as a list named after the month whose items are the days (each
// named with its date and marks, pressed to choose it). From the keyboard Tab reaches one day (the
// chosen one, else today, else the first of the month); the arrow keys move a day or a week, Page Up and
// Page Down a month, Home and End to the week's ends, Enter or Space chooses, Escape asks to close.
class PerformanceCalendarWidget final : public QWidget {
    Q_OBJECT
public:
    static const QDate kFirstDay;
    static const QDate kLastDay;
    static constexpr int kCellHeight = 40;
    // How far a drag must go sideways to change the month.
    static constexpr int kSwipeDistance = 48;

    PerformanceCalendarWidget(QSet<QDate> datesWithData, std::optional<QDate> selectedDate, QDate today,
                              std::function<void(const QDate&)> onDaySelected, QWidget* parent = nullptr);

    // Shows the month of the chosen day, or today's month when none is chosen.
    void setData(QSet<QDate> datesWithData, std::optional<QDate> selectedDate, QDate today);

    // Updates the dots and the chosen day, staying on the month shown.
    void setMarks(QSet<QDate> datesWithData, std::optional<QDate> selectedDate);

    // The first day of the month shown.
    const QDate& month() const { return m_month; }
    // Moves to another month, kept within January 2020 … January 2100. False when it could not move.
    bool showMonth(const QDate& anyDayOfMonth);
    bool showPreviousMonth();
    bool showNextMonth();

    QLabel* titleLabel() const { return m_title; }
    QWidget* grid() const { return m_grid; }
    // The day the keyboard is on (or comes to by Tab).
    const QDate& focusDay() const { return m_focusDay; }
    // Gives the keyboard to that day's cell.
    void focusDayCell();
    SvgIconButton* previousButton() const { return m_previous; }
    SvgIconButton* nextButton() const { return m_next; }
    // The visible cells of the grid, Monday of the first week first.
    QList<PerformanceCalendarDayCell*> visibleCells() const;
    // The visible cell of a day, or null.
    PerformanceCalendarDayCell* cellOf(const QDate& day) const;

    // "March 2026".
    static QString monthTitle(const QDate& month);

Q_SIGNALS:
    // Escape on a day: the calendar is to close.
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    bool handleSwipe(int dx);
    // Moves the keyboard to a day, turning the month when the day lies in another.
    void moveFocusTo(const QDate& day);
    bool handleKey(PerformanceCalendarDayCell* cell, const QKeyEvent* event);

    QSet<QDate> m_datesWithData;
    std::optional<QDate> m_selectedDate;
    QDate m_today;
    QDate m_month;
    QDate m_focusDay;
    std::function<void(const QDate&)> m_onDaySelected;
    QLabel* m_title = nullptr;
    QWidget* m_grid = nullptr;
    SvgIconButton* m_previous = nullptr;
    SvgIconButton* m_next = nullptr;
    QList<QLabel*> m_weekdays;
    QList<PerformanceCalendarDayCell*> m_cells;
    std::optional<QPoint> m_pressAt;
    int m_wheelAccumulated = 0;
};

} // namespace tovrin
