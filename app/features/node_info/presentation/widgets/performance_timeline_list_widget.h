#pragma once

#include "core/util/time_format.h"
#include "features/node_info/presentation/state/performance_timeline_state.h"
#include "features/node_info/presentation/widgets/performance_timeline_entry_widget.h"

#include <QDate>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace tovrin {

class CircularProgressIndicator;

// Where one day's group of the list is, once the group has been shown; the view scrolls to it.
class PerformanceTimelineAnchor {
public:
    QWidget* group() const { return m_group.data(); }
    void attach(QWidget* group) { m_group = group; }

private:
    QPointer<QWidget> m_group;
};

// The scrolling column of the shown days, newest first: each day's pill and its values, a gap before
// every day but the first, and a spinner at the end while more values wait to be shown.
class PerformanceTimelineListWidget final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kDayGap = 20;
    static constexpr int kSidePadding = 16;

    using AnchorLookup = std::function<std::shared_ptr<PerformanceTimelineAnchor>(const QDate&)>;

    PerformanceTimelineListWidget(AnchorLookup anchorFor, TimeFormatContext timeFormat, QWidget* parent = nullptr);

    // Shows the days; a missing delete callback shows no delete buttons. Days whose values did not
    // change keep their widgets.
    void setData(const QList<PerformanceTimelineDay>& groupedByDate, bool hasMore,
                 PerformanceTimelineEntryWidget::DeleteCallback onDelete);

    // The group of a shown day, or null.
    QWidget* groupOf(const QDate& day) const;
    QList<PerformanceTimelineEntryWidget*> entries() const;
    // Null while nothing more waits.
    CircularProgressIndicator* moreSpinner() const { return m_spinner; }

private:
    QWidget* buildGroup(const PerformanceTimelineDay& group, bool first);

    AnchorLookup m_anchorFor;
    TimeFormatContext m_timeFormat;
    PerformanceTimelineEntryWidget::DeleteCallback m_onDelete;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
    QList<PerformanceTimelineDay> m_shown;
    QList<QWidget*> m_groups;
    CircularProgressIndicator* m_spinner = nullptr;
};

} // namespace tovrin
