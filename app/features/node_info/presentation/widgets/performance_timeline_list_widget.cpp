/*
 * Shows the day groups in a scrolling column and updates them with as little rebuilding as
 * possible. setData compares the new days with those shown, keeps the equal leading groups, and
 * deletes and rebuilds the rest through buildGroup, which also ties each group to its day's
 * anchor. Between calls m_groups and m_shown match index by index, and the column holds the
 * groups, then the spinner row if more waits, then a stretch. groupOf and entries read from
 * m_groups.
 */
#include "features/node_info/presentation/widgets/performance_timeline_list_widget.h"

#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/performance_date_pill_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_ids.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tovrin {

namespace {
constexpr int kTimelineSpinnerSide = 28;
constexpr int kTimelinePillGap = 10;
} // namespace

PerformanceTimelineListWidget::PerformanceTimelineListWidget(AnchorLookup anchorFor, TimeFormatContext timeFormat,
                                                             QWidget* parent)
    : QScrollArea(parent), m_anchorFor(std::move(anchorFor)), m_timeFormat(timeFormat) {
    setObjectName(QLatin1String(PerformanceTimelineIds::kList));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("performanceTimelineListContent"));
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(kSidePadding, 12, kSidePadding, 24);
    m_column->setSpacing(0);
    // The stretch stays the last item and holds a short list at the top. Later inserts go to
    // count() - 1, just before it.
    m_column->addStretch(1);
    setWidget(m_content);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, widgetColorTokens(parent).surface);
    viewport()->setPalette(palette);
    // Has to follow setWidget, which switches the content's background filling on. With it off,
    // the viewport's surface colour shows through.
    m_content->setAutoFillBackground(false);
}

void PerformanceTimelineListWidget::setData(const QList<PerformanceTimelineDay>& groupedByDate, bool hasMore,
                                            PerformanceTimelineEntryWidget::DeleteCallback onDelete) {
    // Callbacks cannot be compared, so only their presence is, and this must happen before the old
    // one is replaced. Kept entries go on using the callback they were built with, so callers
    // should pass one that behaves the same on each call.
    const bool deleteChanged = static_cast<bool>(onDelete) != static_cast<bool>(m_onDelete);
    m_onDelete = std::move(onDelete);
    // The leading groups that did not change stay: paging only adds at the end, and the scroll position
    // does not jump under the reader.
    qsizetype kept = 0;
    if (!deleteChanged) {
        // Stops at the first difference: if days A, B, C are shown and B changes, kept is 1, and C
        // is rebuilt as well although it is equal.
        while (kept < m_shown.size() && kept < groupedByDate.size() && m_shown.at(kept) == groupedByDate.at(kept)) {
            ++kept;
        }
    }
    while (m_groups.size() > kept) {
        QWidget* gone = m_groups.takeLast();
        m_column->removeWidget(gone);
        // Deletion is immediate, so an anchor on this group reads null at once, and plain pointers
        // obtained earlier from groupOf or entries become invalid.
        delete gone;
    }
    if (m_spinner != nullptr) {
        // The spinner is a child of its row and goes with it. The row is removed on each call
        // because new groups are inserted before the stretch and would otherwise land below it.
        QWidget* row = m_spinner->parentWidget();
        m_column->removeWidget(row);
        delete row;
        m_spinner = nullptr;
    }
    for (qsizetype i = kept; i < groupedByDate.size(); ++i) {
        QWidget* group = buildGroup(groupedByDate.at(i), i == 0);
        m_column->insertWidget(m_column->count() - 1, group);
        m_groups.append(group);
    }
    m_shown = groupedByDate;
    if (hasMore) {
        auto* row = new QWidget(m_content);
        row->setObjectName(QStringLiteral("performanceTimelineMoreRow"));
        auto* centred = new QHBoxLayout(row);
        centred->setContentsMargins(0, 16, 0, 8);
        m_spinner = new CircularProgressIndicator(kTimelineSpinnerSide, 3, std::nullopt, 0, row);
        m_spinner->setObjectName(QLatin1String(PerformanceTimelineIds::kMoreSpinner));
        m_spinner->setAccessibleName(tovrin::tr(QStringLiteral("loading")));
        centred->addStretch(1);
        centred->addWidget(m_spinner);
        centred->addStretch(1);
        m_column->insertWidget(m_column->count() - 1, row);
    }
}

QWidget* PerformanceTimelineListWidget::buildGroup(const PerformanceTimelineDay& group, bool first) {
    auto* box = new QWidget(m_content);
    box->setObjectName(PerformanceTimelineIds::day(group.day));
    auto* column = new QVBoxLayout(box);
    // The gap is inside the group's box, so the box an anchor points to begins above the pill by
    // kDayGap, except for the first day.
    column->setContentsMargins(0, first ? 0 : kDayGap, 0, 0);
    column->setSpacing(0);
    auto* pill = new PerformanceDatePillWidget(group.day, box);
    column->addWidget(pill, 0, Qt::AlignLeft);
    column->addSpacing(kTimelinePillGap);
    for (qsizetype i = 0; i < group.values.size(); ++i) {
        // Only the final value gets the last-of-day flag: of three values, index 2 draws no
        // connecting line.
        column->addWidget(new PerformanceTimelineEntryWidget(group.values.at(i), i == group.values.size() - 1,
                                                             m_onDelete, m_timeFormat, box));
    }
    box->setAccessibleName(pill->text());
    // Both the lookup and its result may be empty. A rebuilt day attaches its new box to whatever
    // anchor the lookup returns, replacing the earlier target.
    if (m_anchorFor) {
        if (const std::shared_ptr<PerformanceTimelineAnchor> anchor = m_anchorFor(group.day)) {
            anchor->attach(box);
        }
    }
    return box;
}

QWidget* PerformanceTimelineListWidget::groupOf(const QDate& day) const {
    for (QWidget* group : m_groups) {
        if (group->objectName() == PerformanceTimelineIds::day(day)) {
            return group;
        }
    }
    return nullptr;
}

QList<PerformanceTimelineEntryWidget*> PerformanceTimelineListWidget::entries() const {
    QList<PerformanceTimelineEntryWidget*> found;
    for (QWidget* group : m_groups) {
        // Entries are created as direct children of their group's box in display order, so the
        // result follows the list from top to bottom.
        found << group->findChildren<PerformanceTimelineEntryWidget*>(Qt::FindDirectChildrenOnly);
    }
    return found;
}

} // namespace tovrin
