/*
 * Replays changes to maintenance data, a set of key and value rows attached to a node. A new row
 * is built whole by toCompanion, and a later change to one field goes through performFieldUpdate
 * and the writers() list. Both apply the same limit to the key. The handler keeps no state between
 * calls beyond the clock and what its base class holds.
 */
#include "core/shared/changelog_replay/handlers/maintenance_datas_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

// Kept as one constant so that an inserted key and an updated key are measured against the same
// limit.
constexpr qsizetype kMaintenanceDataKeyMaxLength = 100;

} // namespace

const std::vector<ReplayFieldWriter<MaintenanceDatasTableHandler::Record>>& MaintenanceDatasTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    // A function-local static: it is built once, on first use, and later calls return a reference
    // to the same list, so callers may keep that reference.
    static const std::vector<W> list = {
        W::id("nodeId", &Record::nodeId),
        W::bounded("key", &Record::key, kMaintenanceDataKeyMaxLength),
        W::text("value", &Record::value),
        W::id("userId", &Record::userId),
    };
    return list;
}

// The base class gets its field names before m_clock is set, which works because writers() is
// static and touches no member. A null clock would break toCompanion, which dereferences it.
MaintenanceDatasTableHandler::MaintenanceDatasTableHandler(db::Database& database,
                                                           std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())), m_clock(std::move(clock)) {}

std::optional<ReplayInsertRecord> MaintenanceDatasTableHandler::toCompanion(const ReplayFields& fields,
                                                                            const QString& objectId, const QString&,
                                                                            const QString& userId) {
    // Named once because the lookup and the sanitizer call must both use the same field name.
    const QString nodeField = QStringLiteral("nodeId");
    const QString keyField = QStringLiteral("key");
    const db::MaintenanceDatasCompanion record = db::MaintenanceDatasCompanion::insert(
        objectId, userId, ReplayFieldSanitizer::id(ReplayValues::field(fields, nodeField), nodeField, objectId),
        ReplayFieldSanitizer::bounded(ReplayValues::field(fields, keyField), keyField, kMaintenanceDataKeyMaxLength,
                                      objectId),
        ReplayValues::text(ReplayValues::field(fields, QStringLiteral("value"))),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock));
    return ReplayInsertRecord::of(record);
}

bool MaintenanceDatasTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                                      const std::optional<QString>& value) {
    return writeField(writers(), id, field, value, m_clock.get());
}

bool MaintenanceDatasTableHandler::performDelete(const QString& id) {
    database().deleteWhere(database().maintenanceDatas(), db::Where::eq(kIdColumn, id));
    // The outcome does not depend on a row having been found.
    return true;
}

} // namespace tovrin
