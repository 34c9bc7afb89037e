/*
 * Replays changes to performance parameters, which are named and ordered entries under a node.
 * toCompanion builds a new row from the field map together with the row id and owner it is passed,
 * and performFieldUpdate writes one field by way of the writers() list. The name limit is common
 * to both. Values that belong to a parameter are outside this handler's reach.
 */
#include "core/shared/changelog_replay/handlers/performance_parameters_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

// Passed to the sanitizer on insert and to the bounded writer on update; change it here and both
// follow.
constexpr qsizetype kNameMaxLength = 200;

} // namespace

const std::vector<ReplayFieldWriter<PerformanceParametersTableHandler::Record>>&
PerformanceParametersTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    // Names the fields that a single-field update can write. The creation and update times are
    // absent, so they are not among the names given to the base class.
    static const std::vector<W> list = {
        W::id("nodeId", &Record::nodeId),
        W::bounded("name", &Record::name, kNameMaxLength),
        W::sortOrder("sortOrder", &Record::sortOrder),
        W::id("userId", &Record::userId),
    };
    return list;
}

// The clock is shared and read-only here. It must not be null, since toCompanion dereferences it
// for both timestamps.
PerformanceParametersTableHandler::PerformanceParametersTableHandler(db::Database& database,
                                                                     std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())), m_clock(std::move(clock)) {}

std::optional<ReplayInsertRecord> PerformanceParametersTableHandler::toCompanion(const ReplayFields& fields,
                                                                                 const QString& objectId,
                                                                                 const QString&,
                                                                                 const QString& userId) {
    const QString nodeField = QStringLiteral("nodeId");
    const QString nameField = QStringLiteral("name");
    // The sort order is set by name in the trailing braces, so other optional members of that
    // struct, if it has any, keep their defaults. The positional arguments before it must stay in
    // the order insert() expects.
    const db::PerformanceParametersCompanion record = db::PerformanceParametersCompanion::insert(
        objectId, userId, ReplayFieldSanitizer::id(ReplayValues::field(fields, nodeField), nodeField, objectId),
        ReplayFieldSanitizer::bounded(ReplayValues::field(fields, nameField), nameField, kNameMaxLength, objectId),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock),
        {.sortOrder = ReplayValues::sortOrder(ReplayValues::field(fields, QStringLiteral("sortOrder")))});
    return ReplayInsertRecord::of(record);
}

bool PerformanceParametersTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                                           const std::optional<QString>& value) {
    return writeField(writers(), id, field, value, m_clock.get());
}

bool PerformanceParametersTableHandler::performDelete(const QString& id) {
    // The parameter's values stay: they are deleted by change records of their own.
    database().deleteWhere(database().performanceParameters(), db::Where::eq(kIdColumn, id));
    // Success here does not prove that a row was removed, because the result of deleteWhere is not
    // used.
    return true;
}

} // namespace tovrin
