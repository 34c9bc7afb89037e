#include "core/shared/changelog_replay/handlers/performance_values_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

constexpr const char* kIdColumn = "id";

using Record = db::PerformanceValuesCompanion;

// The updatable fields and how an incoming value is written into each.
const std::vector<ReplayFieldWriter<Record>>& writers() {
    static const std::vector<ReplayFieldWriter<Record>> list = {
        {"parameterId", [](Record& record, const std::optional<QString>& value, const QString& field,
                           const QString& id) { record.parameterId = ReplayFieldSanitizer::id(value, field, id); }},
        {"nodeId", [](Record& record, const std::optional<QString>& value, const QString& field,
                      const QString& id) { record.nodeId = ReplayFieldSanitizer::id(value, field, id); }},
        {"value", [](Record& record, const std::optional<QString>& value, const QString&,
                     const QString&) { record.value = ReplayValues::text(value); }},
        {"description", [](Record& record, const std::optional<QString>& value, const QString&,
                           const QString&) { record.description = value; }},
        {"userId", [](Record& record, const std::optional<QString>& value, const QString& field,
                      const QString& id) { record.userId = ReplayFieldSanitizer::id(value, field, id); }},
    };
    return list;
}

} // namespace

PerformanceValuesTableHandler::PerformanceValuesTableHandler(db::Database& database,
                                                             std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())), m_clock(std::move(clock)) {}

std::optional<ReplayInsertRecord> PerformanceValuesTableHandler::toCompanion(const ReplayFields& fields,
                                                                             const QString& objectId, const QString&,
                                                                             const QString& userId) {
    const QString parameterField = QStringLiteral("parameterId");
    const QString nodeField = QStringLiteral("nodeId");
    const db::PerformanceValuesCompanion record = db::PerformanceValuesCompanion::insert(
        objectId, ReplayFieldSanitizer::id(ReplayValues::field(fields, parameterField), parameterField, objectId),
        userId, ReplayFieldSanitizer::id(ReplayValues::field(fields, nodeField), nodeField, objectId),
        ReplayValues::text(ReplayValues::field(fields, QStringLiteral("value"))),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        {.description = ReplayValues::field(fields, QStringLiteral("description"))});
    return ReplayInsertRecord::of(record);
}

bool PerformanceValuesTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                                       const std::optional<QString>& value) {
    return writeField(writers(), id, field, value, m_clock.get());
}

bool PerformanceValuesTableHandler::performDelete(const QString& id) {
    database().deleteWhere(database().performanceValues(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
