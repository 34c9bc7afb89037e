#pragma once

#include "core/presentation/state/cubit.h"
#include "features/node_info/domain/entities/event_attachment.h"
#include "features/node_info/presentation/state/event_details_attachments_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class EventsCubit;
class ImageStorageService;
class TaggedLogger;

// The photos and files of the event shown on the event details screen, limited to those whose file
// exists in the storage folder. Loads through the events holder and changes afterwards only by the
// removals made here.
class EventDetailsAttachmentsCubit final : public Cubit<EventDetailsAttachmentsState> {
    Q_OBJECT
public:
    EventDetailsAttachmentsCubit(std::shared_ptr<EventsCubit> eventsCubit,
                                 std::shared_ptr<ImageStorageService> imageStorageService, QObject* parent = nullptr);

    // Loads the event's attachments (none when that fails) and shows those whose file exists; each missing
    // one, or one whose stored path leaves the storage folder, is left out and logged as a warning.
    QCoro::Task<void> loadAttachments(QString eventId);

    // Removes the attachment's row and, once that succeeded, drops it from the shown lists (missing count
    // 0; storage is not read again). True when the removal succeeded; false leaves the lists as they are,
    // so a screen awaits this before it reports the outcome.
    QCoro::Task<bool> removeAttachment(EventAttachment attachment);

private:
    std::shared_ptr<EventsCubit> m_eventsCubit;
    std::shared_ptr<ImageStorageService> m_imageStorageService;
    std::shared_ptr<TaggedLogger> m_log;
    // Counts the loads started, so that a load overtaken by a later one shows nothing.
    quint64 m_loadGeneration = 0;
};

} // namespace tovrin
