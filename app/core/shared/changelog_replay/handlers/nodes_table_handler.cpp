/*
 * Replays changes to nodes. Inserts are built in toCompanion and single-field updates go through
 * the writers() list, with one default type shared by both. Deletion differs from the other
 * handlers here: it is handed to the cascade helper instead of being a single delete on one table.
 */
#include "core/shared/changelog_replay/handlers/nodes_table_handler.h"

#include "core/infrastructure/database/extensions/node/cascade_node_deletion.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

// Used on insert and as the fallback of the type writer, so both paths agree on the default.
const QString kDefaultType = QStringLiteral("item");

} // namespace

const std::vector<ReplayFieldWriter<NodesTableHandler::Record>>& NodesTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    static const std::vector<W> list = {
        W::text("userId", &Record::userId),
        W::text("projectId", &Record::projectId),
        W::text("name", &Record::name),
        W::textOr("type", &Record::type, kDefaultType),
        W::nullableText("description", &Record::description),
    };
    return list;
}

NodesTableHandler::NodesTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())), m_clock(std::move(clock)) {}

// value_or() replaces only an absent type: with no type the row gets "item", but a type that is
// present and empty stays empty. The description is passed on as an optional, so a missing one
// stays unset instead of becoming empty text.
std::optional<ReplayInsertRecord> NodesTableHandler::toCompanion(const ReplayFields& fields, const QString& objectId,
                                                                 const QString& projectId, const QString& userId) {
    // Owner and project come from the change record itself, never from the peer's field values.
    const db::NodesCompanion record = db::NodesCompanion::insert(
        objectId, userId, projectId, ReplayValues::text(ReplayValues::field(fields, QStringLiteral("name"))),
        ReplayValues::field(fields, QStringLiteral("type")).value_or(kDefaultType),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock),
        {.description = ReplayValues::field(fields, QStringLiteral("description"))});
    return ReplayInsertRecord::of(record);
}

bool NodesTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                           const std::optional<QString>& value) {
    return writeField(writers(), id, field, value, m_clock.get());
}

bool NodesTableHandler::performDelete(const QString& id) {
    // The helper is created for this one call and works on the handler's own database. Replacing
    // it with a plain deleteWhere on the node table would lose the cascade.
    db::CascadeNodeDeletion(database()).deleteNodeCascade(id);
    return true;
}

} // namespace tovrin
