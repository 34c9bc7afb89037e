/*
 * Shows the events that pass the current query and tag as a scrolling column of cards, or an empty
 * state when none do. Cards are kept by event id across filter changes, so a rebuild reorders and
 * reuses them and makes new ones only where needed. When a search hit was given, a zero-delay
 * callback after construction scrolls to its card and highlights it. Callbacks hold guarded
 * pointers to the list, so they do nothing once it is gone.
 */
#include "features/node_info/presentation/widgets/events_list_widget.h"

#include "core/presentation/util/accessible_semantics.h"
#include "core/util/scheduler.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/events_filter.h"
#include "features/node_info/presentation/widgets/event_card_widget.h"
#include "features/node_info/presentation/widgets/events_tab_parts.h"
#include "features/node_info/presentation/widgets/field_focus_highlight.h"

#include <QEasingCurve>
#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin {

// The mixin base is initialised before the inputs are moved, so it can read the parameter; the
// focus scroll comes after the move and reads the scheduler from m_inputs.
EventsListWidget::EventsListWidget(Inputs inputs, const QString& query, const QString& selectedTag, QWidget* parent)
    : QWidget(parent), FieldFocusMixin(this, inputs.scheduler), m_inputs(std::move(inputs)), m_query(query),
      m_selectedTag(selectedTag), m_focusScroll(m_inputs.scheduler) {
    setObjectName(QStringLiteral("eventsList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("eventsListScroll"));
    // The list as assistive technology reads it: the cards are its items.
    m_scrollArea->setAccessibleName(tovrin::tr(QStringLiteral("events")));
    AccessibleSemantics::set(m_scrollArea, QAccessible::List);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("eventsListContent"));
    m_cards = new QVBoxLayout(m_content);
    m_cards->setContentsMargins(kSideInset, kSideInset, kSideInset, kBottomInset);
    m_cards->setSpacing(kCardSpacing);
    // The stretch stays last, because cards are inserted by position in front of it, and it holds
    // a short list at the top.
    m_cards->addStretch(1);
    m_scrollArea->setWidget(m_content);
    column->addWidget(m_scrollArea, 1);

    m_empty = new EventsEmptyStateWidget(this);
    column->addWidget(m_empty, 1);

    rebuild();

    // The search hit is looked for once the list has been laid out.
    if (m_inputs.focusEntityId) {
        const QPointer<EventsListWidget> guard(this);
        m_firstFrame = m_focusScroll.scheduler()->singleShot(std::chrono::milliseconds(0), [guard] {
            if (guard) {
                guard->applySearchFocus();
            }
        });
    }
}

EventsListWidget::~EventsListWidget() {
    // The pending callback and the running scroll are stopped before the mixin is disposed of.
    m_firstFrame.cancel();
    m_focusScroll.stop();
    dispose();
}

// A query typed into the list wins over the search text the list was opened with; without either
// the result is empty.
std::optional<QString> EventsListWidget::highlightText() const {
    if (!m_query.isEmpty()) {
        return m_query;
    }
    return m_inputs.highlightQuery;
}

void EventsListWidget::setFilter(const QString& query, const QString& selectedTag) {
    if (query == m_query && selectedTag == m_selectedTag) {
        return;
    }
    m_query = query;
    m_selectedTag = selectedTag;
    rebuild();
}

// Builds the card and its focus frame and records both under the event's id. The event is copied
// into the callbacks, since the reference need not outlive this call.
QWidget* EventsListWidget::makeItem(const Event& event, const QStringList& highlightedTags) {
    EventCardActions actions;
    const QPointer<EventsListWidget> guard(this);
    actions.onTap = [guard, event] {
        if (guard && guard->m_inputs.onOpen) {
            // The highlight text is read at the tap, so a reused card passes on the current query.
            guard->m_inputs.onOpen(event, guard->highlightText());
        }
    };
    // A cut list gets no edit or delete actions at all. The two handlers are tested here, when the
    // card is made, which is why the callbacks call them without another test.
    if (!m_inputs.isCut) {
        if (m_inputs.onEdit) {
            actions.onEdit = [guard, event] {
                if (guard) {
                    guard->m_inputs.onEdit(event);
                }
            };
        }
        if (m_inputs.onDelete) {
            actions.onDelete = [guard, event] {
                if (guard) {
                    guard->m_inputs.onDelete(event);
                }
            };
        }
    }
    actions.onTagTap = [guard](const QString& tag) {
        if (guard && guard->m_inputs.onTagTap) {
            guard->m_inputs.onTagTap(tag);
        }
    };
    auto* card = new EventCardWidget(event, m_inputs.eventsCubit, m_inputs.isCut, std::move(actions), highlightedTags,
                                     nullptr, m_inputs.imageStorage, m_inputs.imageCache, m_focusScroll.scheduler());
    auto* frame = new FieldFocusHighlight(focusKeyFor(event.id()), card, kCornerRadius, isFieldHighlighted(event.id()),
                                          m_focusScroll.scheduler());
    frame->setObjectName(QStringLiteral("eventItem_") + event.id());
    m_items.insert(event.id(), Item{frame, card, highlightedTags});
    return frame;
}

// Filters, takes all frames out of the layout, puts the wanted ones back in filter order, then
// deletes the rest. The layout never holds a frame twice.
void EventsListWidget::rebuild() {
    m_shown = filterEvents(m_inputs.events, m_query, m_selectedTag);
    // Take every item out; those still shown go back in the new order.
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->frame) {
            m_cards->removeWidget(it->frame);
            it->frame->hide();
        }
    }
    QSet<QString> kept;
    int position = 0;
    for (const Event& event : m_shown) {
        const QStringList highlighted =
            highlightedEventTags(event.tags(), m_inputs.highlightQuery, m_query, m_selectedTag);
        auto found = m_items.find(event.id());
        // Highlighted tags are fixed when a card is made, so a card whose set has changed is
        // replaced. If a new query highlights one more tag of an event, its card is rebuilt while
        // its neighbours are reused.
        if (found != m_items.end() && (!found->frame || found->highlightedTags != highlighted)) {
            delete found->frame.data();
            m_items.erase(found);
            found = m_items.end();
        }
        QWidget* frame = found != m_items.end() ? found->frame.data() : makeItem(event, highlighted);
        m_cards->insertWidget(position++, frame);
        frame->show();
        kept.insert(event.id());
    }
    // What remains unkept was filtered out. The iterator is taken from erase(), as the erased one
    // is no longer valid.
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (!kept.contains(it.key())) {
            delete it->frame.data();
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
    // Both widgets share the column, and exactly one of them is visible at a time.
    m_scrollArea->setVisible(!m_shown.isEmpty());
    m_empty->setVisible(m_shown.isEmpty());
}

// Null when the event is filtered out or its card has been destroyed.
EventCardWidget* EventsListWidget::cardFor(const QString& eventId) const {
    const auto found = m_items.constFind(eventId);
    return found != m_items.constEnd() ? found->card.data() : nullptr;
}

// Must only run when a focus id was given, as the constructor ensures; the id is read without a
// test. The filter may have changed since the callback was scheduled, so the event is looked up
// afresh.
void EventsListWidget::applySearchFocus() {
    const QString focusId = *m_inputs.focusEntityId;
    const auto found = m_items.constFind(focusId);
    const bool shown =
        std::any_of(m_shown.cbegin(), m_shown.cend(), [&focusId](const Event& event) { return event.id() == focusId; });
    if (shown && found != m_items.constEnd() && found->frame) {
        // The card's top comes to rest a tenth of the visible height below the top of the list.
        m_cards->activate();
        QScrollBar* bar = m_scrollArea->verticalScrollBar();
        // Measured after the layout has been activated; before that, newly inserted frames may not
        // have their final positions.
        const int top = found->frame->mapTo(m_content, QPoint(0, 0)).y();
        // A card at 900 in a viewport 600 high gives a target of 840. Near the end of the list the
        // clamp lets the card rest lower than that.
        const int target = std::clamp(top - static_cast<int>(m_scrollArea->viewport()->height() * kFocusAlignment),
                                      bar->minimum(), bar->maximum());
        const int from = bar->value();
        // A list already at the target starts no animation.
        if (target != from) {
            const QPointer<QScrollBar> guardBar(bar);
            m_focusScroll.start(FieldFocusMixin::kScrollDuration, QEasingCurve(QEasingCurve::InOutCubic),
                                [guardBar, from, target](qreal t) {
                                    if (guardBar) {
                                        guardBar->setValue(from + qRound((target - from) * t));
                                    }
                                });
        }
    }
    // Marked whether or not it is listed.
    highlightFieldNow(focusId);
}

} // namespace tovrin
