/*
 * Replays inserts, single-field updates and deletes for events. toCompanion builds a complete
 * record, taking the row id and owner from its arguments and the rest from the field map, while
 * performFieldUpdate sends one named value through the writers() list. The clock given at
 * construction serves both paths and must not be null.
 */
#include "core/shared/changelog_replay/handlers/events_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

const std::vector<ReplayFieldWriter<EventsTableHandler::Record>>& EventsTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    // The constructor also derives the field names it gives the base class from this list, so
    // adding an entry here extends both at once. The two timestamps are not in it.
    static const std::vector<W> list = {
        W::id("nodeId", &Record::nodeId),
        W::required("title", &Record::title),
        W::text("description", &Record::description),
        W::text("tags", &Record::tags),
        W::id("userId", &Record::userId),
    };
    return list;
}

EventsTableHandler::EventsTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())), m_clock(std::move(clock)) {}

std::optional<ReplayInsertRecord> EventsTableHandler::toCompanion(const ReplayFields& fields, const QString& objectId,
                                                                  const QString&, const QString& userId) {
    // Each of these names is used twice, to look the value up and as an argument to the sanitizer,
    // so one variable keeps the two in step.
    const QString nodeField = QStringLiteral("nodeId");
    const QString titleField = QStringLiteral("title");
    // The title is not shortened: one over the column's limit fails the insert and the change waits.
    const db::EventsCompanion record = db::EventsCompanion::insert(
        objectId, userId, ReplayFieldSanitizer::id(ReplayValues::field(fields, nodeField), nodeField, objectId),
        ReplayFieldSanitizer::required(ReplayValues::field(fields, titleField), titleField, objectId),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock),
        {.description = ReplayValues::text(ReplayValues::field(fields, QStringLiteral("description"))),
         .tags = ReplayValues::text(ReplayValues::field(fields, QStringLiteral("tags")))});
    // There is no branch here that refuses the row: a missing field is left to the helper that
    // reads it.
    return ReplayInsertRecord::of(record);
}

bool EventsTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                            const std::optional<QString>& value) {
    return writeField(writers(), id, field, value, m_clock.get());
}

bool EventsTableHandler::performDelete(const QString& id) {
    // Attachments stay: they are deleted by change records of their own.
    database().deleteWhere(database().events(), db::Where::eq(kIdColumn, id));
    // True means the delete statement was issued without an exception, not that a row with this id
    // existed.
    return true;
}

} // namespace tovrin
