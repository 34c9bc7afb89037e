#include "core/shared/changelog_replay/handlers/performance_parameters_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

constexpr const char* kIdColumn = "id";
constexpr qsizetype kNameMaxLength = 200;

} // namespace

PerformanceParametersTableHandler::PerformanceParametersTableHandler(db::Database& database,
                                                                     std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database), m_clock(std::move(clock)) {}

bool PerformanceParametersTableHandler::rowExists(const QString& id) {
    return database().exists(database().performanceParameters(), id);
}

std::optional<QString> PerformanceParametersTableHandler::getFieldValue(const QString& id, const QString& field) {
    const std::optional<db::PerformanceParameter> row =
        database().selectSingleOrNull(database().performanceParameters(), db::Where::eq(kIdColumn, id));
    if (!row) {
        return std::nullopt;
    }
    if (field == QLatin1String("id")) {
        return row->id;
    }
    if (field == QLatin1String("nodeId")) {
        return row->nodeId;
    }
    if (field == QLatin1String("name")) {
        return row->name;
    }
    if (field == QLatin1String("sortOrder")) {
        return ReplayValues::integerText(row->sortOrder);
    }
    if (field == QLatin1String("userId")) {
        return row->userId;
    }
    return ReplayValues::timeField(*row, field);
}

std::optional<ReplayInsertRecord> PerformanceParametersTableHandler::toCompanion(const ReplayFields& fields,
                                                                                 const QString& objectId,
                                                                                 const QString&,
                                                                                 const QString& userId) {
    const QString nodeField = QStringLiteral("nodeId");
    const QString nameField = QStringLiteral("name");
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
    db::PerformanceParametersCompanion record;
    if (field == QLatin1String("nodeId")) {
        record.nodeId = ReplayFieldSanitizer::id(value, field, id);
    } else if (field == QLatin1String("name")) {
        record.name = ReplayFieldSanitizer::bounded(value, field, kNameMaxLength, id);
    } else if (field == QLatin1String("sortOrder")) {
        record.sortOrder = ReplayValues::sortOrder(value);
    } else if (field == QLatin1String("userId")) {
        record.userId = ReplayFieldSanitizer::id(value, field, id);
    } else if (!ReplayValues::setTime(record, field, value, *m_clock)) {
        return false;
    }
    database().update(record, db::Where::eq(kIdColumn, id));
    return true;
}

bool PerformanceParametersTableHandler::performDelete(const QString& id) {
    // The parameter's values stay: they are deleted by change records of their own.
    database().deleteWhere(database().performanceParameters(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
