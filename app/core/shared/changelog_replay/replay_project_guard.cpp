/*
 * Decides whether an entry stays within the session's project by tracing the rows it touches to
 * their projects. rowProjects does the tracing, and its two kinds of "nothing" differ: no value
 * means the row was not found or its type has no query, while an empty list means a stored row
 * that nothing ties to a project. allows checks in turn the entry's own claim, the stored row it
 * names, a written project id and the references it would write.
 */
#include "core/shared/changelog_replay/replay_project_guard.h"

#include "core/shared/changelog/row_project_queries.h"
#include "core/shared/changelog_replay/handlers/base_table_handler.h"

#include <QHash>

#include <algorithm>

namespace tovrin {

namespace {

// Reference fields → the object type of the row they name.
const QHash<QString, QString>& referenceTypes() {
    // Keys must be spelled as normalizeFieldName returns them, since allows looks up the
    // normalised name.
    static const QHash<QString, QString> types = {
        {QStringLiteral("nodeId"), QStringLiteral("nodes")},
        {QStringLiteral("sourceId"), QStringLiteral("nodes")},
        {QStringLiteral("targetId"), QStringLiteral("nodes")},
        {QStringLiteral("parameterId"), QStringLiteral("performance_parameter")},
        {QStringLiteral("eventId"), QStringLiteral("event")},
        {QStringLiteral("mediaDataId"), QStringLiteral("media_data")},
        {QStringLiteral("imageId"), QStringLiteral("image")},
    };
    return types;
}

} // namespace

std::optional<QStringList> ReplayProjectGuard::rowProjects(const QString& objectType, const QString& objectId) {
    const auto query = rowProjectQueries().constFind(objectType);
    if (query == rowProjectQueries().constEnd()) {
        return std::nullopt;
    }
    const auto rows = m_database.customSelect(*query, {objectId});
    if (rows.empty()) {
        return std::nullopt;
    }
    QStringList projects;
    for (const db::SqlRow& row : rows) {
        // A null link still proves that the row is stored, but it names no owner, so it adds no
        // project.
        if (row.contains(QStringLiteral("link")) && row.value(QStringLiteral("link")).isNull()) {
            continue;
        }
        const db::SqlValue& project = row.value(QStringLiteral("project"));
        projects << (project.isNull() ? QString() : project.toText());
    }
    // An image without a link, or a row whose owner has not arrived (yet), belongs to the project its
    // change records were made in; without records nothing ties it to a project.
    if ((objectType == QLatin1String("image") && projects.isEmpty()) || projects.contains(QString())) {
        // One broken chain discards the owners that were found as well: {"p1", ""} is replaced by
        // the projects the change records name.
        projects.clear();
        for (const db::SqlRow& row : m_database.customSelect(
                 QStringLiteral("SELECT DISTINCT project_id FROM changelogs WHERE object_id = ?"), {objectId})) {
            projects << row.value(QStringLiteral("project_id")).toText();
        }
    }
    return projects;
}

std::optional<QString> ReplayProjectGuard::rowProject(const QString& objectType, const QString& objectId) {
    const std::optional<QStringList> projects = rowProjects(objectType, objectId);
    if (!projects || projects->isEmpty()) {
        return std::nullopt;
    }
    const QString& first = projects->first();
    // Owners may repeat: {"p1", "p1"} gives "p1", while {"p1", "p2"} or an empty id gives none.
    for (const QString& project : *projects) {
        if (project != first || project.isEmpty()) {
            return std::nullopt;
        }
    }
    return first;
}

bool ReplayProjectGuard::ownedBy(const QString& objectType, const QString& objectId, const QString& projectId) {
    const std::optional<QStringList> owners = rowProjects(objectType, objectId);
    // all_of holds for an empty list, so a row tied to no project passes just like one that is not
    // stored.
    return !owners ||
           std::all_of(owners->begin(), owners->end(), [&](const QString& owner) { return owner == projectId; });
}

bool ReplayProjectGuard::inSession(const ChangelogEntry& entry, const QString& projectId) {
    return entry.projectId == projectId &&
           (entry.objectType != QLatin1String("projects") || entry.objectId == projectId);
}

bool ReplayProjectGuard::allows(const ChangelogEntry& entry, const QString& projectId,
                                const std::optional<QMap<QString, std::optional<QString>>>& addFields) {
    if (!inSession(entry, projectId)) {
        return false;
    }
    const std::optional<QStringList> owners = rowProjects(entry.objectType, entry.objectId);
    // One foreign owner is enough to refuse: an image linked in both "p1" and "p2" cannot be
    // changed from a session of "p1". Deletes are held to this check too, and have nothing further
    // to check below.
    if (owners &&
        std::any_of(owners->begin(), owners->end(), [&](const QString& owner) { return owner != projectId; })) {
        return false;
    }
    const QString field = BaseTableHandler::normalizeFieldName(entry.fieldName);
    // An add of a stored row becomes an update of it; a new row takes the session's project anyway.
    const bool writesStoredRow = entry.actionType == ChangelogActionType::update ||
                                 (entry.actionType == ChangelogActionType::add && owners.has_value());
    // The project id is not a reference field, so this comparison settles the entry without the
    // loop below.
    if (writesStoredRow && field == QLatin1String("projectId")) {
        return entry.afterValue == projectId;
    }
    // A detail row may not be hung from a row of another project: that would move it there.
    QMap<QString, std::optional<QString>> written;
    // Writing to a stored row touches just the entry's own field, so `addFields` matters only for
    // a row still to be made.
    if (entry.actionType == ChangelogActionType::update || (entry.actionType == ChangelogActionType::add && owners)) {
        written.insert(field, entry.afterValue);
    } else if (entry.actionType == ChangelogActionType::add) {
        // The keys of `addFields` are used as given, so the caller must pass normalised names.
        // Without them only the entry's own field is checked.
        written = addFields.value_or(QMap<QString, std::optional<QString>>{{field, entry.afterValue}});
    }
    // A null or empty reference names no row and passes. In a session of "p1", an eventId naming
    // an event stored under "p2" refuses the whole entry.
    for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
        const auto type = referenceTypes().constFind(it.key());
        if (type != referenceTypes().constEnd() && it.value() && !it.value()->isEmpty() &&
            !ownedBy(*type, *it.value(), projectId)) {
            return false;
        }
    }
    return true;
}

} // namespace tovrin
