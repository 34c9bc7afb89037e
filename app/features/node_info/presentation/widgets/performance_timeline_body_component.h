#pragma once

#include "core/presentation/state/scheduled_animation.h"
#include "core/util/scheduler.h"
#include "core/util/time_format.h"
#include "features/node_info/presentation/state/performance_timeline_state.h"

#include <QDate>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;

namespace tovrin {

class CircularProgressIndicator;
class PerformanceCalendarWidget;
class PerformanceTimelineAnchor;
class PerformanceTimelineAppBarWidget;
class PerformanceTimelineCubit;
class PerformanceTimelineListWidget;
class PerformanceTimelineSubHeaderWidget;
class ServiceLocator;
class WallClock;

// The timeline of one performance parameter: title bar, sub-header, and by state a spinner, the load's
// failure, "no history yet" or the (calendar and) list of values. It loads the values once, pages
// while the reader nears the end, scrolls to a day chosen in the calendar, and deletes single values
// after confirmation. It remembers whether a value was deleted, and closes with that as its result.
class PerformanceTimelineBodyComponent final : public QWidget {
    Q_OBJECT
public:
    // Paging starts when the list is scrolled to within this distance of its end.
    static constexpr int kPagingDistance = 200;
    static constexpr std::chrono::milliseconds kScrollRetryDelay{30};
    static constexpr int kScrollRetries = 10;
    static constexpr std::chrono::milliseconds kScrollDuration{400};

    struct Dependencies {
        QString parameterId;
        QString parameterName;
        // The node lies in a cut subtree: nothing can be deleted.
        bool isCut = false;
        // Made for this screen; closed with it.
        std::shared_ptr<PerformanceTimelineCubit> cubit;
        // Times the day scroll's retries and animation.
        std::shared_ptr<Scheduler> scheduler;
        // Gives today's date to the calendar.
        std::shared_ptr<const WallClock> wallClock;
        TimeFormatContext timeFormat = TimeFormatContext::fromSystemLocale();

        // A new state holder from the registry's factory, and the registered scheduler and clock.
        static Dependencies fromRegistry(ServiceLocator& locator, const QString& parameterId,
                                         const QString& parameterName, bool isCut);
    };

    explicit PerformanceTimelineBodyComponent(Dependencies dependencies, QWidget* parent = nullptr);
    ~PerformanceTimelineBodyComponent() override;

    // Whether a value was deleted while the screen was open: the screen's result.
    bool changed() const { return m_changed; }
    // Closes the screen with the changed flag as its result: pops its page off the router it sits
    // under, or, outside a router, reports closeRequested.
    void requestClose();

    const std::shared_ptr<PerformanceTimelineCubit>& cubit() const { return m_dependencies.cubit; }
    PerformanceTimelineAppBarWidget* appBar() const { return m_appBar; }
    PerformanceTimelineSubHeaderWidget* subHeader() const { return m_subHeader; }
    // Null until the values are loaded; the calendar until it is first opened.
    PerformanceTimelineListWidget* list() const;
    PerformanceCalendarWidget* calendar() const;
    QWidget* loadingIndicator() const;
    QLabel* errorLabel() const { return m_error; }
    QLabel* emptyLabel() const { return m_empty; }
    // How often the list was looked at for the chosen day since the last choice.
    int scrollAttempts() const { return m_scrollAttempts; }
    bool isScrolling() const { return m_scroll.isRunning(); }

    // The anchor of a day's group, made on first request and kept.
    std::shared_ptr<PerformanceTimelineAnchor> anchorFor(const QDate& day);

Q_SIGNALS:
    // The screen asks to close outside any router.
    void closeRequested(bool changed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyState(const PerformanceTimelineState& state);
    void showLoaded(const PerformanceTimelineLoaded& loaded);
    void showOnly(QWidget* shown);
    void setCalendarVisible(bool visible, const PerformanceTimelineLoaded& loaded);
    void requestScrollTo(const QDate& day);
    void attemptScroll(const QDate& day, int attemptsLeft);
    void checkPaging();
    void confirmDelete(const PerformanceValue& value);
    QCoro::Task<void> deleteConfirmed(QString valueId);
    QDate today() const;

    Dependencies m_dependencies;
    bool m_changed = false;
    int m_lastScrollRequestId = -1;
    int m_scrollAttempts = 0;
    QHash<QDate, std::shared_ptr<PerformanceTimelineAnchor>> m_anchors;
    PerformanceTimelineAppBarWidget* m_appBar = nullptr;
    PerformanceTimelineSubHeaderWidget* m_subHeader = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_panel = nullptr;
    QPointer<PerformanceCalendarWidget> m_calendar;
    QWidget* m_calendarFrame = nullptr;
    QPointer<PerformanceTimelineListWidget> m_list;
    bool m_watchingTaps = false;
    Timer m_scrollTimer;
    Timer m_pagingCheck;
    ScheduledAnimation m_scroll;
};

} // namespace tovrin
