#include "core/shared/changelog_replay/handlers/events_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

constexpr const char* kIdColumn = "id";

} // namespace

EventsTableHandler::EventsTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database), m_clock(std::move(clock)) {}

bool EventsTableHandler::rowExists(const QString& id) {
    return database().exists(database().events(), id);
}

std::optional<QString> EventsTableHandler::getFieldValue(const QString& id, const QString& field) {
    const std::optional<db::Event> row =
        database().selectSingleOrNull(database().events(), db::Where::eq(kIdColumn, id));
    if (!row) {
        return std::nullopt;
    }
    if (field == QLatin1String("id")) {
        return row->id;
    }
    if (field == QLatin1String("nodeId")) {
        return row->nodeId;
    }
    if (field == QLatin1String("title")) {
        return row->title;
    }
    if (field == QLatin1String("description")) {
        return row->description;
    }
    if (field == QLatin1String("tags")) {
        return row->tags;
    }
    if (field == QLatin1String("userId")) {
        return row->userId;
    }
    return ReplayValues::timeField(*row, field);
}

std::optional<ReplayInsertRecord> EventsTableHandler::toCompanion(const ReplayFields& fields, const QString& objectId,
                                                                  const QString&, const QString& userId) {
    const QString nodeField = QStringLiteral("nodeId");
    const QString titleField = QStringLiteral("title");
    // The title is not shortened: one over the column's limit fails the insert and the change waits.
    const db::EventsCompanion record = db::EventsCompanion::insert(
        objectId, userId, ReplayFieldSanitizer::id(ReplayValues::field(fields, nodeField), nodeField, objectId),
        ReplayFieldSanitizer::required(ReplayValues::field(fields, titleField), titleField, objectId),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock),
        {.description = ReplayValues::text(ReplayValues::field(fields, QStringLiteral("description"))),
         .tags = ReplayValues::text(ReplayValues::field(fields, QStringLiteral("tags")))});
    return ReplayInsertRecord::of(record);
}

bool EventsTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                            const std::optional<QString>& value) {
    db::EventsCompanion record;
    if (field == QLatin1String("nodeId")) {
        record.nodeId = ReplayFieldSanitizer::id(value, field, id);
    } else if (field == QLatin1String("title")) {
        record.title = ReplayFieldSanitizer::required(value, field, id);
    } else if (field == QLatin1String("description")) {
        record.description = ReplayValues::text(value);
    } else if (field == QLatin1String("tags")) {
        record.tags = ReplayValues::text(value);
    } else if (field == QLatin1String("userId")) {
        record.userId = ReplayFieldSanitizer::id(value, field, id);
    } else if (!ReplayValues::setTime(record, field, value, *m_clock)) {
        return false;
    }
    database().update(record, db::Where::eq(kIdColumn, id));
    return true;
}

bool EventsTableHandler::performDelete(const QString& id) {
    // Attachments stay: they are deleted by change records of their own.
    database().deleteWhere(database().events(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
