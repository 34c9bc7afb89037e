/*
 * Holds the event list of one node and runs the event and attachment operations through injected
 * use cases. loadData fixes the node and has to come first: creating, updating and deleting give
 * up without one, and updating also needs the loaded list. A successful change to an event starts
 * a detached reload, so the caller has its answer before the list is fresh. The attachment
 * operations neither need the node nor change the state. The cubit may be deleted during an await,
 * so the code after one uses locals or tests a guard first.
 */
#include "features/node_info/presentation/state/events_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/node_info/domain/usecases/add_event_attachment.h"
#include "features/node_info/domain/usecases/create_event.h"
#include "features/node_info/domain/usecases/delete_event.h"
#include "features/node_info/domain/usecases/load_event_attachments.h"
#include "features/node_info/domain/usecases/load_events.h"
#include "features/node_info/domain/usecases/remove_event_attachment.h"
#include "features/node_info/domain/usecases/update_event.h"

#include <QPointer>

#include <algorithm>

namespace tovrin {

namespace {

const QString kEventsCubitTag = QStringLiteral("EventsCubit");

// Called before the use case runs, so the entry records the user's request, whether or not it
// succeeds.
void logEventsAction(const QString& message, const Json& data) {
    AppLogger::userAction()->i(message, data, kEventsCubitTag);
}

} // namespace

EventsCubit::EventsCubit(std::shared_ptr<LoadEvents> loadEvents, std::shared_ptr<CreateEvent> createEvent,
                         std::shared_ptr<UpdateEvent> updateEvent, std::shared_ptr<DeleteEvent> deleteEvent,
                         std::shared_ptr<LoadEventAttachments> loadEventAttachments,
                         std::shared_ptr<AddEventAttachment> addEventAttachment,
                         std::shared_ptr<RemoveEventAttachment> removeEventAttachment, QObject* parent)
    : BaseCubitImpl<EventsState>(EventsInitial{}, parent), m_loadEvents(std::move(loadEvents)),
      m_createEvent(std::move(createEvent)), m_updateEvent(std::move(updateEvent)),
      m_deleteEvent(std::move(deleteEvent)), m_loadEventAttachments(std::move(loadEventAttachments)),
      m_addEventAttachment(std::move(addEventAttachment)), m_removeEventAttachment(std::move(removeEventAttachment)),
      m_log(AppLogger::tag(kEventsCubitTag)) {}

// Remembers the node, shows the loading state, then emits either the sorted list or the error. A
// result that is no longer wanted is dropped without an emit.
QCoro::Task<void> EventsCubit::loadData(QString nodeId) {
    m_nodeId = nodeId;
    m_log->d(QStringLiteral("loadData: nodeId=") + nodeId);
    const QPointer<CubitBase> guard(this);
    // Each load takes the next number. If load 4 still waits when load 5 starts, it later finds 5
    // in the member and drops its result, so a slow old answer cannot replace a newer one.
    const quint64 generation = ++m_loadGeneration;
    // The list leaves the state during a reload too, so updateEventItem returns false until it is
    // back.
    safeEmit(EventsLoading{});
    // A second owner keeps the use case alive through the await even if the cubit and its member
    // are destroyed.
    const std::shared_ptr<LoadEvents> useCase = m_loadEvents;
    auto task = useCase->call(LoadEventsParams{nodeId});
    const FailureOr<QList<Event>> result = co_await std::move(task);
    // The guard is tested first, because m_loadGeneration belongs to this object and must not be
    // read once that is gone.
    if (guard.isNull() || generation != m_loadGeneration) {
        co_return;
    }
    if (result.isLeft()) {
        safeEmit(EventsError{result.left().errorMessage()});
        co_return;
    }
    QList<Event> events = result.right();
    // Newest first; the stable sort keeps events of the same creation time in the order the use
    // case gave them.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.createdAt().isAfter(b.createdAt()); });
    safeEmit(EventsLoaded{std::move(events)});
}

QCoro::Task<void> EventsCubit::refreshData() {
    // Before the first loadData there is no node to reload.
    if (!m_nodeId) {
        co_return;
    }
    m_log->d(QStringLiteral("refreshData"));
    auto task = loadData(*m_nodeId);
    co_await std::move(task);
}

// Gives the id of the new event, or none when no node is set or the use case fails. A failure is
// logged and leaves the shown list as it is.
QCoro::Task<std::optional<QString>> EventsCubit::createEventItem(QString description, QStringList tags, QString title,
                                                                 QString userId) {
    if (!m_nodeId) {
        co_return std::nullopt;
    }
    // Copied because the member cannot be relied on after the await, when the cubit may be gone.
    const QString nodeId = *m_nodeId;
    logEventsAction(
        QStringLiteral("Event created"),
        Json{{"action", "create"}, {"entity", "event"}, {"details", Json{{"nodeId", nodeId}, {"title", title}}}});
    // The logger is held locally too, so a failure can be logged after the cubit's deletion.
    const std::shared_ptr<TaggedLogger> log = m_log;
    log->d(QStringLiteral("createEventItem: title=") + title + QStringLiteral(", nodeId=") + nodeId);
    const QPointer<EventsCubit> guard(this);
    const std::shared_ptr<CreateEvent> useCase = m_createEvent;
    auto task = useCase->call(CreateEventParams{userId, nodeId, title, description, tags});
    const FailureOr<Event> result = co_await std::move(task);
    if (result.isLeft()) {
        log->e(QStringLiteral("Failed to create event: ") + result.left().errorMessage());
        co_return std::nullopt;
    }
    if (!guard.isNull()) {
        // Detached rather than awaited: the id returns without waiting for the list, and a failing
        // reload does not turn a successful creation into a failure.
        detach(guard->loadData(nodeId), QStringLiteral("EventsCubit reload after create"));
    }
    co_return result.right().id();
}

QCoro::Task<bool> EventsCubit::updateEventItem(QString description, QString eventId, QStringList tags, QString title) {
    // Points into the current state, which a later emit may replace, so it is used only before the
    // await.
    const EventsLoaded* loaded = state().as<EventsLoaded>();
    if (!m_nodeId || loaded == nullptr) {
        co_return false;
    }
    const auto listed = std::find_if(loaded->events.cbegin(), loaded->events.cend(),
                                     [&eventId](const Event& event) { return event.id() == eventId; });
    // An id that the loaded list does not hold is refused before anything is logged or written.
    if (listed == loaded->events.cend()) {
        co_return false;
    }
    // The values are positional, title before description, while this method takes the description
    // first. Both are QString, so a swap would compile unnoticed.
    const Event changed = listed->copyWith(Event::Changes{title, description, tags, std::nullopt});
    const QString nodeId = *m_nodeId;
    logEventsAction(
        QStringLiteral("Event updated"),
        Json{{"action", "edit"}, {"entity", "event"}, {"entityId", eventId}, {"details", Json{{"nodeId", nodeId}}}});
    const std::shared_ptr<TaggedLogger> log = m_log;
    log->d(QStringLiteral("updateEventItem: eventId=") + eventId);
    const QPointer<EventsCubit> guard(this);
    const std::shared_ptr<UpdateEvent> useCase = m_updateEvent;
    auto task = useCase->call(UpdateEventParams{changed});
    const FailureOr<Event> result = co_await std::move(task);
    if (result.isLeft()) {
        log->e(QStringLiteral("Failed to update event: ") + result.left().errorMessage());
        co_return false;
    }
    // The event in the result is not put into the list; the reload brings the change in, sorted
    // like any other load.
    if (!guard.isNull()) {
        detach(guard->loadData(nodeId), QStringLiteral("EventsCubit reload after update"));
    }
    co_return true;
}

// Works from the id alone, so unlike updateEventItem it also runs while the list is loading or
// after a load has failed.
QCoro::Task<bool> EventsCubit::deleteEventItem(QString eventId) {
    if (!m_nodeId) {
        co_return false;
    }
    const QString nodeId = *m_nodeId;
    logEventsAction(
        QStringLiteral("Event deleted"),
        Json{{"action", "delete"}, {"entity", "event"}, {"entityId", eventId}, {"details", Json{{"nodeId", nodeId}}}});
    const std::shared_ptr<TaggedLogger> log = m_log;
    log->d(QStringLiteral("deleteEventItem: eventId=") + eventId);
    const QPointer<EventsCubit> guard(this);
    const std::shared_ptr<DeleteEvent> useCase = m_deleteEvent;
    auto task = useCase->call(DeleteEventParams{eventId});
    const FailureOr<int> result = co_await std::move(task);
    // Only success or failure counts here; the number in a successful result is not used.
    if (result.isLeft()) {
        log->e(QStringLiteral("Failed to delete event: ") + result.left().errorMessage());
        co_return false;
    }
    if (!guard.isNull()) {
        detach(guard->loadData(nodeId), QStringLiteral("EventsCubit reload after delete"));
    }
    co_return true;
}

// Gives the attachment as the use case returned it, or none on failure. Nothing of the cubit is
// touched after the await, so no guard is needed, and no reload follows.
QCoro::Task<std::optional<EventAttachment>> EventsCubit::addAttachment(QString eventId, QString fileName,
                                                                       QString storedPath, qint64 fileSize,
                                                                       EventAttachmentType type) {
    logEventsAction(
        QStringLiteral("Attachment added to event"),
        Json{{"action", "create"},
             {"entity", "eventAttachment"},
             {"details", Json{{"eventId", eventId}, {"type", eventAttachmentTypeName(type)}, {"fileName", fileName}}}});
    const std::shared_ptr<TaggedLogger> log = m_log;
    log->d(QStringLiteral("addAttachment: eventId=") + eventId + QStringLiteral(", fileName=") + fileName);
    const std::shared_ptr<AddEventAttachment> useCase = m_addEventAttachment;
    // The stored path goes before the file name here, the reverse of this method's own parameters.
    // Both are QString, so the compiler would not catch a mix-up.
    auto task = useCase->call(AddEventAttachmentParams{eventId, type, storedPath, fileName, fileSize});
    const FailureOr<EventAttachment> result = co_await std::move(task);
    if (result.isLeft()) {
        log->e(QStringLiteral("Failed to add attachment: ") + result.left().errorMessage());
        co_return std::nullopt;
    }
    co_return result.right();
}

// Needs only the attachment's id and emits nothing, so a caller that shows attachments updates its
// own view after true.
QCoro::Task<bool> EventsCubit::removeAttachment(QString attachmentId) {
    logEventsAction(QStringLiteral("Attachment removed from event"),
                    Json{{"action", "delete"}, {"entity", "eventAttachment"}, {"entityId", attachmentId}});
    const std::shared_ptr<TaggedLogger> log = m_log;
    log->d(QStringLiteral("removeAttachment: attachmentId=") + attachmentId);
    const std::shared_ptr<RemoveEventAttachment> useCase = m_removeEventAttachment;
    auto task = useCase->call(RemoveEventAttachmentParams{attachmentId});
    const FailureOr<int> result = co_await std::move(task);
    if (result.isLeft()) {
        log->e(QStringLiteral("Failed to remove attachment: ") + result.left().errorMessage());
        co_return false;
    }
    co_return true;
}

// An empty list means either no attachments or a failed load, and only the log tells them apart.
// EventFormCubit fills its existing photos and files from this result.
QCoro::Task<QList<EventAttachment>> EventsCubit::loadAttachments(QString eventId) {
    const std::shared_ptr<TaggedLogger> log = m_log;
    log->d(QStringLiteral("loadAttachments: eventId=") + eventId);
    const std::shared_ptr<LoadEventAttachments> useCase = m_loadEventAttachments;
    auto task = useCase->call(LoadEventAttachmentsParams{eventId});
    const FailureOr<QList<EventAttachment>> result = co_await std::move(task);
    if (result.isLeft()) {
        log->e(QStringLiteral("Failed to load attachments: ") + result.left().errorMessage());
        co_return QList<EventAttachment>();
    }
    co_return result.right();
}

} // namespace tovrin
