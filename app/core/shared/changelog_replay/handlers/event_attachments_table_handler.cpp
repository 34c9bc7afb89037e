#include "core/shared/changelog_replay/handlers/event_attachments_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

const QString kAttachmentsFolder = QStringLiteral("attachments");

constexpr const char* kIdColumn = "id";
constexpr qsizetype kTypeMaxLength = 20;
constexpr qsizetype kFileNameMaxLength = 255;
const QString kTypeFallback = QStringLiteral("unknown");
const QString kFileNameFallback = QStringLiteral("unnamed");

} // namespace

EventAttachmentsTableHandler::EventAttachmentsTableHandler(db::Database& database,
                                                           std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database), m_clock(std::move(clock)) {}

bool EventAttachmentsTableHandler::rowExists(const QString& id) {
    return database().exists(database().eventAttachments(), id);
}

std::optional<QString> EventAttachmentsTableHandler::getFieldValue(const QString& id, const QString& field) {
    const std::optional<db::EventAttachment> row =
        database().selectSingleOrNull(database().eventAttachments(), db::Where::eq(kIdColumn, id));
    if (!row) {
        return std::nullopt;
    }
    if (field == QLatin1String("id")) {
        return row->id;
    }
    if (field == QLatin1String("eventId")) {
        return row->eventId;
    }
    if (field == QLatin1String("type")) {
        return row->type;
    }
    if (field == QLatin1String("filePath")) {
        return row->filePath;
    }
    if (field == QLatin1String("fileName")) {
        return row->fileName;
    }
    if (field == QLatin1String("fileSize")) {
        return row->fileSize ? std::optional<QString>(ReplayValues::integerText(*row->fileSize)) : std::nullopt;
    }
    return ReplayValues::timeField(*row, field);
}

std::optional<ReplayInsertRecord> EventAttachmentsTableHandler::toCompanion(const ReplayFields& fields,
                                                                            const QString& objectId, const QString&,
                                                                            const QString&) {
    const QString eventField = QStringLiteral("eventId");
    const QString typeField = QStringLiteral("type");
    const QString fileNameField = QStringLiteral("fileName");
    // The path is kept as "attachments/<name>" only and is never opened here.
    const db::EventAttachmentsCompanion record = db::EventAttachmentsCompanion::insert(
        objectId, ReplayFieldSanitizer::id(ReplayValues::field(fields, eventField), eventField, objectId),
        ReplayFieldSanitizer::bounded(ReplayValues::field(fields, typeField), typeField, kTypeMaxLength, objectId,
                                      kTypeFallback),
        ReplayValues::text(
            ReplayValues::confinedPath(ReplayValues::field(fields, QStringLiteral("filePath")), kAttachmentsFolder)),
        ReplayFieldSanitizer::bounded(ReplayValues::field(fields, fileNameField), fileNameField, kFileNameMaxLength,
                                      objectId, kFileNameFallback),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        {.fileSize = ReplayValues::fileSize(ReplayValues::field(fields, QStringLiteral("fileSize")))});
    return ReplayInsertRecord::of(record);
}

bool EventAttachmentsTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                                      const std::optional<QString>& value) {
    db::EventAttachmentsCompanion record;
    if (field == QLatin1String("eventId")) {
        record.eventId = ReplayFieldSanitizer::id(value, field, id);
    } else if (field == QLatin1String("type")) {
        record.type = ReplayFieldSanitizer::bounded(value, field, kTypeMaxLength, id, kTypeFallback);
    } else if (field == QLatin1String("filePath")) {
        record.filePath = ReplayValues::text(ReplayValues::confinedPath(value, kAttachmentsFolder));
    } else if (field == QLatin1String("fileName")) {
        record.fileName = ReplayFieldSanitizer::bounded(value, field, kFileNameMaxLength, id, kFileNameFallback);
    } else if (field == QLatin1String("fileSize")) {
        record.fileSize = ReplayValues::fileSize(value);
    } else if (!ReplayValues::setTime(record, field, value, *m_clock)) {
        return false;
    }
    database().update(record, db::Where::eq(kIdColumn, id));
    return true;
}

bool EventAttachmentsTableHandler::performDelete(const QString& id) {
    // The row only; the attached file is left alone.
    database().deleteWhere(database().eventAttachments(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
