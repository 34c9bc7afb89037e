/*
 * Converts an event between its table row and its model. The other fields pass straight through,
 * while the list of tags is packed into one text on writing and unpacked on reading, where an
 * older text form is still accepted.
 */
#include "features/node_info/data/models/event_model.h"

#include "core/util/json.h"

namespace tovrin {

EventModel EventModel::fromRow(const db::Event& row) {
    return EventModel(row.id, row.userId, row.nodeId, row.title, row.description, decodeTags(row.tags), row.createdAt,
                      row.updatedAt);
}

db::EventsCompanion EventModel::toCompanion() const {
    return db::EventsCompanion::insert(id(), userId(), nodeId(), title(), createdAt(), updatedAt(),
                                       {.description = description(), .tags = encodeTags(tags())});
}

// Going through JSON lets a tag that holds a comma survive: the tags "a,b" and "c" are stored as
// ["a,b","c"] and read back as two.
QString EventModel::encodeTags(const QStringList& tags) {
    if (tags.isEmpty()) {
        return QString();
    }
    Json array = Json::array();
    for (const QString& tag : tags) {
        array.push_back(tag);
    }
    return toJsonText(array);
}

QStringList EventModel::decodeTags(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    Json parsed;
    // Only a parse failure leads to the comma form: "a,,b" gives "a", "" and "b", but "12" is
    // valid JSON, a number, and so ends up as no tags.
    try {
        parsed = parseJson(text);
    } catch (const FormatException&) {
        // Tags written before they were stored as JSON: "a, b".
        QStringList tags;
        for (const QString& piece : text.split(QLatin1Char(','))) {
            tags.append(piece.trimmed());
        }
        return tags;
    }
    QStringList tags;
    if (!parsed.is_array()) {
        return tags;
    }
    for (const Json& element : parsed) {
        // A non-text element is kept in its JSON form rather than dropped.
        tags.append(element.is_string() ? element.get<QString>() : toJsonText(element));
    }
    return tags;
}

} // namespace tovrin
