/*
 * Reads project rows as templates and finds the main node of a project. The write and delete
 * operations call these lookups inside their own transactions, so an exception from
 * getTemplateById rolls back their work. When a user's list comes back empty, a read-only
 * diagnostic checks whether other user ids own projects and logs what it finds; the caller still
 * gets the empty list.
 */
#include "features/template/data/operations/template_query_operations.h"

#include "core/infrastructure/database/database_exception.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

TemplateQueryOperations::TemplateQueryOperations(std::shared_ptr<db::Database> database)
    : m_database(std::move(database)), m_log(AppLogger::tag(QStringLiteral("TemplateQueryOps"))) {}

QList<TemplateModel> TemplateQueryOperations::getTemplatesForUser(const QString& userId) {
    m_log->d(QStringLiteral("getTemplatesForUser: ") + userId);
    // rowid breaks ties between equal added-at seconds: the later insert first.
    const std::vector<db::Project> rows = m_database->select(m_database->projects(), db::Where::eq("user_id", userId),
                                                             QStringLiteral("added_at DESC, rowid DESC"));
    const auto count = static_cast<qint64>(rows.size());
    AppLogger::db()->d(QStringLiteral("Query executed"),
                       Json{{"table", "projects"}, {"userId", userId}, {"resultCount", count}});
    m_log->d(QStringLiteral("Found ") + QString::number(count) + QStringLiteral(" templates"));
    // The diagnostic's additional queries run only for an empty result, so they cost nothing while
    // the user has templates.
    if (rows.empty()) {
        logDiagnosticIfOrphanedProjects(userId);
    }
    QList<TemplateModel> models;
    models.reserve(static_cast<qsizetype>(rows.size()));
    for (const db::Project& row : rows) {
        models.append(TemplateModel::fromRow(row));
    }
    return models;
}

db::Project TemplateQueryOperations::getTemplateById(const QString& id) {
    m_log->d(QStringLiteral("getTemplateById: ") + id);
    return m_database->selectSingle(m_database->projects(), db::Where::eq("id", id));
}

std::optional<db::Node> TemplateQueryOperations::getMainNodeByProjectId(const QString& projectId) {
    m_log->d(QStringLiteral("getMainNodeByProjectId: ") + projectId);
    // No match gives an empty optional, which the callers take as nothing to rename rather than as
    // an error.
    return m_database->selectSingleOrNull(m_database->nodes(),
                                          db::Where::eq("project_id", projectId) && db::Where::eq("type", "main"));
}

void TemplateQueryOperations::logDiagnosticIfOrphanedProjects(const QString& userId) {
    // Yields one row per owner across the whole table, not just for userId. No rows means there
    // are no projects at all, so there is nothing to report.
    const std::vector<db::SqlRow> groups =
        m_database->customSelect(QStringLiteral("SELECT user_id, COUNT(id) AS cnt FROM projects GROUP BY user_id"));
    if (groups.empty()) {
        return;
    }
    Json perUser = Json::object();
    bool othersOwnProjects = false;
    for (const db::SqlRow& group : groups) {
        const db::SqlValue* owner = group.find(QStringLiteral("user_id"));
        const db::SqlValue* cnt = group.find(QStringLiteral("cnt"));
        // A NULL owner gets the key "<null>", which differs from an ordinary user id, so projects
        // without an owner also count as owned by someone else.
        const QString key = (owner == nullptr || owner->isNull()) ? QStringLiteral("<null>") : owner->toText();
        const qint64 count = (cnt == nullptr || cnt->isNull()) ? 0 : cnt->toInteger();
        perUser[key.toStdString()] = count;
        // For user "u1", a single group "u2" with 3 projects gives perUser {"u2": 3} and sets the
        // flag; a group belonging to "u1" itself would not.
        if (key != userId && count > 0) {
            othersOwnProjects = true;
        }
    }
    if (!othersOwnProjects) {
        return;
    }
    const std::vector<db::SqlRow> usersCount =
        m_database->customSelect(QStringLiteral("SELECT COUNT(*) AS cnt FROM users"));
    // Stays -1 when the count cannot be read, so the log can tell that apart from an empty table,
    // which gives 0.
    qint64 usersInTable = -1;
    if (!usersCount.empty()) {
        const db::SqlValue* cnt = usersCount.front().find(QStringLiteral("cnt"));
        if (cnt != nullptr && !cnt->isNull()) {
            usersInTable = cnt->toInteger();
        }
    }
    const bool currentUserExists =
        m_database->selectSingleOrNull(m_database->users(), db::Where::eq("id", userId)).has_value();
    const Json data{{"currentUserId", userId}, {"projectsPerUserId", perUser}, {"usersInTable", usersInTable}};
    // While the current user has no row, foreign owners may be a passing state, so the same data
    // is logged at debug level instead of as a warning.
    if (!currentUserExists) {
        AppLogger::db()->d(QStringLiteral("Skipping template ownership warning while current user row is absent "
                                          "(likely bootstrap/import transition)"),
                           data);
        return;
    }
    AppLogger::db()->w(
        QStringLiteral(
            "0 templates for current user, but other user_ids own projects \u2014 possible orphan/pairing bug"),
        data);
}

} // namespace tovrin
