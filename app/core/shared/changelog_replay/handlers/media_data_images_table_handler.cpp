#include "core/shared/changelog_replay/handlers/media_data_images_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

const std::vector<ReplayFieldWriter<MediaDataImagesTableHandler::Record>>& MediaDataImagesTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    static const std::vector<W> list = {
        W::text("mediaDataId", &Record::mediaDataId),
        W::text("imageId", &Record::imageId),
    };
    return list;
}

MediaDataImagesTableHandler::MediaDataImagesTableHandler(db::Database& database)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())) {}

std::optional<ReplayInsertRecord> MediaDataImagesTableHandler::toCompanion(const ReplayFields& fields,
                                                                           const QString& objectId, const QString&,
                                                                           const QString&) {
    // A join row is useless without both ends. An empty end can never be mended: refuse the row outright.
    // An end that has not arrived yet may come with a later batch: the record then lacks a required column,
    // which defers the row until it does.
    const std::optional<QString> mediaDataId = ReplayValues::field(fields, QStringLiteral("mediaDataId"));
    const std::optional<QString> imageId = ReplayValues::field(fields, QStringLiteral("imageId"));
    if ((mediaDataId && mediaDataId->isEmpty()) || (imageId && imageId->isEmpty())) {
        return std::nullopt;
    }
    if (!mediaDataId || !imageId) {
        db::MediaDataImagesCompanion partial;
        partial.id = objectId;
        if (mediaDataId) {
            partial.mediaDataId = *mediaDataId;
        }
        if (imageId) {
            partial.imageId = *imageId;
        }
        return ReplayInsertRecord::of(partial);
    }
    return ReplayInsertRecord::of(db::MediaDataImagesCompanion::insert(objectId, *mediaDataId, *imageId));
}

bool MediaDataImagesTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                                     const std::optional<QString>& value) {
    return writeField(writers(), id, field, value, nullptr);
}

bool MediaDataImagesTableHandler::performDelete(const QString& id) {
    database().deleteWhere(database().mediaDataImages(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
