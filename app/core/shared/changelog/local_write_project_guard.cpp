/*
 * Refuses a write when the row's project differs from the one being recorded. Callers with a
 * project id at hand are checked directly; for a stored row the owners' projects are first read
 * with the query registered for its object type, then each goes through the same check. Both paths
 * pass without a check when there is no recording project.
 */
#include "core/shared/changelog/local_write_project_guard.h"

#include "core/error/exceptions.h"
#include "core/shared/changelog/changelog_scope.h"
#include "core/shared/changelog/row_project_queries.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

std::optional<QString> LocalWriteProjectGuard::recordingProject() {
    if (ChangelogScope::isDisabled()) {
        return std::nullopt;
    }
    // Only a found project is kept: while the recorder answers none it is asked again at each
    // call, but once known the project stays for the guard's lifetime.
    if (!m_recordingProject) {
        m_recordingProject = m_recorder.recordingProjectId();
    }
    return m_recordingProject;
}

void LocalWriteProjectGuard::requireProject(const QString& projectId, const QString& objectType,
                                            const QString& objectId) {
    const std::optional<QString> recording = recordingProject();
    if (!recording || projectId == *recording) {
        return;
    }
    Json data = Json::object();
    data["objectType"] = objectType;
    data["objectId"] = objectId;
    data["rowProjectId"] = projectId;
    data["recordingProjectId"] = *recording;
    AppLogger::db()->w(QStringLiteral("Write refused: the row belongs to another project than the open one"), data);
    throw StateError(objectType + QLatin1Char(' ') + objectId + QStringLiteral(" belongs to another project than ") +
                     *recording);
}

void LocalWriteProjectGuard::requireStoredRow(const QString& objectType, const QString& objectId) {
    if (!recordingProject()) {
        return;
    }
    const auto query = rowProjectQueries().constFind(objectType);
    if (query == rowProjectQueries().constEnd()) {
        throw StateError(QStringLiteral("No project is known for rows of ") + objectType);
    }
    for (const db::SqlRow& row : m_database.customSelect(*query, {objectId})) {
        // Where a query gives a "link" column, null there means the row has no owner by that path,
        // so there is nothing to compare. This differs from a null project under a set link, which
        // is refused.
        if (row.contains(QStringLiteral("link")) && row.value(QStringLiteral("link")).isNull()) {
            continue;
        }
        const db::SqlValue& project = row.value(QStringLiteral("project"));
        // A broken chain of owners is no project at all, and so not the open one.
        requireProject(project.isNull() ? QString() : project.toText(), objectType, objectId);
    }
}

} // namespace tovrin
