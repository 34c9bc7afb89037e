/*
 * Replays changes to measured values against their table. A new row is first turned into an insert
 * record by toCompanion, which writes nothing itself, while performFieldUpdate and performDelete
 * act on an existing row through its id. Inserts and updates share the injected clock, and the
 * list from writers() decides both which fields the base class is told about and how an update is
 * written.
 */
#include "core/shared/changelog_replay/handlers/performance_values_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

const std::vector<ReplayFieldWriter<PerformanceValuesTableHandler::Record>>& PerformanceValuesTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    // Built on the first call and then shared, so the returned reference stays valid for the rest
    // of the program.
    static const std::vector<W> list = {
        W::id("parameterId", &Record::parameterId), W::id("nodeId", &Record::nodeId),
        W::text("value", &Record::value),           W::nullableText("description", &Record::description),
        W::id("userId", &Record::userId),
    };
    return list;
}

// The base is initialised before m_clock exists, which works because writers() is static and
// touches no member.
PerformanceValuesTableHandler::PerformanceValuesTableHandler(db::Database& database,
                                                             std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())), m_clock(std::move(clock)) {}

std::optional<ReplayInsertRecord> PerformanceValuesTableHandler::toCompanion(const ReplayFields& fields,
                                                                             const QString& objectId, const QString&,
                                                                             const QString& userId) {
    const QString parameterField = QStringLiteral("parameterId");
    const QString nodeField = QStringLiteral("nodeId");
    // The arguments are positional and several are text, so a swapped pair would still compile:
    // parameterId comes before the user id, nodeId after it. If both ids are missing, both columns
    // get the same placeholder, as it is built from objectId alone.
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
    // True comes back whether or not a row matched, so replaying the same delete twice gives the
    // same answer.
    database().deleteWhere(database().performanceValues(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
