/*
 * Builds the form's states and stamps each with a number from one counter shared by the whole
 * process, which is what equality compares. The constructor and copyWith draw a fresh number,
 * while a plain copy keeps the one it has.
 */
#include "features/node_info/presentation/state/event_form_state.h"

#include <atomic>

namespace tovrin {

namespace {

// Atomic, so two states made on different threads cannot draw the same number. The first number
// given out is 1.
std::atomic<quint64> g_eventFormStateRevisions{0};

} // namespace

EventFormState::EventFormState(QStringList tags) : m_tags(std::move(tags)), m_revision(++g_eventFormStateRevisions) {}

EventFormState EventFormState::copyWith(Changes changes) const {
    EventFormState next = *this;
    if (changes.tags) {
        // changes was taken by value, so its lists can be moved out without touching the caller's.
        next.m_tags = std::move(*changes.tags);
    }
    if (changes.pendingPhotos) {
        next.m_pendingPhotos = std::move(*changes.pendingPhotos);
    }
    if (changes.pendingFiles) {
        next.m_pendingFiles = std::move(*changes.pendingFiles);
    }
    if (changes.existingPhotos) {
        next.m_existingPhotos = std::move(*changes.existingPhotos);
    }
    if (changes.existingFiles) {
        next.m_existingFiles = std::move(*changes.existingFiles);
    }
    if (changes.isSaving) {
        next.m_isSaving = *changes.isSaving;
    }
    // The copy above brought this state's number along; without a new one the result would compare
    // equal to the state it came from, even with other contents. A call with no changes set draws
    // one too.
    next.m_revision = ++g_eventFormStateRevisions;
    return next;
}

QString EventFormState::toString() const {
    return QStringLiteral("EventFormState(tags: [%1], pendingPhotos: %2, pendingFiles: %3, existingPhotos: %4, "
                          "existingFiles: %5, isSaving: %6)")
        .arg(m_tags.join(QStringLiteral(", ")))
        .arg(m_pendingPhotos.size())
        .arg(m_pendingFiles.size())
        .arg(m_existingPhotos.size())
        .arg(m_existingFiles.size())
        .arg(m_isSaving ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace tovrin
