#pragma once

#include "features/node_info/domain/entities/event_attachment.h"
#include "features/node_info/presentation/state/pending_attachment.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// What the event form holds besides its texts: the tags in the order they were added (without "#",
// each unique), the photos and files picked here and not yet linked, those the edited event already has,
// and whether a save runs. States have no value equality: each made state is a state of its own, so
// every change is emitted, and views compare the lists by identity.
class EventFormState {
public:
    explicit EventFormState(QStringList tags = {});

    const QStringList& tags() const { return m_tags; }
    const QList<PendingAttachment>& pendingPhotos() const { return m_pendingPhotos; }
    const QList<PendingAttachment>& pendingFiles() const { return m_pendingFiles; }
    const QList<EventAttachment>& existingPhotos() const { return m_existingPhotos; }
    const QList<EventAttachment>& existingFiles() const { return m_existingFiles; }
    bool isSaving() const { return m_isSaving; }

    struct Changes {
        std::optional<QStringList> tags;
        std::optional<QList<PendingAttachment>> pendingPhotos;
        std::optional<QList<PendingAttachment>> pendingFiles;
        std::optional<QList<EventAttachment>> existingPhotos;
        std::optional<QList<EventAttachment>> existingFiles;
        std::optional<bool> isSaving;
    };
    // A new state with the given fields replaced and the others kept.
    EventFormState copyWith(Changes changes) const;

    // Identity: a state equals only its own copies.
    bool operator==(const EventFormState& other) const { return m_revision == other.m_revision; }

    QString toString() const;

private:
    QStringList m_tags;
    QList<PendingAttachment> m_pendingPhotos;
    QList<PendingAttachment> m_pendingFiles;
    QList<EventAttachment> m_existingPhotos;
    QList<EventAttachment> m_existingFiles;
    bool m_isSaving = false;
    quint64 m_revision = 0;
};

} // namespace tovrin
