/*
 * Replays changes to image rows, which record where an image lies but not its contents. Both paths
 * are confined to the images folder, whether they arrive with a new row in toCompanion or later as
 * a single field through writers(). The global path may stay unset, while the local path is always
 * given a text value.
 */
#include "core/shared/changelog_replay/handlers/images_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

const QString kFolder = QStringLiteral("images");

} // namespace

const std::vector<ReplayFieldWriter<ImagesTableHandler::Record>>& ImagesTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    // The two entries differ on purpose: path() matches the text() wrapping of localPath in
    // toCompanion, and nullablePath() matches globalPath, which is stored there without it.
    static const std::vector<W> list = {
        W::path("localPath", &Record::localPath, kFolder),
        W::nullablePath("globalPath", &Record::globalPath, kFolder),
    };
    return list;
}

ImagesTableHandler::ImagesTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())), m_clock(std::move(clock)) {}

// Neither the project id nor the user id is used, so both are unnamed; the record holds just the
// row id, the two paths and the two times.
std::optional<ReplayInsertRecord> ImagesTableHandler::toCompanion(const ReplayFields& fields, const QString& objectId,
                                                                  const QString&, const QString&) {
    // Paths from a peer are kept as "images/<name>" only and are never opened here.
    const db::ImagesCompanion record = db::ImagesCompanion::insert(
        objectId,
        ReplayValues::text(
            ReplayValues::confinedPath(ReplayValues::field(fields, QStringLiteral("localPath")), kFolder)),
        ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
        ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock),
        {.globalPath = ReplayValues::confinedPath(ReplayValues::field(fields, QStringLiteral("globalPath")), kFolder)});
    return ReplayInsertRecord::of(record);
}

bool ImagesTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                            const std::optional<QString>& value) {
    return writeField(writers(), id, field, value, m_clock.get());
}

bool ImagesTableHandler::performDelete(const QString& id) {
    // The row only; the image file is left alone.
    database().deleteWhere(database().images(), db::Where::eq(kIdColumn, id));
    // Reports success without checking whether a row matched the id.
    return true;
}

} // namespace tovrin
