#include "core/shared/changelog_replay/handlers/images_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_values.h"

namespace tovrin {

namespace {

const QString kFolder = QStringLiteral("images");

constexpr const char* kIdColumn = "id";

} // namespace

ImagesTableHandler::ImagesTableHandler(db::Database& database, std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database), m_clock(std::move(clock)) {}

bool ImagesTableHandler::rowExists(const QString& id) {
    return database().exists(database().images(), id);
}

std::optional<QString> ImagesTableHandler::getFieldValue(const QString& id, const QString& field) {
    const std::optional<db::Image> row =
        database().selectSingleOrNull(database().images(), db::Where::eq(kIdColumn, id));
    if (!row) {
        return std::nullopt;
    }
    if (field == QLatin1String("id")) {
        return row->id;
    }
    if (field == QLatin1String("localPath")) {
        return row->localPath;
    }
    if (field == QLatin1String("globalPath")) {
        return row->globalPath;
    }
    return ReplayValues::timeField(*row, field);
}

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
    db::ImagesCompanion record;
    if (field == QLatin1String("localPath")) {
        record.localPath = ReplayValues::text(ReplayValues::confinedPath(value, kFolder));
    } else if (field == QLatin1String("globalPath")) {
        record.globalPath = ReplayValues::confinedPath(value, kFolder);
    } else if (!ReplayValues::setTime(record, field, value, *m_clock)) {
        return false;
    }
    database().update(record, db::Where::eq(kIdColumn, id));
    return true;
}

bool ImagesTableHandler::performDelete(const QString& id) {
    // The row only; the image file is left alone.
    database().deleteWhere(database().images(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
