/*
 * Replays changes to general data rows, which hold a key, a value and a sort order under a node.
 * Inserts are assembled in toCompanion and single-field updates are routed through the writers()
 * list, with the key held to the same length limit on both paths. Deleting removes just the row
 * with the given id.
 */
#include "core/shared/changelog_replay/handlers/general_datas_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

// Used by both writers() and toCompanion. No fallback text goes with it, unlike the type and file
// name of an event attachment.
constexpr qsizetype kGeneralDataKeyMaxLength = 100;

} // namespace

const std::vector<ReplayFieldWriter<GeneralDatasTableHandler::Record>>& GeneralDatasTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    // One shared list for all instances, made on first use. Field names must match the keys that
    // toCompanion looks up, since both read the same kind of change data.
    static const std::vector<W> list = {
        W::id("nodeId", &Record::nodeId), W::bounded("key", &Record::key, kGeneralDataKeyMaxLength),
        W::text("value", &Record::value), W::sortOrder("sortOrder", &Record::sortOrder),
        W::id("userId", &Record::userId),
    };
    return list;
}

GeneralDatasTableHandler::GeneralDatasTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())), m_clock(std::move(clock)) {}

std::optional<ReplayInsertRecord> GeneralDatasTableHandler::toCompanion(const ReplayFields& fields,
                                                                        const QString& objectId, const QString&,
                                                                        const QString& userId) {
    const QString nodeField = QStringLiteral("nodeId");
    const QString keyField = QStringLiteral("key");
    // The row id and owner come from the arguments, not from the field map. Positional arguments
    // follow the order of the companion's insert(), and many of them are strings, so a swap could
    // compile unnoticed.
    const db::GeneralDatasCompanion record = db::GeneralDatasCompanion::insert(
        objectId, userId, ReplayFieldSanitizer::id(ReplayValues::field(fields, nodeField), nodeField, objectId),
        ReplayFieldSanitizer::bounded(ReplayValues::field(fields, keyField), keyField, kGeneralDataKeyMaxLength,
                                      objectId),
        ReplayValues::text(ReplayValues::field(fields, QStringLiteral("value"))),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock),
        {.sortOrder = ReplayValues::sortOrder(ReplayValues::field(fields, QStringLiteral("sortOrder")))});
    return ReplayInsertRecord::of(record);
}

bool GeneralDatasTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                                  const std::optional<QString>& value) {
    return writeField(writers(), id, field, value, m_clock.get());
}

bool GeneralDatasTableHandler::performDelete(const QString& id) {
    database().deleteWhere(database().generalDatas(), db::Where::eq(kIdColumn, id));
    // The deleted-row count is not checked, so a repeated delete gives the same answer once
    // deleteWhere returns.
    return true;
}

} // namespace tovrin
