#include "core/shared/changelog_replay/handlers/relations_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

constexpr const char* kIdColumn = "id";

} // namespace

RelationsTableHandler::RelationsTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database), m_clock(std::move(clock)) {}

bool RelationsTableHandler::rowExists(const QString& id) {
    return database().exists(database().relations(), id);
}

std::optional<QString> RelationsTableHandler::getFieldValue(const QString& id, const QString& field) {
    const std::optional<db::Relation> row =
        database().selectSingleOrNull(database().relations(), db::Where::eq(kIdColumn, id));
    if (!row) {
        return std::nullopt;
    }
    if (field == QLatin1String("id")) {
        return row->id;
    }
    if (field == QLatin1String("userId")) {
        return row->userId;
    }
    if (field == QLatin1String("projectId")) {
        return row->projectId;
    }
    if (field == QLatin1String("sourceId")) {
        return row->sourceId;
    }
    if (field == QLatin1String("targetId")) {
        return row->targetId;
    }
    if (field == QLatin1String("description")) {
        return row->description;
    }
    return ReplayValues::timeField(*row, field);
}

std::optional<ReplayInsertRecord> RelationsTableHandler::toCompanion(const ReplayFields& fields,
                                                                     const QString& objectId, const QString& projectId,
                                                                     const QString& userId) {
    // Owner and project come from the change record itself, never from the peer's field values.
    const db::RelationsCompanion record = db::RelationsCompanion::insert(
        objectId, userId, projectId, ReplayValues::text(ReplayValues::field(fields, QStringLiteral("sourceId"))),
        ReplayValues::text(ReplayValues::field(fields, QStringLiteral("targetId"))),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock),
        {.description = ReplayValues::field(fields, QStringLiteral("description"))});
    return ReplayInsertRecord::of(record);
}

bool RelationsTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                               const std::optional<QString>& value) {
    db::RelationsCompanion record;
    if (field == QLatin1String("userId")) {
        record.userId = ReplayValues::text(value);
    } else if (field == QLatin1String("projectId")) {
        record.projectId = ReplayValues::text(value);
    } else if (field == QLatin1String("sourceId")) {
        record.sourceId = ReplayValues::text(value);
    } else if (field == QLatin1String("targetId")) {
        record.targetId = ReplayValues::text(value);
    } else if (field == QLatin1String("description")) {
        record.description = value;
    } else if (!ReplayValues::setTime(record, field, value, *m_clock)) {
        return false;
    }
    database().update(record, db::Where::eq(kIdColumn, id));
    return true;
}

bool RelationsTableHandler::performDelete(const QString& id) {
    database().deleteWhere(database().relations(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
