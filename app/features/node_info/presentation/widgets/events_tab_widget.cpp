/*
 * Keeps the page of one node's events in step with two state holders. A change in the events
 * holder runs render(), which replaces the whole page; a change in the search holder runs
 * renderFilter(), which refilters the existing list and swaps the tag bar, so the search field
 * survives typing. Taps on cards and on the add button come back into the tab, which opens the
 * details or the form, or asks before deleting. The shown parts are held in QPointers that
 * render() resets before it builds the next page.
 */
#include "features/node_info/presentation/widgets/events_tab_widget.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/routing/navigation_extensions.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/delete_button.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/presentation/widgets/dialogs/confirmation_dialog_content.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"
#include "features/node_info/presentation/state/events_cubit.h"
#include "features/node_info/presentation/state/events_search_cubit.h"
#include "features/node_info/presentation/widgets/event_details_navigation.h"
#include "features/node_info/presentation/widgets/event_form_navigation.h"
#include "features/node_info/presentation/widgets/events_list_widget.h"
#include "features/node_info/presentation/widgets/events_tab_parts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

EventsTabWidget::EventsTabWidget(Dependencies dependencies, UserIdSource userId, QString nodeId, bool isCut,
                                 std::optional<QString> focusEntityId, std::optional<QString> highlightQuery,
                                 QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)), m_searchCubit(m_dependencies.searchCubit),
      m_userId(std::move(userId)), m_nodeId(std::move(nodeId)), m_isCut(isCut),
      m_focusEntityId(std::move(focusEntityId)), m_highlightQuery(std::move(highlightQuery)) {
    setObjectName(QStringLiteral("nodeInfoPage_events"));
    setAccessibleName(tovrin::tr(QStringLiteral("events")));
    // The caller's holder comes first, then one from the registry, and a plain new one if the type
    // is not registered there. From here on m_searchCubit is set, and the code below uses it
    // without checking.
    if (!m_searchCubit) {
        m_searchCubit = sl().isRegistered<EventsSearchCubit>() ? sl().get<EventsSearchCubit>()
                                                               : std::make_shared<EventsSearchCubit>();
    }
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The events holder has no fallback and must not be null. With the tab as context, both
    // connections end when the tab is destroyed.
    connect(m_dependencies.eventsCubit.get(), &CubitBase::stateChanged, this, [this] { render(); });
    connect(m_searchCubit.get(), &CubitBase::stateChanged, this, [this] { renderFilter(); });
    // The connections report later changes; the state the holder already has must be drawn by
    // hand.
    render();
}

// The page is deleted in the destructor's body, not left to QWidget's own clean-up, so its cards
// go while the tab's members still exist.
EventsTabWidget::~EventsTabWidget() {
    // The cards close their own holders as they go; the search holder is this tab's.
    delete m_page.data();
    m_searchCubit->close();
}

void EventsTabWidget::render() {
    if (m_page) {
        // The page may be rebuilt from inside one of its own events: it goes once that event returns.
        m_page->hide();
        // Taken out of the layout at once, so the old page does not share the space with the new
        // one while its deletion is pending.
        m_layout->removeWidget(m_page);
        m_page->deleteLater();
    }
    // The old page still exists until the event loop deletes it, so the QPointers would not be
    // null yet. Clearing them by hand keeps the accessors and renderFilter() away from parts of
    // the outgoing page.
    m_progress = nullptr;
    m_errorLabel = nullptr;
    m_tagFilter = nullptr;
    m_list = nullptr;
    m_empty = nullptr;
    m_searchBar = nullptr;
    m_column = nullptr;
    // The add button is a child of the tab, not of the page, so it does not go with the page.
    // Deleting null does nothing, and the QPointer clears itself.
    delete m_fab.data();

    const EventsState state = m_dependencies.eventsCubit->state();
    if (state.is<EventsLoaded>()) {
        m_page = buildLoaded();
    } else if (const auto* error = state.as<EventsError>()) {
        auto* label = new QLabel(error->message);
        label->setObjectName(QStringLiteral("eventsError"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setAccessibleName(error->message);
        m_errorLabel = label;
        m_page = label;
    } else if (state.is<EventsLoading>()) {
        auto* progress = new Loading;
        progress->setObjectName(QStringLiteral("eventsLoading"));
        progress->setAccessibleName(tovrin::tr(QStringLiteral("loading")));
        m_progress = progress;
        m_page = progress;
    } else {
        // Any other state gets a blank page, so m_page is set in all four branches and can be used
        // below unchecked.
        m_page = new QWidget;
        m_page->setObjectName(QStringLiteral("eventsInitial"));
    }
    m_page->setParent(this);
    m_layout->addWidget(m_page);
    // setParent() leaves a widget hidden, so it has to be shown again.
    m_page->show();
    // buildLoaded() makes the button before the page becomes a child of the tab, and a newer child
    // is stacked above its older siblings. The button is therefore raised again, and placed
    // without waiting for a resize.
    if (m_fab) {
        m_fab->raise();
        placeFab();
    }
}

// Returns a page without a parent, which render() adopts, and sets the pointers to its parts on
// the way. Query and tag are read from the search holder, which outlives the page, so the filter
// survives a reload.
QWidget* EventsTabWidget::buildLoaded() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("eventsLoaded"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Must be set before renderFilter() runs below, which returns at once without a column.
    m_column = column;

    const QList<Event> events = m_dependencies.eventsCubit->state().events();
    const EventsSearchState search = m_searchCubit->state();
    // This covers a node without events, where no list is made. A filter that matches nothing is
    // the list's own case, and m_empty stays null then.
    if (events.isEmpty()) {
        m_empty = new EventsEmptyStateWidget(page);
        column->addWidget(m_empty, 1);
    } else {
        EventsListWidget::Inputs inputs;
        inputs.events = events;
        inputs.eventsCubit = m_dependencies.eventsCubit;
        inputs.isCut = m_isCut;
        inputs.focusEntityId = m_focusEntityId;
        inputs.highlightQuery = m_highlightQuery;
        inputs.scheduler = m_dependencies.scheduler;
        inputs.imageStorage = m_dependencies.imageStorage;
        inputs.imageCache = m_dependencies.imageCache;
        // The list keeps these callbacks, so they hold a guarded pointer: once the tab is gone
        // they do nothing.
        const QPointer<EventsTabWidget> guard(this);
        inputs.onOpen = [guard](const Event& event, const std::optional<QString>& highlight) {
            if (guard) {
                guard->openEventDetails(event, highlight);
            }
        };
        inputs.onEdit = [guard](const Event& event) {
            if (guard) {
                guard->openEventForm(event);
            }
        };
        inputs.onDelete = [guard](const Event& event) {
            if (guard) {
                guard->confirmDeleteEvent(event);
            }
        };
        // Tag taps and typed text go to the search holder and not to the list; the list follows
        // through renderFilter(). Capturing the shared pointer keeps the holder alive for the
        // callback.
        const std::shared_ptr<EventsSearchCubit> searchCubit = m_searchCubit;
        inputs.onTagTap = [searchCubit](const QString& tag) { searchCubit->toggleTag(tag); };
        m_list = new EventsListWidget(std::move(inputs), search.query(), search.selectedTag(), page);
        column->addWidget(m_list, 1);
    }
    const std::shared_ptr<EventsSearchCubit> searchCubit = m_searchCubit;
    m_searchBar = new EventsSearchBarWidget(
        search.query(), [searchCubit](const QString& text) { searchCubit->setQuery(text); }, page);
    column->addWidget(m_searchBar);
    // A tag may already be selected from before the reload, and no state change will announce it,
    // so the tag bar is added here.
    renderFilter();

    if (!m_isCut) {
        const QPointer<EventsTabWidget> guard(this);
        // Parented to the tab so that it floats over the page instead of taking room in its
        // column.
        m_fab = new EventsAddEventFabWidget(
            [guard] {
                if (guard) {
                    guard->openEventForm(std::nullopt);
                }
            },
            this);
        m_fab->show();
    }
    return page;
}

// The tag bar and the list follow the search state; the search bar keeps its own text meanwhile.
void EventsTabWidget::renderFilter() {
    // No loaded page is up. Nothing is lost by returning, as buildLoaded() reads the search state
    // afresh.
    if (!m_column) {
        return;
    }
    const EventsSearchState search = m_searchCubit->state();
    if (m_list) {
        m_list->setFilter(search.query(), search.selectedTag());
    }
    // The bar carries its tag in a dynamic property. Going from "work" to "home" removes the
    // "work" bar here and the next step makes a new one; a change of the query alone leaves the
    // bar as it is.
    if (m_tagFilter &&
        (search.selectedTag().isEmpty() || m_tagFilter->property("tag").toString() != search.selectedTag())) {
        delete m_tagFilter.data();
    }
    // Also holds right after the removal above, because the QPointer has become null.
    if (!search.selectedTag().isEmpty() && !m_tagFilter) {
        const std::shared_ptr<EventsSearchCubit> searchCubit = m_searchCubit;
        m_tagFilter = new EventsActiveTagFilterWidget(search.selectedTag(), [searchCubit] { searchCubit->clearTag(); });
        m_tagFilter->setProperty("tag", search.selectedTag());
        // Index 0 puts the bar above the list, which is already in the column.
        m_column->insertWidget(0, m_tagFilter);
    }
}

// The add button is in no layout, so it has to be moved by hand whenever the tab's size changes.
void EventsTabWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeFab();
}

void EventsTabWidget::placeFab() {
    if (!m_fab) {
        return;
    }
    // Counts back from the lower right corner: in a tab of 400 x 600 the button's top left is at
    // 400 - 16 - 44 = 340 and 600 - 72 - 44 = 484.
    m_fab->move(width() - EventsAddEventFabWidget::kRightInset - EventsAddEventFabWidget::kSize,
                height() - EventsAddEventFabWidget::kBottomInset - EventsAddEventFabWidget::kSize);
    m_fab->raise();
}

void EventsTabWidget::openEventForm(const std::optional<Event>& event) {
    // Asked at each opening, so a user loaded after the tab was made is picked up. A missing
    // source or user is passed on as an empty id.
    const std::optional<QString> userId = m_userId ? m_userId() : std::nullopt;
    // The tab follows the shared events holder; the form's result is not needed here.
    detach(EventFormNavigation::pushEventForm(this, m_dependencies.eventsCubit, m_dependencies.imagePickerCubit,
                                              m_nodeId, m_isCut, userId.value_or(QString()), event),
           QStringLiteral("EventsTab.openEventForm"));
}

// The one place that opens an event's details.
void EventsTabWidget::openEventDetails(const Event& event, const std::optional<QString>& highlight) {
    const std::optional<QString> userId = m_userId ? m_userId() : std::nullopt;
    EventDetailsNavigation::pushEventDetails(this, event, m_dependencies.eventsCubit, highlight,
                                             m_dependencies.imagePickerCubit, m_nodeId, m_isCut,
                                             userId.value_or(QString()));
}

void EventsTabWidget::confirmDeleteEvent(const Event& event) {
    // Checked here too, since this method is public and can be called without going through a
    // card.
    if (m_isCut) {
        return;
    }
    const QPointer<EventsTabWidget> guard(this);
    // Copied because the answer comes later, when the referenced event may no longer exist.
    const QString eventId = event.id();
    auto* content = new ConfirmationDialogContent(
        QStringLiteral("deleteEvent"), tovrin::tr(QStringLiteral("deleteEvent")),
        tovrin::tr(QStringLiteral("deleteEventText"), {{QStringLiteral("title"), event.title()}}));
    // Made with an empty callback first: the real one needs the button's own pointer to find the
    // dialog to close.
    auto* confirm = new DeleteButton({});
    confirm->setObjectName(QStringLiteral("eventDeleteConfirm"));
    // The dialog closes without waiting for the deletion, whose outcome is told by the toast. If
    // the tab is gone, nothing is deleted but the dialog still closes.
    confirm->setOnTap([confirm, guard, eventId] {
        if (guard) {
            detach(guard->deleteAndReport(eventId), QStringLiteral("EventsTab.deleteEvent"));
        }
        RouteCloser::closeCurrentRoute(confirm, QDialog::Accepted);
    });
    auto* cancel = new CancelButton();
    cancel->setObjectName(QStringLiteral("eventDeleteCancel"));
    m_deleteDialog = DialogOpener::openDialog(this, confirm, cancel, content);
}

// The id is taken by value because the coroutine goes on after its caller has returned; a
// reference could dangle by then.
QCoro::Task<void> EventsTabWidget::deleteAndReport(QString eventId) {
    // Both locals live in the coroutine's frame: the guard tells whether the tab survived the
    // wait, and the shared pointer keeps the events holder alive during it.
    const QPointer<EventsTabWidget> guard(this);
    const std::shared_ptr<EventsCubit> events = m_dependencies.eventsCubit;
    auto deleting = events->deleteEventItem(eventId);
    const bool deleted = co_await std::move(deleting);
    // No member may be touched after the wait before this check. If the tab is gone, the result is
    // dropped without a toast.
    if (guard.isNull()) {
        co_return;
    }
    if (deleted) {
        AppToast::show(this, tovrin::tr(QStringLiteral("eventDeletedSuccessfullyText")),
                       tovrin::tr(QStringLiteral("eventDeletedSuccessfully")), ToastType::success);
    } else {
        AppToast::show(this, tovrin::tr(QStringLiteral("failedToDeleteEventText")),
                       tovrin::tr(QStringLiteral("failedToDeleteEvent")), ToastType::error);
    }
}

} // namespace tovrin
