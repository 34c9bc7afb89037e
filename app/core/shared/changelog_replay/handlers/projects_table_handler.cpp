#include "core/shared/changelog_replay/handlers/projects_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_values.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

TaggedLogger& projectsLog() {
    static const std::shared_ptr<TaggedLogger> logger = AppLogger::tag(QStringLiteral("ProjectsTableHandler"));
    return *logger;
}

} // namespace

const std::vector<ReplayFieldWriter<ProjectsTableHandler::Record>>& ProjectsTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    static const std::vector<W> list = {
        W::text("name", &Record::name),
        W::text("userId", &Record::userId),
        W::nullableText("description", &Record::description),
    };
    return list;
}

ProjectsTableHandler::ProjectsTableHandler(db::Database& database,
                                           std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                                           std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())),
      m_ownerUserIdStorage(std::move(ownerUserIdStorage)), m_clock(std::move(clock)) {}

std::optional<ReplayInsertRecord> ProjectsTableHandler::toCompanion(const ReplayFields& fields, const QString& objectId,
                                                                    const QString&, const QString& userId) {
    // added_at is left to its column default: the time this device received the project.
    const db::ProjectsCompanion record =
        db::ProjectsCompanion::insert(objectId, ReplayValues::text(ReplayValues::field(fields, QStringLiteral("name"))),
                                      userId, ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
                                      ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock),
                                      {.description = ReplayValues::field(fields, QStringLiteral("description"))});
    return ReplayInsertRecord::of(record);
}

bool ProjectsTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                              const std::optional<QString>& value) {
    if (field == QLatin1String("userId")) {
        std::optional<QString> owner = m_ownerUserIdStorage ? m_ownerUserIdStorage->getOwnerUserId() : std::nullopt;
        // An empty stored id is no owner: it must not block every incoming user id.
        if (owner && !owner->isEmpty() && value && *value != *owner) {
            Json data = Json::object();
            data["projectId"] = id;
            data["incomingUserId"] = *value;
            data["ownerUserId"] = *owner;
            projectsLog().w(QStringLiteral("Ignored replay update on project userId — owner mismatch"), data);
            return true;
        }
    }
    return writeField(writers(), id, field, value, m_clock.get());
}

bool ProjectsTableHandler::performDelete(const QString& id) {
    // The row alone: the project cascade would also purge the project's change records, the very records
    // this replay is applying, and the peer sends node and relation deletes of their own.
    database().deleteWhere(database().projects(), db::Where::eq(kIdColumn, id));
    return true;
}

} // namespace tovrin
