#pragma once

#include "core/infrastructure/database/tables.h"
#include "features/node_info/domain/entities/event.h"

#include <QString>
#include <QStringList>

namespace tovrin {

// An event in its storage form, a row of `events`. The tags are stored as one text (see encodeTags).
class EventModel : public Event {
public:
    using Event::Event;
    explicit EventModel(const Event& entity) : Event(entity) {}

    static EventModel fromEntity(const Event& entity) { return EventModel(entity); }
    // The tags column is read with decodeTags.
    static EventModel fromRow(const db::Event& row);
    Event toEntity() const { return *this; }
    // Every column of the row, the tags encoded.
    db::EventsCompanion toCompanion() const;

    // The stored form of tags: "" for none, else a compact JSON array of strings in list order.
    static QString encodeTags(const QStringList& tags);
    // Reads the stored form: "" is no tags; a JSON array gives its elements; any other JSON value gives no
    // tags; text that is not JSON is the older comma-separated form, each piece trimmed, empty pieces kept.
    static QStringList decodeTags(const QString& text);

    bool operator==(const EventModel&) const = default;
};

} // namespace tovrin
