#pragma once

#include "core/presentation/state/base_cubit_impl.h"
#include "features/node_info/domain/entities/event.h"
#include "features/node_info/domain/entities/event_attachment.h"
#include "features/node_info/domain/entities/event_attachment_type.h"
#include "features/node_info/presentation/state/events_state.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class AddEventAttachment;
class CreateEvent;
class DeleteEvent;
class LoadEventAttachments;
class LoadEvents;
class RemoveEventAttachment;
class TaggedLogger;
class UpdateEvent;

// The events of one node and every event and attachment operation of the node-details screens: the
// events tab, its cards, the event details and the event form share one instance. A change reloads the
// list without making its caller wait for it; a failure comes back as the operation's result (absent,
// false or an empty list) and is logged, never thrown.
class EventsCubit final : public BaseCubitImpl<EventsState> {
    Q_OBJECT
public:
    EventsCubit(std::shared_ptr<LoadEvents> loadEvents, std::shared_ptr<CreateEvent> createEvent,
                std::shared_ptr<UpdateEvent> updateEvent, std::shared_ptr<DeleteEvent> deleteEvent,
                std::shared_ptr<LoadEventAttachments> loadEventAttachments,
                std::shared_ptr<AddEventAttachment> addEventAttachment,
                std::shared_ptr<RemoveEventAttachment> removeEventAttachment, QObject* parent = nullptr);

    // The node whose events are shown; none until the first loadData, never cleared after it.
    const std::optional<QString>& nodeId() const { return m_nodeId; }

    // Holds the node, then shows loading and the node's events newest first, or the load's failure.
    // Completes once that state is emitted. When a later load starts before this one has its events, only
    // the later one's outcome is shown.
    QCoro::Task<void> loadData(QString nodeId);
    // Loads the held node again and completes with that load; nothing before the first loadData.
    QCoro::Task<void> refreshData();

    // A new event of the held node by the given user; its id, or none (no node loaded, or the create
    // failed). The list reloads afterwards.
    QCoro::Task<std::optional<QString>> createEventItem(QString description, QStringList tags, QString title,
                                                        QString userId);
    // Stores the listed event with the new title, description and tags. False, and nothing done, unless a
    // node is loaded and the event is in the loaded list; false when the update fails.
    QCoro::Task<bool> updateEventItem(QString description, QString eventId, QStringList tags, QString title);
    // Deletes the event with its attachments; false when no node is loaded or the delete failed, and the
    // list is then left as it is.
    QCoro::Task<bool> deleteEventItem(QString eventId);

    // A new attachment row of the event; none when it failed. The list is not reloaded.
    QCoro::Task<std::optional<EventAttachment>> addAttachment(QString eventId, QString fileName, QString storedPath,
                                                              qint64 fileSize, EventAttachmentType type);
    // Removes one attachment row (its file stays); false when that failed. The list is not reloaded.
    QCoro::Task<bool> removeAttachment(QString attachmentId);
    // The event's attachments; empty when the load failed. Emits nothing.
    QCoro::Task<QList<EventAttachment>> loadAttachments(QString eventId);

private:
    std::shared_ptr<LoadEvents> m_loadEvents;
    std::shared_ptr<CreateEvent> m_createEvent;
    std::shared_ptr<UpdateEvent> m_updateEvent;
    std::shared_ptr<DeleteEvent> m_deleteEvent;
    std::shared_ptr<LoadEventAttachments> m_loadEventAttachments;
    std::shared_ptr<AddEventAttachment> m_addEventAttachment;
    std::shared_ptr<RemoveEventAttachment> m_removeEventAttachment;
    std::shared_ptr<TaggedLogger> m_log;
    std::optional<QString> m_nodeId;
    // Counts the loads started, so that a load overtaken by a later one shows nothing.
    quint64 m_loadGeneration = 0;
};

} // namespace tovrin
