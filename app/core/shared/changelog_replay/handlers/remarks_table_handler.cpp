/*
 * Replays changes to remarks, each tied to a node through nodeId. An insert passes through
 * toCompanion, which repairs the node id and fills in a missing creation time, and later changes
 * arrive one field at a time in performFieldUpdate. The table descriptor and the names from
 * writers() are handed to the base class on construction.
 */
#include "core/shared/changelog_replay/handlers/remarks_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

const std::vector<ReplayFieldWriter<RemarksTableHandler::Record>>& RemarksTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    // Ids use the id writer and the remark the plain text writer; a field's kind here governs
    // updates only, as toCompanion does its own conversions.
    static const std::vector<W> list = {
        W::id("nodeId", &Record::nodeId),
        W::text("remark", &Record::remark),
        W::id("userId", &Record::userId),
    };
    return list;
}

RemarksTableHandler::RemarksTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())), m_clock(std::move(clock)) {}

std::optional<ReplayInsertRecord> RemarksTableHandler::toCompanion(const ReplayFields& fields, const QString& objectId,
                                                                   const QString&, const QString& userId) {
    const QString nodeField = QStringLiteral("nodeId");
    // The author comes from the userId argument, so a userId among the fields is not read on
    // insert.
    const db::RemarksCompanion record = db::RemarksCompanion::insert(
        objectId, userId, ReplayFieldSanitizer::id(ReplayValues::field(fields, nodeField), nodeField, objectId),
        ReplayValues::text(ReplayValues::field(fields, QStringLiteral("remark"))),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock));
    return ReplayInsertRecord::of(record);
}

bool RemarksTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                             const std::optional<QString>& value) {
    return writeField(writers(), id, field, value, m_clock.get());
}

bool RemarksTableHandler::performDelete(const QString& id) {
    // Matches on the remark's own id, not on its node.
    database().deleteWhere(database().remarks(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
