/*
 * Replays changes to media data rows, each with a node, an owner and a name. Inserts go through
 * toCompanion and single-field updates through the writers() list, and both treat ids and names as
 * plain text with no sanitizer in between. That leaves the database's column checks to decide
 * whether a value is acceptable.
 */
#include "core/shared/changelog_replay/handlers/media_datas_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

const std::vector<ReplayFieldWriter<MediaDatasTableHandler::Record>>& MediaDatasTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    // text() is used for the ids as well, to agree with toCompanion; switching one side to the
    // id() writer would make inserts and updates follow different rules.
    static const std::vector<W> list = {
        W::text("nodeId", &Record::nodeId),
        W::text("name", &Record::name),
        W::text("userId", &Record::userId),
    };
    return list;
}

MediaDatasTableHandler::MediaDatasTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())), m_clock(std::move(clock)) {}

// The unnamed project id is not stored. The owner is the userId argument, so a userId entry in the
// field map has no effect on an insert.
std::optional<ReplayInsertRecord> MediaDatasTableHandler::toCompanion(const ReplayFields& fields,
                                                                      const QString& objectId, const QString&,
                                                                      const QString& userId) {
    // Ids and name are taken as they come: a short id or a missing name fails the column checks and waits.
    const db::MediaDatasCompanion record = db::MediaDatasCompanion::insert(
        objectId, userId, ReplayValues::text(ReplayValues::field(fields, QStringLiteral("nodeId"))),
        ReplayValues::text(ReplayValues::field(fields, QStringLiteral("name"))),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock));
    return ReplayInsertRecord::of(record);
}

bool MediaDatasTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                                const std::optional<QString>& value) {
    // Lends the clock as a raw pointer; this handler keeps its share of the ownership.
    return writeField(writers(), id, field, value, m_clock.get());
}

bool MediaDatasTableHandler::performDelete(const QString& id) {
    // Join rows and images stay: they are deleted by change records of their own.
    database().deleteWhere(database().mediaDatas(), db::Where::eq(kIdColumn, id));
    // Also returned when no row had this id, as the deleted-row count is not examined.
    return true;
}

} // namespace tovrin
