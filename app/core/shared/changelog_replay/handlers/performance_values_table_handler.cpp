#include "core/shared/changelog_replay/handlers/performance_values_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

constexpr const char* kIdColumn = "id";

} // namespace

PerformanceValuesTableHandler::PerformanceValuesTableHandler(db::Database& database,
                                                             std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database), m_clock(std::move(clock)) {}

bool PerformanceValuesTableHandler::rowExists(const QString& id) {
    return database().exists(database().performanceValues(), id);
}

std::optional<QString> PerformanceValuesTableHandler::getFieldValue(const QString& id, const QString& field) {
    const std::optional<db::PerformanceValue> row =
        database().selectSingleOrNull(database().performanceValues(), db::Where::eq(kIdColumn, id));
    if (!row) {
        return std::nullopt;
    }
    if (field == QLatin1String("id")) {
        return row->id;
    }
    if (field == QLatin1String("parameterId")) {
        return row->parameterId;
    }
    if (field == QLatin1String("nodeId")) {
        return row->nodeId;
    }
    if (field == QLatin1String("value")) {
        return row->value;
    }
    if (field == QLatin1String("description")) {
        return row->description;
    }
    if (field == QLatin1String("userId")) {
        return row->userId;
    }
    return ReplayValues::timeField(*row, field);
}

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
    db::PerformanceValuesCompanion record;
    if (field == QLatin1String("parameterId")) {
        record.parameterId = ReplayFieldSanitizer::id(value, field, id);
    } else if (field == QLatin1String("nodeId")) {
        record.nodeId = ReplayFieldSanitizer::id(value, field, id);
    } else if (field == QLatin1String("value")) {
        record.value = ReplayValues::text(value);
    } else if (field == QLatin1String("description")) {
        record.description = value;
    } else if (field == QLatin1String("userId")) {
        record.userId = ReplayFieldSanitizer::id(value, field, id);
    } else if (!ReplayValues::setTime(record, field, value, *m_clock)) {
        return false;
    }
    database().update(record, db::Where::eq(kIdColumn, id));
    return true;
}

bool PerformanceValuesTableHandler::performDelete(const QString& id) {
    database().deleteWhere(database().performanceValues(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
