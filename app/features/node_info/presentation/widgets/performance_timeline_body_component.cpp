/*
 * Shows the history of one parameter and lets the user page through it, jump to a day and delete
 * values. The cubit holds the state: the constructor subscribes and starts the load, and
 * applyState() turns each state into the one visible part, the calendar, the press filter and a
 * scroll request. User actions go back to the cubit as calls, and their effect arrives as a new
 * state. Scrolling and the paging check wait for the layout through the scheduler, and the
 * destructor stops both before it closes the cubit.
 */
#include "features/node_info/presentation/widgets/performance_timeline_body_component.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/delete_button.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/dialogs/dialog_texts.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/node_info/presentation/state/performance_timeline_cubit.h"
#include "features/node_info/presentation/widgets/performance_calendar_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_app_bar_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_ids.h"
#include "features/node_info/presentation/widgets/performance_timeline_list_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_sub_header_widget.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr int kTimelineLoadingSide = 36;

QLabel* timelineCentredText(const QString& text, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(Font().s16().w500().toFont(label->font()));
    label->setContentsMargins(24, 24, 24, 24);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The page of the router's stack that holds the widget, or null outside a router.
QWidget* timelinePageOf(QWidget* widget, AppNavigator* navigator) {
    for (QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (navigator->matchOf(at) != nullptr) {
            return at;
        }
    }
    return nullptr;
}

} // namespace

// The cubit is fetched unconditionally, while the scheduler and the clock stay null when nothing
// is registered; the constructor then fills in the gaps.
PerformanceTimelineBodyComponent::Dependencies
PerformanceTimelineBodyComponent::Dependencies::fromRegistry(ServiceLocator& locator, const QString& parameterId,
                                                             const QString& parameterName, bool isCut) {
    Dependencies dependencies{.parameterId = parameterId, .parameterName = parameterName, .isCut = isCut};
    dependencies.cubit = locator.get<PerformanceTimelineCubit>();
    if (locator.isRegistered<Scheduler>()) {
        dependencies.scheduler = locator.get<Scheduler>();
    }
    if (locator.isRegistered<WallClock>()) {
        dependencies.wallClock = locator.get<WallClock>();
    }
    return dependencies;
}

// m_scroll is built from m_dependencies, so the class has to declare m_dependencies first: members
// are initialised in the order of declaration, not in the order of this list.
PerformanceTimelineBodyComponent::PerformanceTimelineBodyComponent(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)),
      m_scroll(ScheduledAnimation::schedulerOr(m_dependencies.scheduler)) {
    setObjectName(QLatin1String(PerformanceTimelineIds::kBody));
    // Takes over the scheduler that m_scroll settled on, so the zero-delay calls and the animation
    // share one time source. Later code uses this pointer without a null check.
    m_dependencies.scheduler = m_scroll.scheduler();
    if (!m_dependencies.wallClock) {
        m_dependencies.wallClock = std::make_shared<SystemWallClock>();
    }
    const AppColorTokens& tokens = widgetColorTokens(parent);

    m_appBar = new PerformanceTimelineAppBarWidget(m_dependencies.parameterName, this);
    connect(m_appBar, &PerformanceTimelineAppBarWidget::closeRequested, this,
            &PerformanceTimelineBodyComponent::requestClose);
    m_subHeader = new PerformanceTimelineSubHeaderWidget(m_dependencies.parameterName, this);
    connect(m_subHeader, &PerformanceTimelineSubHeaderWidget::chooseDateRequested, this, [this] {
        if (!m_dependencies.cubit->isClosed()) {
            m_dependencies.cubit->toggleCalendar();
        }
    });

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("performanceTimelineContent"));
    auto* stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_loading = new QWidget(m_content);
    m_loading->setObjectName(QLatin1String(PerformanceTimelineIds::kLoading));
    m_loading->setAccessibleName(tovrin::tr(QStringLiteral("loading")));
    auto* centred = new QHBoxLayout(m_loading);
    centred->addStretch(1);
    centred->addWidget(new CircularProgressIndicator(kTimelineLoadingSide, 3, std::nullopt, 0, m_loading), 0,
                       Qt::AlignVCenter);
    centred->addStretch(1);
    m_error = timelineCentredText(QString(), tokens.error, m_content);
    m_error->setObjectName(QLatin1String(PerformanceTimelineIds::kError));
    m_empty = timelineCentredText(tovrin::tr(QStringLiteral("noHistoryYet")), tokens.textSecondary, m_content);
    m_empty->setObjectName(QLatin1String(PerformanceTimelineIds::kEmpty));

    m_panel = new QWidget(m_content);
    m_panel->setObjectName(QStringLiteral("performanceTimelinePanel"));
    auto* panelColumn = new QVBoxLayout(m_panel);
    panelColumn->setContentsMargins(0, 0, 0, 0);
    panelColumn->setSpacing(0);
    m_calendarFrame = new QWidget(m_panel);
    m_calendarFrame->setObjectName(QStringLiteral("performanceCalendarFrame"));
    auto* calendarMargins = new QVBoxLayout(m_calendarFrame);
    calendarMargins->setContentsMargins(16, 4, 16, 8);
    m_calendarFrame->hide();
    // The list gets its anchors from the same map that attemptScroll() searches, which is how a
    // day leads to the group widget that shows it.
    m_list = new PerformanceTimelineListWidget([this](const QDate& day) { return anchorFor(day); },
                                               m_dependencies.timeFormat, m_panel);
    m_list->setAccessibleName(m_dependencies.parameterName);
    panelColumn->addWidget(m_calendarFrame);
    panelColumn->addWidget(m_list, 1);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &PerformanceTimelineBodyComponent::checkPaging);
    // A window too tall for the list to scroll would otherwise never show the rest.
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        // The range can also change while the panel is hidden, when the position says nothing
        // about how far the user has read.
        if (m_list != nullptr && m_list->isVisible()) {
            checkPaging();
        }
    });

    // All four parts sit in one column with equal stretch and start hidden. showOnly() leaves at
    // most one visible, and that one then fills the content area.
    for (QWidget* part : {m_loading, static_cast<QWidget*>(m_error), static_cast<QWidget*>(m_empty), m_panel}) {
        stack->addWidget(part, 1);
        part->hide();
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(m_subHeader);
    column->addWidget(m_content, 1);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.surface);
    setPalette(palette);

    // The signal reports only later changes, so the current state is applied once by hand. The
    // load comes last, when every widget that applyState() touches exists and the connection will
    // catch the states it emits.
    connect(m_dependencies.cubit.get(), &CubitBase::stateChanged, this,
            [this] { applyState(m_dependencies.cubit->state()); });
    applyState(m_dependencies.cubit->state());
    detach(m_dependencies.cubit->load(m_dependencies.parameterId, m_dependencies.parameterName),
           QStringLiteral("PerformanceTimeline.load"));
}

PerformanceTimelineBodyComponent::~PerformanceTimelineBodyComponent() {
    // The pending callbacks and the animation must not run into a half-destroyed component, so
    // they are stopped first. Disconnecting before close() keeps a state change during closing
    // from reaching applyState(). Others may still hold the cubit, such as a running deletion,
    // which is why it is closed and not just released.
    if (m_watchingTaps) {
        qApp->removeEventFilter(this);
    }
    m_scroll.stop();
    m_scrollTimer.cancel();
    m_pagingCheck.cancel();
    disconnect(m_dependencies.cubit.get(), nullptr, this, nullptr);
    m_dependencies.cubit->close();
}

PerformanceTimelineListWidget* PerformanceTimelineBodyComponent::list() const {
    return m_list.data();
}

PerformanceCalendarWidget* PerformanceTimelineBodyComponent::calendar() const {
    return m_calendar.data();
}

QWidget* PerformanceTimelineBodyComponent::loadingIndicator() const {
    return m_loading;
}

std::shared_ptr<PerformanceTimelineAnchor> PerformanceTimelineBodyComponent::anchorFor(const QDate& day) {
    auto found = m_anchors.find(day);
    // The first request for a day creates its anchor and later ones return the same object, so a
    // day keeps its anchor when the list is given new data.
    if (found == m_anchors.end()) {
        found = m_anchors.insert(day, std::make_shared<PerformanceTimelineAnchor>());
    }
    return found.value();
}

QDate PerformanceTimelineBodyComponent::today() const {
    // The conversion to local time has to come before the date is taken: 23:30 UTC on the 4th is
    // already the 5th two hours further east.
    const DateTime::Fields now = m_dependencies.wallClock->now().toLocal().fields();
    return QDate(now.year, now.month, now.day);
}

// Passing null matches none of the parts and hides all four, as the initial state needs.
void PerformanceTimelineBodyComponent::showOnly(QWidget* shown) {
    for (QWidget* part : {m_loading, static_cast<QWidget*>(m_error), static_cast<QWidget*>(m_empty), m_panel}) {
        part->setVisible(part == shown);
    }
}

void PerformanceTimelineBodyComponent::applyState(const PerformanceTimelineState& state) {
    const PerformanceTimelineLoaded* loaded = state.as<PerformanceTimelineLoaded>();
    if (state.is<PerformanceTimelineInitial>()) {
        showOnly(nullptr);
    } else if (state.is<PerformanceTimelineLoading>()) {
        showOnly(m_loading);
    } else if (const PerformanceTimelineError* error = state.as<PerformanceTimelineError>()) {
        m_error->setText(error->message);
        m_error->setAccessibleName(error->message);
        showOnly(m_error);
    } else if (loaded != nullptr) {
        showLoaded(*loaded);
    }
    // The filter sits on the whole application because presses go to the child widgets and not to
    // this one. It is needed only while the calendar is open, and the comparison with
    // m_watchingTaps means that repeated states neither install nor remove it again.
    const bool calendarOpen = loaded != nullptr && loaded->isCalendarVisible && !loaded->allValues.isEmpty();
    if (calendarOpen != m_watchingTaps) {
        m_watchingTaps = calendarOpen;
        if (calendarOpen) {
            qApp->installEventFilter(this);
        } else {
            qApp->removeEventFilter(this);
        }
    }

    // The list scrolls to the chosen day whenever a new choice was accepted.
    const int requestId = loaded != nullptr ? loaded->scrollRequestId : -1;
    // A request counts once: after id 3 has been handled, a further state that still carries 3,
    // for example with more values loaded, does not move the list. Any state other than loaded
    // stores -1, so the next loaded state with an id of 0 or more counts as new again.
    const bool newRequest = requestId > m_lastScrollRequestId;
    m_lastScrollRequestId = requestId;
    if (newRequest && loaded->selectedDate.has_value()) {
        requestScrollTo(*loaded->selectedDate);
    }
}

void PerformanceTimelineBodyComponent::showLoaded(const PerformanceTimelineLoaded& loaded) {
    if (loaded.allValues.isEmpty()) {
        // Without values there are no days to choose from, so the calendar closes even if the
        // state still has it marked as visible.
        setCalendarVisible(false, loaded);
        showOnly(m_empty);
        return;
    }
    setCalendarVisible(loaded.isCalendarVisible, loaded);
    PerformanceTimelineEntryWidget::DeleteCallback onDelete;
    // For a cut node the callback stays empty, so the list is given no way to delete;
    // confirmDelete() tests the same flag again.
    if (!m_dependencies.isCut) {
        onDelete = [this](const PerformanceValue& value) { confirmDelete(value); };
    }
    m_list->setData(loaded.groupedByDate, loaded.hasMore, std::move(onDelete));
    showOnly(m_panel);
    // A list that fits its window cannot be scrolled towards its end: once laid out, it pages on its own.
    if (loaded.hasMore) {
        m_pagingCheck = m_dependencies.scheduler->singleShot(std::chrono::milliseconds(0), [this] {
            if (m_list == nullptr || !m_list->isVisible() || m_list->widget() == nullptr) {
                return;
            }
            // Measured from the content itself: the scroll bar may not know the new height yet.
            QWidget* content = m_list->widget();
            const int width = m_list->viewport()->width();
            const int height =
                content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
            // Content 500 high in a viewport of 800 gives an end of -300; the scroll value 0 is
            // past that, so more is loaded. Each further loaded state repeats the check, until the
            // content is long enough or hasMore is false.
            const int end = height - m_list->viewport()->height();
            if (m_list->verticalScrollBar()->value() >= end - kPagingDistance) {
                m_dependencies.cubit->loadMore();
            }
        });
    }
}

void PerformanceTimelineBodyComponent::setCalendarVisible(bool visible, const PerformanceTimelineLoaded& loaded) {
    // isVisibleTo() looks only at the widgets between the frame and this component. The answer
    // therefore does not depend on the screen itself being shown, and a calendar inside a hidden
    // panel counts as closed, so its return is treated as a new opening.
    const bool wasVisible = m_calendar != nullptr && m_calendarFrame->isVisibleTo(this);
    if (!visible) {
        // The keyboard does not vanish with the calendar: it goes back to the control that opened it.
        const bool hadKeyboard = m_calendar != nullptr && m_calendar->isAncestorOf(QApplication::focusWidget());
        // Hiding a widget takes the focus away from it, so hadKeyboard has to be determined before
        // this call.
        m_calendarFrame->hide();
        if (hadKeyboard) {
            m_subHeader->chooseDateButton()->setFocus(Qt::TabFocusReason);
        }
        return;
    }
    const QSet<QDate> days = m_dependencies.cubit->datesWithData();
    if (m_calendar == nullptr) {
        // The calendar is created at the first opening and kept. Its callbacks hold the cubit
        // itself and do not go through this component.
        const std::shared_ptr<PerformanceTimelineCubit> cubit = m_dependencies.cubit;
        m_calendar = new PerformanceCalendarWidget(
            days, loaded.selectedDate, today(), [cubit](const QDate& day) { cubit->selectDate(day); }, m_calendarFrame);
        m_calendarFrame->layout()->addWidget(m_calendar);
        connect(m_calendar, &PerformanceCalendarWidget::closeRequested, this, [cubit] {
            if (!cubit->isClosed()) {
                cubit->hideCalendar();
            }
        });
    } else if (!wasVisible) {
        // Each opening starts on the chosen day's month, or on today's.
        m_calendar->setData(days, loaded.selectedDate, today());
    } else {
        // A state that arrives while the calendar is open updates only the marked days and the
        // choice; setData() is reserved for openings.
        m_calendar->setMarks(days, loaded.selectedDate);
    }
    // The frame has to be shown before the day cell is focused, because a hidden widget cannot
    // take the keyboard at once.
    m_calendarFrame->show();
    // Opened from the keyboard, the calendar takes it, on the day it starts on.
    if (!wasVisible && m_subHeader->chooseDateButton()->hasFocus()) {
        m_calendar->focusDayCell();
    }
}

// A press anywhere on the screen but on the calendar (and the control that toggles it) closes it.
bool PerformanceTimelineBodyComponent::eventFilter(QObject* watched, QEvent* event) {
    // This filter sees the presses of the whole application, so the target is first checked to
    // belong to this screen. isAncestorOf() does not count the widget itself and stops at window
    // borders: hence the separate comparisons, and a press in a dialog window leaves the calendar
    // open.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && m_calendar != nullptr) {
        auto* target = static_cast<QWidget*>(watched);
        const bool onScreen = target == this || isAncestorOf(target);
        const bool onCalendar = target == m_calendar || m_calendar->isAncestorOf(target);
        QWidget* toggle = m_subHeader->chooseDateButton();
        const bool onToggle = target == toggle || toggle->isAncestorOf(target);
        // Without the exception for the toggle, the press would close the calendar and the click
        // that follows would open it again.
        if (onScreen && !onCalendar && !onToggle && !m_dependencies.cubit->isClosed()) {
            m_dependencies.cubit->hideCalendar();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PerformanceTimelineBodyComponent::checkPaging() {
    if (m_list == nullptr || m_dependencies.cubit->isClosed()) {
        return;
    }
    const PerformanceTimelineLoaded* loaded = m_dependencies.cubit->state().as<PerformanceTimelineLoaded>();
    if (loaded == nullptr || !loaded->hasMore) {
        return;
    }
    const QScrollBar* bar = m_list->verticalScrollBar();
    // With a maximum of 1000 and a paging distance of 200, loading starts at 800. No record is
    // kept here of a page being fetched, so each scroll step within that distance calls loadMore()
    // again.
    if (bar->value() >= bar->maximum() - kPagingDistance) {
        m_dependencies.cubit->loadMore();
    }
}

void PerformanceTimelineBodyComponent::requestScrollTo(const QDate& day) {
    m_scrollAttempts = 0;
    // After the list has been laid out for the new state.
    m_scrollTimer = m_dependencies.scheduler->singleShot(std::chrono::milliseconds(0),
                                                         [this, day] { attemptScroll(day, kScrollRetries); });
}

void PerformanceTimelineBodyComponent::attemptScroll(const QDate& day, int attemptsLeft) {
    ++m_scrollAttempts;
    // Looks the day up without anchorFor(), so that a day the list has never shown does not get an
    // entry here.
    const auto anchor = m_anchors.constFind(day);
    QWidget* group = anchor != m_anchors.cend() ? anchor.value()->group() : nullptr;
    if (group == nullptr || m_list == nullptr || !m_list->isVisible()) {
        // The day's group may not be built yet, or the list may still be hidden. Each retry passes
        // on one attempt fewer, so a limit of 3 means four tries in all, after which the request
        // is dropped silently.
        if (attemptsLeft > 0) {
            m_scrollTimer = m_dependencies.scheduler->singleShot(
                kScrollRetryDelay, [this, day, attemptsLeft] { attemptScroll(day, attemptsLeft - 1); });
        }
        return;
    }
    // Layouts changed by this state (the calendar closing, new groups) settle before measuring.
    if (layout() != nullptr) {
        // The layouts are activated from the outside in, since each one fixes the size the next
        // has to work with. Without this, mapTo() below could return positions from before the
        // change.
        layout()->activate();
    }
    m_panel->layout()->activate();
    if (m_list->widget() != nullptr && m_list->widget()->layout() != nullptr) {
        m_list->widget()->layout()->activate();
    }
    QScrollBar* bar = m_list->verticalScrollBar();
    // The group's offset within the content is also the scroll value that puts it at the top of
    // the viewport. Near the end this is out of reach: with content 2000 high and a viewport of
    // 800 the maximum is 1200, so a group at 1500 scrolls to 1200 and appears lower down.
    const int top = group->mapTo(m_list->widget(), QPoint(0, 0)).y();
    const int target = std::clamp(top, bar->minimum(), bar->maximum());
    const int from = bar->value();
    if (target == from) {
        return;
    }
    QPointer<QScrollBar> guard(bar);
    // Interpolates between start and target: from 200 to 600, a t of 0.25 gives 300. The guard
    // covers a scroll bar that is destroyed while the animation runs.
    m_scroll.start(kScrollDuration, ScheduledAnimation::easeInOut(), [guard, from, target](qreal t) {
        if (guard != nullptr) {
            guard->setValue(static_cast<int>(std::lround(from + (target - from) * t)));
        }
    });
}

void PerformanceTimelineBodyComponent::confirmDelete(const PerformanceValue& value) {
    if (m_dependencies.isCut) {
        return;
    }
    auto* content = new QWidget;
    content->setObjectName(QLatin1String(PerformanceTimelineIds::kDeleteDialogContent));
    content->setAccessibleName(tovrin::tr(QStringLiteral("deleteValue")));
    content->setAccessibleDescription(tovrin::tr(QStringLiteral("deleteValueText")));
    auto* texts = new QVBoxLayout(content);
    texts->setContentsMargins(0, 0, 0, 8);
    texts->setSpacing(12);
    QLabel* title = dialogTitleLabel(tovrin::tr(QStringLiteral("deleteValue")), content);
    title->setObjectName(QStringLiteral("deleteValueTitle"));
    QLabel* text = dialogTextLabel(tovrin::tr(QStringLiteral("deleteValueText")), content);
    text->setObjectName(QStringLiteral("deleteValueText"));
    texts->addWidget(title);
    texts->addWidget(text);

    auto* confirm = new DeleteButton({});
    confirm->setObjectName(QLatin1String(PerformanceTimelineIds::kDeleteConfirm));
    const QPointer<PerformanceTimelineBodyComponent> guard(this);
    // Only the id is copied, because the referenced value may be gone by the time the user
    // answers, for instance after a new state has replaced the list's data.
    const QString valueId = value.id();
    confirm->setOnTap([confirm, guard, valueId] {
        // The dialog closes at once and does not wait for the deletion, whose outcome is told by a
        // toast. If the screen has gone in the meantime, nothing is deleted.
        RouteCloser::closeCurrentRoute(confirm, QDialog::Accepted);
        if (guard != nullptr) {
            detach(guard->deleteConfirmed(valueId), QStringLiteral("PerformanceTimeline.deleteValue"));
        }
    });
    auto* cancel = new CancelButton();
    cancel->setObjectName(QStringLiteral("deleteValueCancel"));
    DialogOpener::openDialog(this, confirm, cancel, content);
}

// The id is taken by value because the coroutine can outlive the caller's string. After the
// co_await this component may no longer exist, so the guard is tested before any member is used;
// the deletion itself still runs to its end.
QCoro::Task<void> PerformanceTimelineBodyComponent::deleteConfirmed(QString valueId) {
    const QPointer<PerformanceTimelineBodyComponent> guard(this);
    // Kept alive by this task while the screen may go.
    const std::shared_ptr<PerformanceTimelineCubit> cubit = m_dependencies.cubit;
    auto deleting = cubit->deleteValue(std::move(valueId));
    const bool deleted = co_await std::move(deleting);
    if (guard.isNull()) {
        co_return;
    }
    if (deleted) {
        // Stays set after the first successful deletion, so that requestClose() can tell whoever
        // opened the screen that values have changed.
        guard->m_changed = true;
        AppToast::show(guard, tovrin::tr(QStringLiteral("deleteValueText")), tovrin::tr(QStringLiteral("deleteValue")),
                       ToastType::success);
    } else {
        AppToast::show(guard, tovrin::tr(QStringLiteral("failedToDeleteValueText")),
                       tovrin::tr(QStringLiteral("failedToDeleteValue")), ToastType::error);
    }
}

// Leaves in one of three ways, each time handing over m_changed. A page on top is popped; a page
// covered by another is removed by itself, since a pop would take away the one above it. Outside a
// router, or when no page holds this widget, the signal leaves the closing to the owner.
void PerformanceTimelineBodyComponent::requestClose() {
    const QVariant result(m_changed);
    if (AppRouter* router = AppRouter::of(this); router != nullptr && router->navigator() != nullptr) {
        AppNavigator* navigator = router->navigator();
        if (QWidget* page = timelinePageOf(this, navigator)) {
            if (page == navigator->topPage()) {
                router->pop(result);
            } else {
                navigator->remove(page, result);
            }
            return;
        }
    }
    Q_EMIT closeRequested(m_changed);
}

} // namespace tovrin
