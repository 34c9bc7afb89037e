/*
 * Replays changes to relations, the rows that link a sourceId to a targetId. toCompanion builds
 * the insert record for a new row, and performFieldUpdate and performDelete work on a row by its
 * id. The field list from writers() serves the constructor and the updates alike, so a field added
 * there reaches both.
 */
#include "core/shared/changelog_replay/handlers/relations_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

const std::vector<ReplayFieldWriter<RelationsTableHandler::Record>>& RelationsTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    // An update may change the user and project columns, although an insert takes them from its
    // arguments.
    static const std::vector<W> list = {
        W::text("userId", &Record::userId),
        W::text("projectId", &Record::projectId),
        W::text("sourceId", &Record::sourceId),
        W::text("targetId", &Record::targetId),
        W::nullableText("description", &Record::description),
    };
    return list;
}

RelationsTableHandler::RelationsTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())), m_clock(std::move(clock)) {}

// A missing sourceId or targetId is stored as empty text, with no placeholder made for it. If
// createdAt and updatedAt are both missing, the clock is read once for each, so the two times can
// differ slightly. Unparsable time text throws out of this method and no record is returned.
std::optional<ReplayInsertRecord> RelationsTableHandler::toCompanion(const ReplayFields& fields,
                                                                     const QString& objectId, const QString& projectId,
                                                                     const QString& userId) {
    // Owner and project come from the change record itself, never from the peer's field values.
    const db::RelationsCompanion record = db::RelationsCompanion::insert(
        objectId, userId, projectId, ReplayValues::text(ReplayValues::field(fields, QStringLiteral("sourceId"))),
        ReplayValues::text(ReplayValues::field(fields, QStringLiteral("targetId"))),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock),
        {.description = ReplayValues::field(fields, QStringLiteral("description"))});
    return ReplayInsertRecord::of(record);
}

bool RelationsTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                               const std::optional<QString>& value) {
    return writeField(writers(), id, field, value, m_clock.get());
}

bool RelationsTableHandler::performDelete(const QString& id) {
    // Removes just the relation; this method does not touch the rows it links.
    database().deleteWhere(database().relations(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
