/*
 * Splits an event's attachments into photos and other files for the details screen, checking each
 * one on disk. Loading and removal both go through the shared events holder, and each suspends
 * while that holder works. After resuming, a load first checks that it is still the latest, while
 * a removal edits whatever lists are shown by then.
 */
#include "features/node_info/presentation/state/event_details_attachments_cubit.h"

#include "core/infrastructure/storage/image_storage_service.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/node_info/presentation/state/event_attachment_files.h"
#include "features/node_info/presentation/state/events_cubit.h"

#include <QPointer>

#include <algorithm>
#include <iterator>

namespace tovrin {

EventDetailsAttachmentsCubit::EventDetailsAttachmentsCubit(std::shared_ptr<EventsCubit> eventsCubit,
                                                           std::shared_ptr<ImageStorageService> imageStorageService,
                                                           QObject* parent)
    : Cubit<EventDetailsAttachmentsState>(EventDetailsAttachmentsLoading{}, parent),
      m_eventsCubit(std::move(eventsCubit)), m_imageStorageService(std::move(imageStorageService)),
      m_log(AppLogger::tag(QStringLiteral("EventDetailsAttachments"))) {}

QCoro::Task<void> EventDetailsAttachmentsCubit::loadAttachments(QString eventId) {
    const quint64 generation = ++m_loadGeneration;
    const QPointer<EventDetailsAttachmentsCubit> guard(this);
    // Held locally because the coroutine may outlive this object; the members must not be touched
    // until the guard has been checked.
    const std::shared_ptr<EventsCubit> events = m_eventsCubit;
    const std::shared_ptr<ImageStorageService> storage = m_imageStorageService;
    const std::shared_ptr<TaggedLogger> log = m_log;
    auto task = events->loadAttachments(eventId);
    const QList<EventAttachment> attachments = co_await std::move(task);
    // The null test must come first, since reading m_loadGeneration through a destroyed object
    // would be invalid.
    if (guard.isNull() || generation != m_loadGeneration) {
        co_return;
    }
    EventDetailsAttachmentsLoaded loaded;
    for (const EventAttachment& attachment : attachments) {
        // Resolved here rather than through existingAttachmentFile, so that the warning below can
        // include the resolved path.
        const QString resolved = storage->resolveStoredPath(attachment.storedPath());
        if (!isExistingAttachmentFile(resolved)) {
            ++loaded.missingCount;
            log->w(QStringLiteral("Attachment file not found on disk"),
                   Json{{"id", attachment.id()},
                        {"storedPath", attachment.storedPath()},
                        {"resolvedPath", resolved},
                        {"type", eventAttachmentTypeName(attachment.type())}});
            continue;
        }
        if (attachment.type() == EventAttachmentType::photo) {
            loaded.photos << attachment;
        } else {
            loaded.files << attachment;
        }
    }
    // Three attachments with one photo missing on disk give two listed entries and a missingCount
    // of 1.
    safeEmit(std::move(loaded));
}

QCoro::Task<bool> EventDetailsAttachmentsCubit::removeAttachment(EventAttachment attachment) {
    const QPointer<EventDetailsAttachmentsCubit> guard(this);
    const std::shared_ptr<EventsCubit> events = m_eventsCubit;
    auto task = events->removeAttachment(attachment.id());
    const bool removed = co_await std::move(task);
    // The row may be gone although the screen's holder is too, so the real result is returned even
    // without a state to update.
    if (!removed || guard.isNull()) {
        co_return removed;
    }
    // Read after the co_await, so a load that finished during the removal is the one filtered.
    const EventDetailsAttachmentsLoaded* current = guard->state().as<EventDetailsAttachmentsLoaded>();
    // With no lists loaded yet there is nothing to filter, but the removal itself succeeded.
    if (current == nullptr) {
        co_return true;
    }
    const auto other = [&attachment](const EventAttachment& shown) { return shown.id() != attachment.id(); };
    // Built as a separate value because current points into the state that the emit replaces. The
    // attachment is in one list at most, and filtering both by id avoids looking at its type.
    EventDetailsAttachmentsLoaded next;
    std::copy_if(current->photos.cbegin(), current->photos.cend(), std::back_inserter(next.photos), other);
    std::copy_if(current->files.cbegin(), current->files.cend(), std::back_inserter(next.files), other);
    guard->safeEmit(std::move(next));
    co_return true;
}

} // namespace tovrin
