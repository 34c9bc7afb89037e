/*
 * Turns replayed changes to event attachments into database writes. A new row goes through
 * toCompanion, which builds a whole record from the incoming fields; a change to one field goes
 * through performFieldUpdate, which gives the writers() list to writeField; a delete removes the
 * row by id. The insert and update paths share the same length limits, fallbacks and folder, so a
 * change to one of those constants reaches both.
 */
#include "core/shared/changelog_replay/handlers/event_attachments_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

const QString kAttachmentsFolder = QStringLiteral("attachments");

// Passed both to the sanitizer on insert and to the field writer on update; a limit written out in
// only one place would let the two paths drift apart.
constexpr qsizetype kTypeMaxLength = 20;
constexpr qsizetype kFileNameMaxLength = 255;
const QString kTypeFallback = QStringLiteral("unknown");
const QString kFileNameFallback = QStringLiteral("unnamed");

} // namespace

const std::vector<ReplayFieldWriter<EventAttachmentsTableHandler::Record>>& EventAttachmentsTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    // Built on the first call and then shared by all instances of this handler. The creation time
    // has no entry here; toCompanion sets it when the row is inserted.
    static const std::vector<W> list = {
        W::id("eventId", &Record::eventId),
        W::bounded("type", &Record::type, kTypeMaxLength, kTypeFallback),
        W::path("filePath", &Record::filePath, kAttachmentsFolder),
        W::bounded("fileName", &Record::fileName, kFileNameMaxLength, kFileNameFallback),
        W::fileSize("fileSize", &Record::fileSize),
    };
    return list;
}

// writers() is static, so it can run here before any member of this object exists. The clock must
// not be null, because toCompanion dereferences it.
EventAttachmentsTableHandler::EventAttachmentsTableHandler(db::Database& database,
                                                           std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())), m_clock(std::move(clock)) {}

// The project and user ids are left unnamed because the record stores neither; an attachment is
// tied to its event through eventId. The file size goes in the trailing braces, apart from the
// positional arguments.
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
    return writeField(writers(), id, field, value, m_clock.get());
}

bool EventAttachmentsTableHandler::performDelete(const QString& id) {
    // The row only; the attached file is left alone.
    database().deleteWhere(database().eventAttachments(), db::Where::eq(kIdColumn, id));
    // The number of rows removed is not looked at, so once deleteWhere returns, a delete for an id
    // with no row also reports success.
    return true;
}

} // namespace tovrin
