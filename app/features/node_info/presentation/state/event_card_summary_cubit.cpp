/*
 * Turns an event's attachment list into a card summary. loadSummary remembers the event id, and
 * later states from the events holder run it again for that id. Runs can overlap, so a generation
 * number decides which one may emit.
 */
#include "features/node_info/presentation/state/event_card_summary_cubit.h"

#include "core/infrastructure/storage/image_storage_service.h"
#include "core/util/detach.h"
#include "features/node_info/presentation/state/event_attachment_files.h"
#include "features/node_info/presentation/state/events_cubit.h"

#include <QPointer>

namespace tovrin {

EventCardSummaryCubit::EventCardSummaryCubit(std::shared_ptr<EventsCubit> eventsCubit,
                                             std::shared_ptr<ImageStorageService> imageStorageService, QObject* parent)
    : Cubit<EventCardSummaryState>(EventCardSummaryInitial{}, parent), m_eventsCubit(std::move(eventsCubit)),
      m_imageStorageService(std::move(imageStorageService)) {
    const QPointer<EventCardSummaryCubit> guard(this);
    m_subscription = m_eventsCubit->stream().listen([guard](const EventsState&) {
        // Until the first loadSummary call there is no id, so event states are ignored.
        if (guard.isNull() || guard->isClosed() || !guard->m_eventId) {
            return;
        }
        detach(guard->loadSummary(*guard->m_eventId), QStringLiteral("EventCardSummaryCubit reload"));
    });
}

QCoro::Task<void> EventCardSummaryCubit::loadSummary(QString eventId) {
    m_eventId = eventId;
    // If runs 1 and 2 overlap, run 1 resumes, finds 2 here and returns without emitting.
    const quint64 generation = ++m_summaryGeneration;
    const QPointer<EventCardSummaryCubit> guard(this);
    // The local copies keep both services alive across the co_await, even if this object is
    // destroyed meanwhile.
    const std::shared_ptr<EventsCubit> events = m_eventsCubit;
    const std::shared_ptr<ImageStorageService> storage = m_imageStorageService;
    auto task = events->loadAttachments(eventId);
    const QList<EventAttachment> attachments = co_await std::move(task);
    if (guard.isNull() || generation != m_summaryGeneration) {
        co_return;
    }
    std::optional<QString> thumbnail;
    for (const EventAttachment& attachment : attachments) {
        if (attachment.type() != EventAttachmentType::photo) {
            continue;
        }
        thumbnail = existingAttachmentFile(*storage, attachment.storedPath());
        if (thumbnail) {
            break;
        }
    }
    // Two photos and one document, with the first photo's file missing, give the second photo's
    // path and a count of 3.
    safeEmit(EventCardSummaryLoaded{thumbnail, static_cast<int>(attachments.size())});
}

void EventCardSummaryCubit::close() {
    // Cancelling first keeps a state emitted during closing from starting another reload.
    m_subscription.cancel();
    CubitBase::close();
}

} // namespace tovrin
