/*
 * Shows one month as a grid of day buttons and reports a chosen day through a callback. A click
 * does not move the selection; that changes only through setData or setMarks. The cells are
 * created once and reused: refresh() works out each cell's date and marks from the month, the
 * selection, today and the keyboard's day, and every change of these ends there. Keys, swipes and
 * wheel turns become month or focus changes, held between kFirstDay and kLastDay.
 */
#include "features/node_info/presentation/widgets/performance_calendar_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/performance_timeline_ids.h"

#include <QAccessibleActionInterface>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace tovrin {

namespace {

// Six rows cover the longest case: 31 days starting on a Sunday need 6 + 31 = 37 cells, more than
// five rows hold.
constexpr int kCalendarWeeks = 6;
constexpr int kCalendarDaysPerWeek = 7;
constexpr int kCalendarCircleDiameter = 30;
// One notch of an ordinary mouse wheel in Qt's angle units.
constexpr int kCalendarWheelStep = 120;

// Month and weekday names follow the program's language, which is English.
const QLocale& calendarLocale() {
    static const QLocale locale(QLocale::English, QLocale::UnitedKingdom);
    return locale;
}

// The first day stands for its month, so months can be compared and clamped as plain dates.
QDate calendarFirstOfMonth(const QDate& day) {
    return QDate(day.year(), day.month(), 1);
}

} // namespace

const QDate PerformanceCalendarWidget::kFirstDay(2020, 1, 1);
// Being the 1st, this leaves January 2100 with a single selectable day.
const QDate PerformanceCalendarWidget::kLastDay(2100, 1, 1);

PerformanceCalendarDayCell::PerformanceCalendarDayCell(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::ClickFocus);
    // The press action runs click(), so assistive technology takes the same route as the mouse.
    AccessibleSemantics::set(this, QAccessible::ListItem,
                             {{QAccessibleActionInterface::pressAction(), [this] { click(); }}});
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(PerformanceCalendarWidget::kCellHeight);
}

QSize PerformanceCalendarDayCell::sizeHint() const {
    return QSize(PerformanceCalendarWidget::kCellHeight, PerformanceCalendarWidget::kCellHeight);
}

void PerformanceCalendarDayCell::setLook(const Look& look) {
    m_look = look;
    // Cells are reused, so the object name moves with the date: after a month change the same name
    // may belong to another cell.
    setObjectName(PerformanceTimelineIds::calendarDay(look.day));
    setText(QString::number(look.day.day()));
    setEnabled(look.isSelectable);
    // The visible text is only the number, so the spoken name carries the rest: "Friday, 1 March
    // 2024", then today, selected and has-values, in that order, where they apply.
    QString spoken = calendarLocale().toString(look.day, QStringLiteral("dddd, d MMMM yyyy"));
    if (look.isToday) {
        spoken += QStringLiteral(", ") + tovrin::tr(QStringLiteral("today"));
    }
    if (look.isSelected) {
        spoken += QStringLiteral(", ") + tovrin::tr(QStringLiteral("selected"));
    }
    if (look.hasData) {
        spoken += QStringLiteral(", ") + tovrin::tr(QStringLiteral("hasValues"));
    }
    setAccessibleName(spoken);
    update();
}

QRectF PerformanceCalendarDayCell::dotRect() const {
    // Placed from the cell's bottom edge, independently of the circle's size.
    const qreal bottom = height() - kDotBottomInset;
    return QRectF(width() / 2.0 - kDotDiameter / 2, bottom - kDotDiameter, kDotDiameter, kDotDiameter);
}

void PerformanceCalendarDayCell::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Small cells shrink the circle: one 30 wide and at least as high gets 30 - 6 = 24.
    const qreal diameter = std::min<qreal>(kCalendarCircleDiameter, std::min(width(), height()) - 6);
    // Raised a little, so the dot under the number stays clear of the circle.
    const QRectF circle(width() / 2.0 - diameter / 2, height() / 2.0 - diameter / 2 - 2, diameter, diameter);
    QColor textColour = m_look.inMonth ? tokens.textPrimary : tokens.textSecondary;
    // Later choices override earlier ones: being out of range beats the month's colour, and being
    // selected beats both.
    if (!m_look.isSelectable) {
        textColour = tokens.textTertiary;
    }
    // The chosen day's mark wins over today's.
    if (m_look.isSelected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens.accent);
        painter.drawEllipse(circle);
        textColour = tokens.onPrimary;
    } else if (m_look.isToday) {
        QColor light = tokens.accent;
        light.setAlphaF(0.2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(light);
        painter.drawEllipse(circle);
    }
    // Drawn after the fill and one unit outside it, so the ring can be seen on a selected day too.
    if (hasFocus()) {
        painter.setPen(QPen(tokens.primary, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(-1, -1, 1, 1));
    }
    QFont dayFont = Font().s14().withWeight(m_look.isSelected || m_look.isToday ? 600 : 400).toFont(font());
    painter.setFont(dayFont);
    painter.setPen(textColour);
    painter.drawText(circle, Qt::AlignCenter, text());
    if (m_look.hasData) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens.accent);
        painter.drawEllipse(dotRect());
    }
}

PerformanceCalendarWidget::PerformanceCalendarWidget(QSet<QDate> datesWithData, std::optional<QDate> selectedDate,
                                                     QDate today, std::function<void(const QDate&)> onDaySelected,
                                                     QWidget* parent)
    : QWidget(parent), m_onDaySelected(std::move(onDaySelected)) {
    setObjectName(QLatin1String(PerformanceTimelineIds::kCalendar));
    setAccessibleName(tovrin::tr(QStringLiteral("chooseDate")));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const AppColorTokens& tokens = widgetColorTokens(parent);

    m_previous = new SvgIconButton(
        20, QStringLiteral("assets/icons/chevron-left.svg"), [this] { showPreviousMonth(); }, tokens.textPrimary, 6,
        this);
    m_previous->setObjectName(QLatin1String(PerformanceTimelineIds::kCalendarPrevious));
    m_previous->setAccessibleName(tovrin::tr(QStringLiteral("previousMonth")));
    m_previous->setToolTip(m_previous->accessibleName());
    m_next = new SvgIconButton(
        20, QStringLiteral("assets/icons/chevron-right.svg"), [this] { showNextMonth(); }, tokens.textPrimary, 6, this);
    m_next->setObjectName(QLatin1String(PerformanceTimelineIds::kCalendarNext));
    m_next->setAccessibleName(tovrin::tr(QStringLiteral("nextMonth")));
    m_next->setToolTip(m_next->accessibleName());
    m_title = new QLabel(this);
    m_title->setObjectName(QLatin1String(PerformanceTimelineIds::kCalendarTitle));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(Font().s16().w600().toFont(font()));
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_title->setPalette(titlePalette);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_previous);
    header->addWidget(m_title, 1);
    header->addWidget(m_next);

    m_grid = new QWidget(this);
    m_grid->setObjectName(QStringLiteral("performanceCalendarGrid"));
    AccessibleSemantics::set(m_grid, QAccessible::List);
    auto* grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    // Qt numbers weekdays from 1 for Monday to 7 for Sunday, so weekday - 1 is the column and the
    // week starts on Monday.
    for (int weekday = 1; weekday <= kCalendarDaysPerWeek; ++weekday) {
        auto* label = new QLabel(calendarLocale().dayName(weekday, QLocale::ShortFormat), m_grid);
        label->setObjectName(QStringLiteral("performanceCalendarWeekday_") + QString::number(weekday));
        label->setAlignment(Qt::AlignCenter);
        label->setFont(Font().s12().w500().toFont(font()));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, weekday >= Qt::Saturday ? tokens.accent : tokens.textSecondary);
        label->setPalette(palette);
        label->setMinimumHeight(24);
        grid->addWidget(label, 0, weekday - 1);
        m_weekdays.append(label);
    }
    for (int i = 0; i < kCalendarWeeks * kCalendarDaysPerWeek; ++i) {
        auto* cell = new PerformanceCalendarDayCell(m_grid);
        connect(cell, &QAbstractButton::clicked, this, [this, cell] {
            // The look is read at click time, because the cell's date changes with the month
            // shown.
            if (m_onDaySelected && cell->look().isSelectable) {
                m_onDaySelected(cell->look().day);
            }
        });
        // The filter lets the calendar see keys and drags before the cell acts on them.
        cell->installEventFilter(this);
        // Row 0 holds the weekday names, so cell 9 lands in row 1 + 9 / 7 = 2, column 9 % 7 = 2.
        grid->addWidget(cell, 1 + i / kCalendarDaysPerWeek, i % kCalendarDaysPerWeek);
        m_cells.append(cell);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    column->addLayout(header);
    column->addWidget(m_grid);

    // Must come last: it leads to refresh(), which uses the title, both arrows, the grid and the
    // cells.
    setData(std::move(datesWithData), selectedDate, today);
}

QString PerformanceCalendarWidget::monthTitle(const QDate& month) {
    // The standalone form is the one for a month named without a day, as in "March 2024".
    return calendarLocale().standaloneMonthName(month.month(), QLocale::LongFormat) + QLatin1Char(' ') +
           QString::number(month.year());
}

// Starts afresh: the calendar turns to the month of the selected date, or of today if there is
// none. An invalid date falls back to kFirstDay.
void PerformanceCalendarWidget::setData(QSet<QDate> datesWithData, std::optional<QDate> selectedDate, QDate today) {
    m_datesWithData = std::move(datesWithData);
    m_selectedDate = selectedDate;
    m_today = today;
    const QDate focused = selectedDate.value_or(today);
    m_focusDay = std::clamp(focused.isValid() ? focused : kFirstDay, kFirstDay, kLastDay);
    // Clearing the month makes showMonth see a change, so the new data is drawn even when the same
    // month stays in view.
    m_month = QDate();
    if (!showMonth(focused.isValid() ? focused : kFirstDay)) {
        refresh();
    }
}

// Replaces the marks but keeps the month in view, even if the new selected date lies in another
// month.
void PerformanceCalendarWidget::setMarks(QSet<QDate> datesWithData, std::optional<QDate> selectedDate) {
    m_datesWithData = std::move(datesWithData);
    m_selectedDate = selectedDate;
    refresh();
}

// Returns true only if the month changed, and only then has refresh() run; callers that need a
// redraw regardless must do it themselves.
bool PerformanceCalendarWidget::showMonth(const QDate& anyDayOfMonth) {
    if (!anyDayOfMonth.isValid()) {
        return false;
    }
    // At either end the clamp gives back the current month: one step before January 2020 is
    // January 2020 again, and the result is false.
    const QDate wanted = std::clamp(calendarFirstOfMonth(anyDayOfMonth), calendarFirstOfMonth(kFirstDay),
                                    calendarFirstOfMonth(kLastDay));
    if (wanted == m_month) {
        return false;
    }
    m_month = wanted;
    refresh();
    return true;
}

bool PerformanceCalendarWidget::showPreviousMonth() {
    return showMonth(m_month.addMonths(-1));
}

bool PerformanceCalendarWidget::showNextMonth() {
    return showMonth(m_month.addMonths(1));
}

void PerformanceCalendarWidget::refresh() {
    m_title->setText(monthTitle(m_month));
    m_grid->setAccessibleName(monthTitle(m_month));
    // The keyboard's day stays in the month shown.
    if (!m_focusDay.isValid() || calendarFirstOfMonth(m_focusDay) != m_month) {
        const QDate preferred = m_selectedDate.value_or(m_today);
        // Only one candidate is tried. If a selected date exists but lies in another month, the
        // 1st is taken, even when today is in the month shown.
        m_focusDay = preferred.isValid() && calendarFirstOfMonth(preferred) == m_month ? preferred : m_month;
        m_focusDay = std::clamp(m_focusDay, kFirstDay, kLastDay);
    }
    m_previous->setEnabled(m_month > calendarFirstOfMonth(kFirstDay));
    m_next->setEnabled(m_month < calendarFirstOfMonth(kLastDay));
    // Goes back to the Monday on or before the 1st. March 2024 starts on a Friday (5), so the grid
    // begins 4 days earlier, on 26 February.
    const QDate gridStart = m_month.addDays(-(m_month.dayOfWeek() - 1));
    const int usedDays = (m_month.dayOfWeek() - 1) + m_month.daysInMonth();
    // Rounds up to whole weeks: March 2024 uses 4 + 31 = 35 cells and 5 rows, September 2024 uses
    // 6 + 30 = 36 and 6 rows.
    const int weeks = (usedDays + kCalendarDaysPerWeek - 1) / kCalendarDaysPerWeek;
    for (int i = 0; i < static_cast<int>(m_cells.size()); ++i) {
        PerformanceCalendarDayCell* cell = m_cells.at(i);
        // Cells in unused rows are hidden but still get a date, so lookups by day have to skip
        // hidden cells.
        const bool used = i / kCalendarDaysPerWeek < weeks;
        cell->setVisible(used);
        const QDate day = gridStart.addDays(i);
        PerformanceCalendarDayCell::Look look;
        look.day = day;
        look.inMonth = day.month() == m_month.month() && day.year() == m_month.year();
        look.isToday = day == m_today;
        look.isSelected = m_selectedDate.has_value() && *m_selectedDate == day;
        look.hasData = m_datesWithData.contains(day);
        look.isWeekend = day.dayOfWeek() >= Qt::Saturday;
        // Days of neighbouring months can be chosen as well; only the overall range limits them.
        look.isSelectable = day >= kFirstDay && day <= kLastDay;
        cell->setLook(look);
        // Tab stops at one day; the arrow keys move from it.
        cell->setFocusPolicy(day == m_focusDay ? Qt::StrongFocus : Qt::ClickFocus);
    }
    // The number of rows may have changed, and with it the height the calendar asks for.
    updateGeometry();
}

QList<PerformanceCalendarDayCell*> PerformanceCalendarWidget::visibleCells() const {
    QList<PerformanceCalendarDayCell*> shown;
    for (PerformanceCalendarDayCell* cell : m_cells) {
        // isHidden() is used because isVisible() would be false for every cell until the calendar
        // itself is on screen.
        if (!cell->isHidden()) {
            shown.append(cell);
        }
    }
    return shown;
}

// Gives null when the day is not in the grid shown.
PerformanceCalendarDayCell* PerformanceCalendarWidget::cellOf(const QDate& day) const {
    for (PerformanceCalendarDayCell* cell : m_cells) {
        if (!cell->isHidden() && cell->look().day == day) {
            return cell;
        }
    }
    return nullptr;
}

void PerformanceCalendarWidget::focusDayCell() {
    if (PerformanceCalendarDayCell* cell = cellOf(m_focusDay)) {
        cell->setFocus(Qt::TabFocusReason);
    }
}

void PerformanceCalendarWidget::moveFocusTo(const QDate& day) {
    const QDate target = std::clamp(day, kFirstDay, kLastDay);
    // Set before showMonth, so that refresh() finds the day inside the new month and keeps it
    // instead of choosing another.
    m_focusDay = target;
    if (!showMonth(target)) {
        // Within the same month showMonth does nothing, yet the tab stop still has to move to the
        // new day's cell.
        refresh();
    }
    // Comes after the redraw, since only then does a cell carry the target date: Right on 31 March
    // needs April's grid first.
    focusDayCell();
}

// Returns true if the key was used; otherwise the cell handles it as a normal button would, Space
// included.
bool PerformanceCalendarWidget::handleKey(PerformanceCalendarDayCell* cell, const QKeyEvent* event) {
    const QDate day = cell->look().day;
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        moveFocusTo(day.addDays(-1));
        return true;
    case Qt::Key_Right:
        moveFocusTo(day.addDays(1));
        return true;
    case Qt::Key_Up:
        moveFocusTo(day.addDays(-kCalendarDaysPerWeek));
        return true;
    case Qt::Key_Down:
        moveFocusTo(day.addDays(kCalendarDaysPerWeek));
        return true;
    case Qt::Key_PageUp:
        // addMonths shortens the day where needed: 31 March 2024 goes to 29 February.
        moveFocusTo(day.addMonths(-1));
        return true;
    case Qt::Key_PageDown:
        moveFocusTo(day.addMonths(1));
        return true;
    case Qt::Key_Home:
        // Monday of the same week: from a Wednesday (3) this is 1 - 3 = -2 days, while End goes 7
        // - 3 = 4 days on to Sunday.
        moveFocusTo(day.addDays(1 - day.dayOfWeek()));
        return true;
    case Qt::Key_End:
        moveFocusTo(day.addDays(kCalendarDaysPerWeek - day.dayOfWeek()));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        cell->click();
        return true;
    case Qt::Key_Escape:
        Q_EMIT closeRequested();
        return true;
    default:
        return false;
    }
}

// Returns true for any movement long enough, even if the calendar is at its first or last month
// and cannot turn. The event filter uses this to decide whether the release still counts as a
// click.
bool PerformanceCalendarWidget::handleSwipe(int dx) {
    if (std::abs(dx) < kSwipeDistance) {
        return false;
    }
    // A swipe to the left brings the next month, as turning a page does.
    if (dx < 0) {
        showNextMonth();
    } else {
        showPreviousMonth();
    }
    return true;
}

void PerformanceCalendarWidget::mousePressEvent(QMouseEvent* event) {
    // Global coordinates are stored because presses on the calendar and on its cells share
    // m_pressAt, and their local origins differ.
    m_pressAt = event->globalPosition().toPoint();
    event->accept();
}

void PerformanceCalendarWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (m_pressAt) {
        handleSwipe(event->globalPosition().toPoint().x() - m_pressAt->x());
    }
    m_pressAt.reset();
    event->accept();
}

// A drag that starts on a day turns the month instead of choosing the day.
bool PerformanceCalendarWidget::eventFilter(QObject* watched, QEvent* event) {
    auto* cell = qobject_cast<PerformanceCalendarDayCell*>(watched);
    if (cell == nullptr) {
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::KeyPress && handleKey(cell, static_cast<QKeyEvent*>(event))) {
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // Only the position is noted; the press goes on to the cell, as it may still become a
        // click.
        m_pressAt = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    } else if (event->type() == QEvent::MouseButtonRelease && m_pressAt) {
        const int dx = static_cast<QMouseEvent*>(event)->globalPosition().toPoint().x() - m_pressAt->x();
        m_pressAt.reset();
        if (handleSwipe(dx)) {
            // The cell never gets this release, so no click follows, and its pressed look has to
            // be cleared here or it would stay down.
            cell->setDown(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PerformanceCalendarWidget::wheelEvent(QWheelEvent* event) {
    const int dx = event->angleDelta().x();
    if (dx == 0) {
        // A purely vertical turn is passed on, so an enclosing scroll area can use it.
        event->ignore();
        return;
    }
    // Touchpads send small steps, so they are summed: four of 30 turn one month. Whatever is left
    // over stays for the next event.
    m_wheelAccumulated += dx;
    // One large event can turn several months: 250 turns two and leaves 10.
    while (std::abs(m_wheelAccumulated) >= kCalendarWheelStep) {
        if (m_wheelAccumulated > 0) {
            showPreviousMonth();
            m_wheelAccumulated -= kCalendarWheelStep;
        } else {
            showNextMonth();
            m_wheelAccumulated += kCalendarWheelStep;
        }
    }
    event->accept();
}

void PerformanceCalendarWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens.border, 1));
    painter.setBrush(tokens.surface);
    // Half a unit inside the edge, the 1-wide outline falls on whole pixels and is not cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace tovrin
