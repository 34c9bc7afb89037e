#include "core/shared/changelog_replay/handlers/nodes_table_handler.h"

#include "core/infrastructure/database/extensions/node/cascade_node_deletion.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

constexpr const char* kIdColumn = "id";
const QString kDefaultType = QStringLiteral("item");

} // namespace

NodesTableHandler::NodesTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database), m_clock(std::move(clock)) {}

bool NodesTableHandler::rowExists(const QString& id) {
    return database().exists(database().nodes(), id);
}

std::optional<QString> NodesTableHandler::getFieldValue(const QString& id, const QString& field) {
    const std::optional<db::Node> row = database().selectSingleOrNull(database().nodes(), db::Where::eq(kIdColumn, id));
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
    if (field == QLatin1String("name")) {
        return row->name;
    }
    if (field == QLatin1String("type")) {
        return row->type;
    }
    if (field == QLatin1String("description")) {
        return row->description;
    }
    return ReplayValues::timeField(*row, field);
}

std::optional<ReplayInsertRecord> NodesTableHandler::toCompanion(const ReplayFields& fields, const QString& objectId,
                                                                 const QString& projectId, const QString& userId) {
    // Owner and project come from the change record itself, never from the peer's field values.
    const db::NodesCompanion record = db::NodesCompanion::insert(
        objectId, userId, projectId, ReplayValues::text(ReplayValues::field(fields, QStringLiteral("name"))),
        ReplayValues::field(fields, QStringLiteral("type")).value_or(kDefaultType),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock),
        {.description = ReplayValues::field(fields, QStringLiteral("description"))});
    return ReplayInsertRecord::of(record);
}

bool NodesTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                           const std::optional<QString>& value) {
    db::NodesCompanion record;
    if (field == QLatin1String("userId")) {
        record.userId = ReplayValues::text(value);
    } else if (field == QLatin1String("projectId")) {
        record.projectId = ReplayValues::text(value);
    } else if (field == QLatin1String("name")) {
        record.name = ReplayValues::text(value);
    } else if (field == QLatin1String("type")) {
        record.type = value.value_or(kDefaultType);
    } else if (field == QLatin1String("description")) {
        record.description = value;
    } else if (!ReplayValues::setTime(record, field, value, *m_clock)) {
        return false;
    }
    database().update(record, db::Where::eq(kIdColumn, id));
    return true;
}

bool NodesTableHandler::performDelete(const QString& id) {
    db::CascadeNodeDeletion(database()).deleteNodeCascade(id);
    return true;
}

} // namespace tovrin
