#pragma once

#include "core/presentation/state/cubit.h"
#include "features/node_info/presentation/state/event_form_state.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class EventsCubit;

// The tags and attachments of one event form. Made by the form itself and closed by it; it writes
// nothing: the form saves through the node's EventsCubit. Nothing is emitted once it is closed.
class EventFormCubit final : public Cubit<EventFormState> {
    Q_OBJECT
public:
    static constexpr int kMaxTags = 20;
    static constexpr int kMaxTagLength = 50;
    static constexpr int kMaxAttachments = 15;
    static constexpr qint64 kMaxTotalAttachmentBytes = 209715200;
    static constexpr int kMaxTotalAttachmentMegabytes = 200;

    explicit EventFormCubit(QStringList initialTags = {}, QObject* parent = nullptr);

    // The tags offered for one tap, in their order.
    static QStringList standardTags();
    // Trimmed, every "#" removed.
    static QString normalizeTag(const QString& raw);
    // The parts of a typed or pasted text: split at every run of commas, white space and "#", each part
    // trimmed, empty parts dropped.
    static QStringList splitTagText(const QString& text);

    enum class AddTagOutcome { added, invalid, tooLong, duplicate, tooMany };

    // Adds one tag after normalising it; an invalid tag, a 21st or a duplicate (exact case) is dropped,
    // and the outcome says which.
    AddTagOutcome addTag(const QString& rawValue);
    // Renames a tag in place; an invalid value, or one naming another present tag, changes nothing.
    void updateTag(const QString& oldTag, const QString& rawValue);
    void removeTag(const QString& tag);
    void clearTags();
    void setSaving(bool saving);

    // The edited event's attachments (none when the load fails), photos apart from the other files.
    QCoro::Task<void> loadExistingAttachments(std::shared_ptr<EventsCubit> eventsCubit, QString eventId);
    void addPendingPhotos(const QList<PendingAttachment>& entries);
    void addPendingFile(const PendingAttachment& entry);
    // Find the old entry (the same object, else by id) and put the new one at its place; nothing when
    // it is gone.
    void replacePendingPhoto(const PendingAttachment& oldEntry, const PendingAttachment& newEntry);
    void replacePendingFile(const PendingAttachment& oldEntry, const PendingAttachment& newEntry);
    // Out-of-range indexes change nothing.
    void removePendingPhoto(int index);
    void removePendingFile(int index);
    // Where the entry is now (the same object, else by id), or -1.
    static int indexOfPending(const QList<PendingAttachment>& list, const PendingAttachment& entry);
    // Drops every existing photo and file with the attachment's id.
    void removeExistingAttachment(const EventAttachment& attachment);

    int totalAttachmentsCount() const;
    qint64 totalAttachmentsSize() const;
    int remainingAttachmentSlots() const { return kMaxAttachments - totalAttachmentsCount(); }
    bool canAddAttachment() const { return totalAttachmentsCount() < kMaxAttachments; }
    // Whether adding the bytes would pass the total size allowed (reaching it exactly is allowed).
    bool wouldExceedSizeLimit(qint64 extraBytes) const;

private:
    bool isValidTag(const QString& tag) const;
    static bool replaceIn(QList<PendingAttachment>& list, const PendingAttachment& oldEntry,
                          const PendingAttachment& newEntry);
};

} // namespace tovrin
