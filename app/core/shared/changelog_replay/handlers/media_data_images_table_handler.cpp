#include "core/shared/changelog_replay/handlers/media_data_images_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

constexpr const char* kIdColumn = "id";

} // namespace

bool MediaDataImagesTableHandler::rowExists(const QString& id) {
    return database().exists(database().mediaDataImages(), id);
}

std::optional<QString> MediaDataImagesTableHandler::getFieldValue(const QString& id, const QString& field) {
    const std::optional<db::MediaDataImage> row =
        database().selectSingleOrNull(database().mediaDataImages(), db::Where::eq(kIdColumn, id));
    if (!row) {
        return std::nullopt;
    }
    if (field == QLatin1String("id")) {
        return row->id;
    }
    if (field == QLatin1String("mediaDataId")) {
        return row->mediaDataId;
    }
    if (field == QLatin1String("imageId")) {
        return row->imageId;
    }
    return std::nullopt;
}

std::optional<ReplayInsertRecord> MediaDataImagesTableHandler::toCompanion(const ReplayFields& fields,
                                                                           const QString& objectId, const QString&,
                                                                           const QString&) {
    // A join row is useless without both ends: refuse it outright rather than defer it.
    const std::optional<QString> mediaDataId = ReplayValues::field(fields, QStringLiteral("mediaDataId"));
    const std::optional<QString> imageId = ReplayValues::field(fields, QStringLiteral("imageId"));
    if (!mediaDataId || mediaDataId->isEmpty() || !imageId || imageId->isEmpty()) {
        return std::nullopt;
    }
    return ReplayInsertRecord::of(db::MediaDataImagesCompanion::insert(objectId, *mediaDataId, *imageId));
}

bool MediaDataImagesTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                                     const std::optional<QString>& value) {
    db::MediaDataImagesCompanion record;
    if (field == QLatin1String("mediaDataId")) {
        record.mediaDataId = ReplayValues::text(value);
    } else if (field == QLatin1String("imageId")) {
        record.imageId = ReplayValues::text(value);
    } else {
        return false;
    }
    database().update(record, db::Where::eq(kIdColumn, id));
    return true;
}

bool MediaDataImagesTableHandler::performDelete(const QString& id) {
    database().deleteWhere(database().mediaDataImages(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
