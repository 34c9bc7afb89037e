#include "core/shared/changelog_replay/handlers/maintenance_datas_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

constexpr const char* kIdColumn = "id";
constexpr qsizetype kKeyMaxLength = 100;

} // namespace

MaintenanceDatasTableHandler::MaintenanceDatasTableHandler(db::Database& database,
                                                           std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database), m_clock(std::move(clock)) {}

bool MaintenanceDatasTableHandler::rowExists(const QString& id) {
    return database().exists(database().maintenanceDatas(), id);
}

std::optional<QString> MaintenanceDatasTableHandler::getFieldValue(const QString& id, const QString& field) {
    const std::optional<db::MaintenanceData> row =
        database().selectSingleOrNull(database().maintenanceDatas(), db::Where::eq(kIdColumn, id));
    if (!row) {
        return std::nullopt;
    }
    if (field == QLatin1String("id")) {
        return row->id;
    }
    if (field == QLatin1String("nodeId")) {
        return row->nodeId;
    }
    if (field == QLatin1String("key")) {
        return row->key;
    }
    if (field == QLatin1String("value")) {
        return row->value;
    }
    if (field == QLatin1String("userId")) {
        return row->userId;
    }
    return ReplayValues::timeField(*row, field);
}

std::optional<ReplayInsertRecord> MaintenanceDatasTableHandler::toCompanion(const ReplayFields& fields,
                                                                            const QString& objectId, const QString&,
                                                                            const QString& userId) {
    const QString nodeField = QStringLiteral("nodeId");
    const QString keyField = QStringLiteral("key");
    const db::MaintenanceDatasCompanion record = db::MaintenanceDatasCompanion::insert(
        objectId, userId, ReplayFieldSanitizer::id(ReplayValues::field(fields, nodeField), nodeField, objectId),
        ReplayFieldSanitizer::bounded(ReplayValues::field(fields, keyField), keyField, kKeyMaxLength, objectId),
        ReplayValues::text(ReplayValues::field(fields, QStringLiteral("value"))),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock));
    return ReplayInsertRecord::of(record);
}

bool MaintenanceDatasTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                                      const std::optional<QString>& value) {
    db::MaintenanceDatasCompanion record;
    if (field == QLatin1String("nodeId")) {
        record.nodeId = ReplayFieldSanitizer::id(value, field, id);
    } else if (field == QLatin1String("key")) {
        record.key = ReplayFieldSanitizer::bounded(value, field, kKeyMaxLength, id);
    } else if (field == QLatin1String("value")) {
        record.value = ReplayValues::text(value);
    } else if (field == QLatin1String("userId")) {
        record.userId = ReplayFieldSanitizer::id(value, field, id);
    } else if (!ReplayValues::setTime(record, field, value, *m_clock)) {
        return false;
    }
    database().update(record, db::Where::eq(kIdColumn, id));
    return true;
}

bool MaintenanceDatasTableHandler::performDelete(const QString& id) {
    database().deleteWhere(database().maintenanceDatas(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
