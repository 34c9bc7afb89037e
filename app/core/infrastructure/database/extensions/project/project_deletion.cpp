/*
 * Deletes a project with the rows that belong to it, and clears out change records whose project
 * has no row. The project cascade borrows the detail and media steps of the node cascade, then
 * removes relations, change records, replay notes and finally the project itself. Orphaned records
 * can be purged in one transaction or in slices; the slices share an OrphanPurgeProgress that the
 * caller keeps and passes to each call. Rows that refer to a change record are deleted before the
 * record, since they are found through it.
 */
#include "core/infrastructure/database/extensions/project/project_deletion.h"

#include "core/infrastructure/database/duplication/tree_traversal.h"
#include "core/infrastructure/database/extensions/node/cascade_node_deletion.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin::db {

namespace {

std::shared_ptr<TaggedLogger> projectCascadeLog() {
    static const std::shared_ptr<TaggedLogger> logger = AppLogger::tag(QStringLiteral("CascadeProjectDeletion"));
    return logger;
}

// Change records are selected by a sub-select rather than by a bound id list: a project can hold far
// more change records than one statement may bind.
const QString kProjectChangelogIds = QStringLiteral("SELECT id FROM changelogs WHERE project_id = ?");
const QString kOrphanCondition = QStringLiteral("project_id NOT IN (SELECT id FROM projects)");
// How many projects a slice may look up before it yields, however few records it deleted.
constexpr int kProjectsCheckedPerSlice = 1000;

} // namespace

QStringList ProjectDeletion::deleteProjectCascade(const QString& projectId) {
    projectCascadeLog()->d(QStringLiteral("Deleting project cascade"), {{"projectId", projectId}});
    return m_db.transaction([&] {
        QStringList storedPaths;
        // Collected before any delete, because the walk reads the nodes and relations that are
        // removed below.
        const QStringList ids = TreeTraversal(m_db).collectProjectNodeIds(projectId);
        if (!ids.isEmpty()) {
            CascadeNodeDeletion nodes(m_db);
            storedPaths << nodes.deleteNodeDetails(ids);
            storedPaths << nodes.deleteMediaCascade(ids, *projectCascadeLog());
            deleteWhereIn(m_db, m_db.nodes(), "id", ids);
        }
        // Goes by project instead of by node id, so relations whose ends have no node row are
        // removed too, even when the project has no nodes.
        m_db.deleteWhere(m_db.relations(), Where::eq("project_id", projectId));

        projectCascadeLog()->d(QStringLiteral("Deleting changelogs cascade"), {{"projectId", projectId}});
        const qint64 changelogCount =
            m_db.customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM changelogs WHERE project_id = ?"), {projectId})
                .front()
                .value(QStringLiteral("n"))
                .toInteger();
        // The changelogs rows go last: both statements before that find their rows through a
        // sub-select on changelogs and would match nothing once it was emptied.
        if (changelogCount > 0) {
            m_db.customUpdate(QStringLiteral("DELETE FROM changelog_field_diffs WHERE changelog_id IN (%1)")
                                  .arg(kProjectChangelogIds),
                              {projectId});
            m_db.customUpdate(
                QStringLiteral("DELETE FROM applied_changelogs WHERE changelog_id IN (%1)").arg(kProjectChangelogIds),
                {projectId});
            m_db.deleteWhere(m_db.changelogs(), Where::eq("project_id", projectId));
            projectCascadeLog()->d(QStringLiteral("Changelogs cascade deleted"), {{"changelogCount", changelogCount}});
        }
        // Replay's notes of removed rows go with the records they were derived from: a project shared here
        // again starts from its records alone.
        m_db.customUpdate(QStringLiteral("DELETE FROM replay_tombstones WHERE project_id = ?"), {projectId});
        m_db.customUpdate(QStringLiteral("DELETE FROM replay_pending WHERE project_id = ?"), {projectId});

        m_db.deleteWhere(m_db.projects(), Where::eq("id", projectId));
        projectCascadeLog()->i(QStringLiteral("Project cascade deleted successfully"),
                               {{"projectId", projectId}, {"nodeCount", ids.size()}});
        // Attachment paths come first, then image paths. No file is removed here; that is left to
        // the caller.
        return storedPaths;
    });
}

int ProjectDeletion::purgeOrphanChangelogs() {
    return m_db.transaction([&] {
        const qint64 orphanCount =
            m_db.customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM changelogs WHERE ") + kOrphanCondition)
                .front()
                .value(QStringLiteral("n"))
                .toInteger();
        // The count is taken in the same transaction as the deletes and covers change records
        // only, not their field diffs or applied marks.
        if (orphanCount == 0) {
            return 0;
        }
        const QString orphanIds = QStringLiteral("SELECT id FROM changelogs WHERE ") + kOrphanCondition;
        m_db.customUpdate(
            QStringLiteral("DELETE FROM changelog_field_diffs WHERE changelog_id IN (%1)").arg(orphanIds));
        m_db.customUpdate(QStringLiteral("DELETE FROM applied_changelogs WHERE changelog_id IN (%1)").arg(orphanIds));
        m_db.customUpdate(QStringLiteral("DELETE FROM changelogs WHERE ") + kOrphanCondition);
        projectCascadeLog()->i(QStringLiteral("Purged orphan changelogs"), {{"orphanCount", orphanCount}});
        return static_cast<int>(orphanCount);
    });
}

// Deletes at most `limit` orphaned change records and remembers where it stopped: `current` is the
// project being worked on, `doneThrough` the last one finished. With a limit of 100 and an
// orphaned project of 250 records, two calls delete 100 each; the third deletes 50, moves on and
// may spend the other 50 on later projects.
int ProjectDeletion::purgeOrphanChangelogSlice(OrphanPurgeProgress& progress, int limit) {
    if (progress.done) {
        return 0;
    }
    // Worked on a copy: a slice that rolls back leaves the progress where it was.
    OrphanPurgeProgress next = progress;
    const int deleted = m_db.transaction([&] {
        // Fixed by the first slice and kept for the later ones, so records added meanwhile with a
        // higher rowid are left alone. An empty table gives 0.
        if (!next.ceiling) {
            next.ceiling = m_db.customSelect(QStringLiteral("SELECT COALESCE(MAX(rowid), 0) AS n FROM changelogs"))
                               .front()
                               .value(QStringLiteral("n"))
                               .toInteger();
        }
        int slice = 0;
        int checked = 0;
        // Either bound ends the slice, so a call can return 0 with work left, for instance after
        // 1000 projects that all still exist. Callers must go by `done`, not by the count, and
        // pass a positive limit, or the loop never runs and `done` is never set.
        while (slice < limit && checked < kProjectsCheckedPerSlice) {
            // Still set when the previous slice ended inside a project. Otherwise the search goes
            // strictly past `doneThrough`, so a project left with records above the ceiling is not
            // visited again.
            if (!next.current) {
                // The next project named by a change record, found by the project index.
                const std::vector<SqlRow> following =
                    next.doneThrough
                        ? m_db.customSelect(QStringLiteral("SELECT project_id FROM changelogs WHERE project_id > ? "
                                                           "ORDER BY project_id LIMIT 1"),
                                            {*next.doneThrough})
                        : m_db.customSelect(QStringLiteral("SELECT project_id FROM changelogs WHERE project_id IS NOT "
                                                           "NULL ORDER BY project_id LIMIT 1"));
                if (following.empty()) {
                    next.done = true;
                    break;
                }
                next.current = following.front().value(QStringLiteral("project_id")).toText();
            }
            ++checked;
            // Asked again for a project carried over from an earlier slice: if its row has
            // appeared since, its remaining records are kept.
            if (m_db.exists(m_db.projects(), *next.current)) {
                next.doneThrough = next.current;
                next.current.reset();
                continue;
            }
            const int wanted = limit - slice;
            QStringList ids;
            for (const SqlRow& row : m_db.customSelect(
                     QStringLiteral("SELECT id FROM changelogs WHERE project_id = ? AND rowid <= ? LIMIT ?"),
                     {*next.current, *next.ceiling, qint64(wanted)})) {
                ids << row.value(QStringLiteral("id")).toText();
            }
            deleteWhereIn(m_db, m_db.changelogFieldDiffs(), "changelog_id", ids);
            deleteWhereIn(m_db, m_db.appliedChangelogs(), "changelog_id", ids);
            slice += deleteWhereIn(m_db, m_db.changelogs(), "id", ids);
            // Fewer ids than asked for means nothing is left up to the ceiling. An exact fit keeps
            // the project current, and the next look finds no ids and moves on.
            if (ids.size() < wanted) {
                next.doneThrough = next.current;
                next.current.reset();
            }
        }
        return slice;
    });
    next.purged += deleted;
    progress = std::move(next);
    return deleted;
}

} // namespace tovrin::db
