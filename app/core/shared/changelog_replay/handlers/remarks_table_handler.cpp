#include "core/shared/changelog_replay/handlers/remarks_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

constexpr const char* kIdColumn = "id";

} // namespace

RemarksTableHandler::RemarksTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database), m_clock(std::move(clock)) {}

bool RemarksTableHandler::rowExists(const QString& id) {
    return database().exists(database().remarks(), id);
}

std::optional<QString> RemarksTableHandler::getFieldValue(const QString& id, const QString& field) {
    const std::optional<db::Remark> row =
        database().selectSingleOrNull(database().remarks(), db::Where::eq(kIdColumn, id));
    if (!row) {
        return std::nullopt;
    }
    if (field == QLatin1String("id")) {
        return row->id;
    }
    if (field == QLatin1String("nodeId")) {
        return row->nodeId;
    }
    if (field == QLatin1String("remark")) {
        return row->remark;
    }
    if (field == QLatin1String("userId")) {
        return row->userId;
    }
    return ReplayValues::timeField(*row, field);
}

std::optional<ReplayInsertRecord> RemarksTableHandler::toCompanion(const ReplayFields& fields, const QString& objectId,
                                                                   const QString&, const QString& userId) {
    const QString nodeField = QStringLiteral("nodeId");
    const db::RemarksCompanion record = db::RemarksCompanion::insert(
        objectId, userId, ReplayFieldSanitizer::id(ReplayValues::field(fields, nodeField), nodeField, objectId),
        ReplayValues::text(ReplayValues::field(fields, QStringLiteral("remark"))),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock));
    return ReplayInsertRecord::of(record);
}

bool RemarksTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                             const std::optional<QString>& value) {
    db::RemarksCompanion record;
    if (field == QLatin1String("nodeId")) {
        record.nodeId = ReplayFieldSanitizer::id(value, field, id);
    } else if (field == QLatin1String("remark")) {
        record.remark = ReplayValues::text(value);
    } else if (field == QLatin1String("userId")) {
        record.userId = ReplayFieldSanitizer::id(value, field, id);
    } else if (!ReplayValues::setTime(record, field, value, *m_clock)) {
        return false;
    }
    database().update(record, db::Where::eq(kIdColumn, id));
    return true;
}

bool RemarksTableHandler::performDelete(const QString& id) {
    database().deleteWhere(database().remarks(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
