/*
 * Reports nodes that have no parent relation after a replay, and writes nothing but log lines. It
 * makes two separate checks on the batch. When the batch deletes relations, the projects it
 * touches are queried for parentless nodes; then nodes created in the batch are matched with
 * relation adds that failed. Entries and results are read side by side by index, so both lists
 * must be in the same order.
 */
#include "core/shared/changelog_replay/changelog_orphan_cleanup.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QSet>

namespace tovrin {

// The join demands that the parent row exists, so a node whose relation points back to a missing
// source counts as an orphan too. Nodes of type main are left out of the search.
QStringList ChangelogOrphanCleanup::findOrphanNodes(const QString& projectId) {
    const auto rows = m_database.customSelect(
        QStringLiteral("SELECT n.id AS id FROM nodes n WHERE n.project_id = ? AND n.type != ? AND NOT EXISTS (SELECT 1 "
                       "FROM relations r JOIN nodes parent ON parent.id = r.source_id WHERE r.target_id = n.id)"),
        {projectId, QStringLiteral("main")});
    QStringList ids;
    for (const db::SqlRow& row : rows) {
        ids << row.value(QStringLiteral("id")).toText();
    }
    return ids;
}

void ChangelogOrphanCleanup::cleanup(const QList<ChangelogEntry>& sortedEntries, const QList<ReplayResult>& results,
                                     const QHash<QString, ReplayFields>& addFields) {
    const auto log = AppLogger::sync();
    const bool deletesRelations = std::any_of(sortedEntries.begin(), sortedEntries.end(), [](const ChangelogEntry& e) {
        return e.actionType == ChangelogActionType::deletion && e.objectType == QLatin1String("relations");
    });
    if (deletesRelations) {
        // Each project is taken once, so a batch that touches one project runs one query however
        // many entries it has.
        QStringList projects;
        for (const ChangelogEntry& entry : sortedEntries) {
            if ((entry.objectType == QLatin1String("nodes") || entry.objectType == QLatin1String("relations")) &&
                !entry.projectId.isEmpty() && !projects.contains(entry.projectId)) {
                projects << entry.projectId;
            }
        }
        for (const QString& project : projects) {
            const QStringList orphans = findOrphanNodes(project);
            if (!orphans.isEmpty()) {
                Json data = Json::object();
                data["projectId"] = project;
                data["orphanCount"] = static_cast<qint64>(orphans.size());
                // At most five ids are logged; orphanCount still gives the full number.
                data["orphanIds"] = orphans.mid(0, 5);
                log->w(QStringLiteral(
                           "Replay: detected orphan nodes in project (NOT deleting \u2014 relations may still be "
                           "in flight)"),
                       data);
            }
        }
    }

    QSet<QString> createdNodes;
    // The smaller of the two sizes bounds the loop, so a shorter result list leaves the last
    // entries unchecked instead of being read past its end.
    for (qsizetype i = 0; i < sortedEntries.size() && i < results.size(); ++i) {
        const ChangelogEntry& entry = sortedEntries.at(i);
        if (entry.objectType == QLatin1String("nodes") && entry.actionType == ChangelogActionType::add &&
            std::holds_alternative<ReplaySuccess>(results.at(i))) {
            createdNodes.insert(entry.objectId);
        }
    }
    if (createdNodes.isEmpty()) {
        Json data = Json::object();
        data["entriesCount"] = static_cast<qint64>(sortedEntries.size());
        log->d(QStringLiteral("Replay: no created nodes to check for orphans"), data);
        return;
    }
    QStringList noted;
    for (qsizetype i = 0; i < sortedEntries.size() && i < results.size(); ++i) {
        const ChangelogEntry& entry = sortedEntries.at(i);
        if (entry.objectType != QLatin1String("relations") || entry.actionType != ChangelogActionType::add) {
            continue;
        }
        // An object without known add fields gives an empty map here and then no target, so the
        // entry is passed over.
        const std::optional<QString> target = addFields.value(entry.objectId).value(QStringLiteral("targetId"));
        if (target && createdNodes.contains(*target) && std::holds_alternative<ReplayFailed>(results.at(i))) {
            Json data = Json::object();
            data["nodeId"] = *target;
            data["relationObjectId"] = entry.objectId;
            log->i(QStringLiteral("Replay: orphan candidate found"), data);
            // Several failed entries can share one target node, and the warning below is given
            // once per node.
            if (!noted.contains(*target)) {
                noted << *target;
            }
        }
    }
    for (const QString& node : noted) {
        Json data = Json::object();
        data["nodeId"] = node;
        log->w(
            QStringLiteral("Replay: node temporarily without parent relation (NOT deleting \u2014 relation likely in "
                           "flight)"),
            data);
    }
}

} // namespace tovrin
