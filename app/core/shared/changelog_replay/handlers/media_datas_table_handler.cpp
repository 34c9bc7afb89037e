#include "core/shared/changelog_replay/handlers/media_datas_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

constexpr const char* kIdColumn = "id";

} // namespace

MediaDatasTableHandler::MediaDatasTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database), m_clock(std::move(clock)) {}

bool MediaDatasTableHandler::rowExists(const QString& id) {
    return database().exists(database().mediaDatas(), id);
}

std::optional<QString> MediaDatasTableHandler::getFieldValue(const QString& id, const QString& field) {
    const std::optional<db::MediaData> row =
        database().selectSingleOrNull(database().mediaDatas(), db::Where::eq(kIdColumn, id));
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
    if (field == QLatin1String("userId")) {
        return row->userId;
    }
    return ReplayValues::timeField(*row, field);
}

std::optional<ReplayInsertRecord> MediaDatasTableHandler::toCompanion(const ReplayFields& fields,
                                                                      const QString& objectId, const QString&,
                                                                      const QString& userId) {
    // Ids and name are taken as they come: a short id or a missing name fails the column checks and waits.
    const db::MediaDatasCompanion record = db::MediaDatasCompanion::insert(
        objectId, userId, ReplayValues::text(ReplayValues::field(fields, QStringLiteral("nodeId"))),
        ReplayValues::text(ReplayValues::field(fields, QStringLiteral("name"))),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock));
    return ReplayInsertRecord::of(record);
}

bool MediaDatasTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                                const std::optional<QString>& value) {
    db::MediaDatasCompanion record;
    if (field == QLatin1String("nodeId")) {
        record.nodeId = ReplayValues::text(value);
    } else if (field == QLatin1String("name")) {
        record.name = ReplayValues::text(value);
    } else if (field == QLatin1String("userId")) {
        record.userId = ReplayValues::text(value);
    } else if (!ReplayValues::setTime(record, field, value, *m_clock)) {
        return false;
    }
    database().update(record, db::Where::eq(kIdColumn, id));
    return true;
}

bool MediaDatasTableHandler::performDelete(const QString& id) {
    // Join rows and images stay: they are deleted by change records of their own.
    database().deleteWhere(database().mediaDatas(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
