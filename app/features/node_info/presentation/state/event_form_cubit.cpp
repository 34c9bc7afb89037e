/*
 * Keeps the tags, the picked and the already linked attachments and the saving flag of one event
 * form. A change copies the affected list out of the current state, edits the copy and emits it
 * through copyWith, which carries the other fields over. Tag input is normalised and then
 * validated before it is stored. The add methods for attachments take their entries as given, so a
 * caller that must keep the limits asks canAddAttachment() and wouldExceedSizeLimit() first.
 */
#include "features/node_info/presentation/state/event_form_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/validation/text_sanitizer.h"
#include "core/util/json.h"
#include "features/node_info/domain/entities/event_attachment_type.h"
#include "features/node_info/presentation/state/events_cubit.h"

#include <QPointer>
#include <QRegularExpression>

namespace tovrin {

namespace {

std::shared_ptr<TaggedLogger> eventFormLog() {
    return AppLogger::tag(QStringLiteral("EventFormCubit"));
}

// isSpace() covers Unicode spaces as well, such as the no-break space.
bool hasWhitespace(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

EventFormCubit::EventFormCubit(QStringList initialTags, QObject* parent)
    : Cubit<EventFormState>(EventFormState(std::move(initialTags)), parent) {}

QStringList EventFormCubit::standardTags() {
    return {QStringLiteral("to-do"), QStringLiteral("in-progress"), QStringLiteral("done"),
            QStringLiteral("spare"), QStringLiteral("issue"),       QStringLiteral("remarks")};
}

QString EventFormCubit::normalizeTag(const QString& raw) {
    // Control and direction characters are never part of a tag (a pasted one would show reversed).
    QString tag = TextSanitizer::singleLine(raw).trimmed();
    // Trimming has already run, so a space laid bare by removing a leading "#" stays and makes
    // isValidTag refuse the tag. "#a#b" becomes "ab".
    tag.remove(QLatin1Char('#'));
    return tag;
}

QStringList EventFormCubit::splitTagText(const QString& text) {
    // One class with "+" makes a mixed run a single break: "#a, #b" splits into "", "a" and "b",
    // and the empty part is dropped below.
    static const QRegularExpression separators(QStringLiteral("[,\\s#]+"));
    QStringList parts;
    for (const QString& part : text.split(separators)) {
        // Without the Unicode option "\s" matches ASCII white space only; trimming also takes a
        // no-break space off the ends of a part.
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) {
            parts.append(trimmed);
        }
    }
    return parts;
}

// Expects a tag that went through normalizeTag. The checks run in order and the first that fails
// is logged, but the caller only learns that the tag was refused.
bool EventFormCubit::isValidTag(const QString& tag) const {
    const std::shared_ptr<TaggedLogger> log = eventFormLog();
    if (tag.isEmpty()) {
        log->d(QStringLiteral("[EventFormCubit._isValidTag] Tag is empty"));
        return false;
    }
    // size() counts UTF-16 units, so an emoji stored as a surrogate pair uses two of the 50. A tag
    // of exactly 50 units passes.
    if (tag.size() > kMaxTagLength) {
        log->d(QStringLiteral("[EventFormCubit._isValidTag] Tag exceeds max length"),
               Json{{"length", tag.size()}, {"maxLength", kMaxTagLength}});
        return false;
    }
    if (hasWhitespace(tag)) {
        log->d(QStringLiteral("[EventFormCubit._isValidTag] Tag contains whitespace"), Json{{"tag", tag}});
        return false;
    }
    if (tag.contains(QLatin1Char(','))) {
        log->d(QStringLiteral("[EventFormCubit._isValidTag] Tag contains comma"), Json{{"tag", tag}});
        return false;
    }
    log->d(QStringLiteral("[EventFormCubit._isValidTag] Tag is valid"), Json{{"tag", tag}});
    return true;
}

EventFormCubit::AddTagOutcome EventFormCubit::addTag(const QString& rawValue) {
    const std::shared_ptr<TaggedLogger> log = eventFormLog();
    log->d(QStringLiteral("[EventFormCubit] addTag called"), Json{{"rawValue", rawValue}});
    const QString tag = normalizeTag(rawValue);
    log->d(QStringLiteral("[EventFormCubit] Tag normalized"), Json{{"normalizedTag", tag}});
    if (!isValidTag(tag)) {
        log->w(QStringLiteral("[EventFormCubit] Tag validation failed"), Json{{"tag", tag}});
        // isValidTag does not say which check failed, so the length is tested again here. A tag of
        // 51 units that also holds a space is reported as tooLong.
        return tag.size() > kMaxTagLength ? AddTagOutcome::tooLong : AddTagOutcome::invalid;
    }
    const QStringList& tags = state().tags();
    // The count is checked before the duplicate: with 20 tags present, adding one of them again
    // gives tooMany, not duplicate.
    if (tags.size() >= kMaxTags) {
        log->w(QStringLiteral("[EventFormCubit] Max tags count reached"),
               Json{{"currentCount", tags.size()}, {"maxCount", kMaxTags}});
        return AddTagOutcome::tooMany;
    }
    if (tags.contains(tag)) {
        log->w(QStringLiteral("[EventFormCubit] Tag already exists"), Json{{"tag", tag}});
        return AddTagOutcome::duplicate;
    }
    log->d(QStringLiteral("[EventFormCubit] Adding tag to state"), Json{{"tag", tag}, {"newCount", tags.size() + 1}});
    // tags refers to the list inside the current state, so the change is made on a copy and the
    // old state stays as it was.
    QStringList next = tags;
    next.append(tag);
    safeEmit(state().copyWith({.tags = next}));
    log->i(QStringLiteral("[EventFormCubit] Tag added successfully"));
    return AddTagOutcome::added;
}

void EventFormCubit::updateTag(const QString& oldTag, const QString& rawValue) {
    const QString tag = normalizeTag(rawValue);
    if (!isValidTag(tag)) {
        return;
    }
    const QStringList& tags = state().tags();
    // Renaming a tag to itself passes this test and emits a new state with an equal list.
    if (tag != oldTag && tags.contains(tag)) {
        return;
    }
    QStringList next = tags;
    // oldTag is matched exactly as given, without normalising. When it is absent the list stays
    // the same, yet the emit still follows.
    std::replace(next.begin(), next.end(), oldTag, tag);
    safeEmit(state().copyWith({.tags = next}));
}

// Compares the exact text, and emits even when no tag matched.
void EventFormCubit::removeTag(const QString& tag) {
    QStringList next = state().tags();
    next.removeAll(tag);
    safeEmit(state().copyWith({.tags = next}));
}

void EventFormCubit::clearTags() {
    // An optional holding an empty list clears the tags; leaving .tags out would keep them.
    safeEmit(state().copyWith({.tags = QStringList()}));
}

void EventFormCubit::setSaving(bool saving) {
    safeEmit(state().copyWith({.isSaving = saving}));
}

// Replaces both existing lists with the loaded ones rather than merging. The shared pointer is
// taken by value, so the coroutine frame keeps the EventsCubit alive through the await.
QCoro::Task<void> EventFormCubit::loadExistingAttachments(std::shared_ptr<EventsCubit> eventsCubit, QString eventId) {
    if (!eventsCubit) {
        co_return;
    }
    const QPointer<EventFormCubit> guard(this);
    auto loading = eventsCubit->loadAttachments(eventId);
    const QList<EventAttachment> attachments = co_await std::move(loading);
    // The form may have been closed and this object deleted during the load, so no member may be
    // touched before this test.
    if (guard.isNull()) {
        co_return;
    }
    QList<EventAttachment> photos;
    QList<EventAttachment> files;
    for (const EventAttachment& attachment : attachments) {
        (attachment.type() == EventAttachmentType::photo ? photos : files).append(attachment);
    }
    // copyWith starts from the state as it is after the await, so tags and pending entries changed
    // during the load are kept.
    safeEmit(state().copyWith({.existingPhotos = photos, .existingFiles = files}));
}

void EventFormCubit::addPendingPhotos(const QList<PendingAttachment>& entries) {
    QList<PendingAttachment> next = state().pendingPhotos();
    next.append(entries);
    safeEmit(state().copyWith({.pendingPhotos = next}));
}

void EventFormCubit::addPendingFile(const PendingAttachment& entry) {
    QList<PendingAttachment> next = state().pendingFiles();
    next.append(entry);
    safeEmit(state().copyWith({.pendingFiles = next}));
}

// The search by object runs over the whole list before the one by id. If entries 0 and 1 share an
// id and the second is the one asked for, the result is 1, where a search by id alone would give
// 0.
int EventFormCubit::indexOfPending(const QList<PendingAttachment>& list, const PendingAttachment& entry) {
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).isSameObject(entry)) {
            return i;
        }
    }
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).id() == entry.id()) {
            return i;
        }
    }
    return -1;
}

// Works on the caller's copy of the list; false tells the caller to skip the emit because the old
// entry is no longer there.
bool EventFormCubit::replaceIn(QList<PendingAttachment>& list, const PendingAttachment& oldEntry,
                               const PendingAttachment& newEntry) {
    const int index = indexOfPending(list, oldEntry);
    if (index < 0) {
        return false;
    }
    list.replace(index, newEntry);
    return true;
}

void EventFormCubit::replacePendingPhoto(const PendingAttachment& oldEntry, const PendingAttachment& newEntry) {
    QList<PendingAttachment> next = state().pendingPhotos();
    if (replaceIn(next, oldEntry, newEntry)) {
        safeEmit(state().copyWith({.pendingPhotos = next}));
    }
}

void EventFormCubit::replacePendingFile(const PendingAttachment& oldEntry, const PendingAttachment& newEntry) {
    QList<PendingAttachment> next = state().pendingFiles();
    if (replaceIn(next, oldEntry, newEntry)) {
        safeEmit(state().copyWith({.pendingFiles = next}));
    }
}

void EventFormCubit::removePendingPhoto(int index) {
    QList<PendingAttachment> next = state().pendingPhotos();
    // removeAt() needs a valid index. With 3 entries left, an index of 3 taken before a removal
    // ends here.
    if (index < 0 || index >= next.size()) {
        return;
    }
    next.removeAt(index);
    safeEmit(state().copyWith({.pendingPhotos = next}));
}

void EventFormCubit::removePendingFile(int index) {
    QList<PendingAttachment> next = state().pendingFiles();
    if (index < 0 || index >= next.size()) {
        return;
    }
    next.removeAt(index);
    safeEmit(state().copyWith({.pendingFiles = next}));
}

// The id alone decides, so both lists are filtered whatever the attachment's type, and one emit
// carries both results.
void EventFormCubit::removeExistingAttachment(const EventAttachment& attachment) {
    QList<EventAttachment> photos = state().existingPhotos();
    QList<EventAttachment> files = state().existingFiles();
    const auto sameId = [&attachment](const EventAttachment& item) { return item.id() == attachment.id(); };
    photos.removeIf(sameId);
    files.removeIf(sameId);
    safeEmit(state().copyWith({.existingPhotos = photos, .existingFiles = files}));
}

// Pending and existing entries share one limit: 4 pending photos, 2 pending files and 3 existing
// photos make 9, which leaves 6 of the 15 slots.
int EventFormCubit::totalAttachmentsCount() const {
    const EventFormState& current = state();
    return static_cast<int>(current.pendingPhotos().size() + current.pendingFiles().size() +
                            current.existingPhotos().size() + current.existingFiles().size());
}

qint64 EventFormCubit::totalAttachmentsSize() const {
    const EventFormState& current = state();
    qint64 total = 0;
    // Pointers let one loop walk both lists without copying them; they stay valid because nothing
    // is emitted meanwhile.
    for (const QList<PendingAttachment>* list : {&current.pendingPhotos(), &current.pendingFiles()}) {
        for (const PendingAttachment& entry : *list) {
            total += entry.size();
        }
    }
    for (const QList<EventAttachment>* list : {&current.existingPhotos(), &current.existingFiles()}) {
        for (const EventAttachment& attachment : *list) {
            // An attachment without a known size counts as 0, so the total can be lower than the
            // real one.
            total += attachment.fileSize().value_or(0);
        }
    }
    return total;
}

bool EventFormCubit::wouldExceedSizeLimit(qint64 extraBytes) const {
    // With 200000000 bytes present, 9715200 more reach the limit of 209715200 exactly and still
    // fit; one byte beyond that does not.
    return extraBytes + totalAttachmentsSize() > kMaxTotalAttachmentBytes;
}

} // namespace tovrin
