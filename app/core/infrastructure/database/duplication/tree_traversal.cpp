#include "core/infrastructure/database/duplication/tree_traversal.h"

#include "core/infrastructure/database/database_exception.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tovrin::db {

namespace {

std::shared_ptr<TaggedLogger> traversalLog() {
    static const std::shared_ptr<TaggedLogger> logger = AppLogger::tag(QStringLiteral("TreeTraversal"));
    return logger;
}

} // namespace

std::vector<SqlParams> idChunks(const QStringList& ids) {
    std::vector<SqlParams> chunks;
    for (qsizetype start = 0; start < ids.size(); start += kMaxBoundIds) {
        SqlParams chunk;
        const qsizetype end = std::min(ids.size(), start + kMaxBoundIds);
        chunk.reserve(static_cast<std::size_t>(end - start));
        for (qsizetype i = start; i < end; ++i) {
            chunk.emplace_back(ids[i]);
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

QStringList TreeTraversal::collectDescendantNodeIds(const QString& rootNodeId, bool includeRoot) {
    traversalLog()->d(QStringLiteral("Collecting descendant node IDs"),
                      {{"rootNodeId", rootNodeId}, {"includeRoot", includeRoot}});

    QStringList visited;
    // The walk stays inside the root's project and follows only relations of that project whose child
    // is a node of it: a stray relation (a bad replayed row) must not pull another project's nodes in.
    // A root without a node row has no project to walk in and stands alone.
    const std::optional<Node> root = m_db.selectSingleOrNull(m_db.nodes(), Where::eq("id", rootNodeId));
    if (!root) {
        visited << rootNodeId;
    } else {
        // One statement finds every relation below the root; UNION keeps each reached node once, so a
        // cycle made by bad data ends. The unary "+" keeps the planner on the source index instead of
        // scanning the whole project's relations at every step. Children come in row order, as one
        // query per node returned them, so the walk below meets the nodes in the same order.
        const QString& projectId = root->projectId;
        QHash<QString, QStringList> children;
        for (const SqlRow& row : m_db.customSelect(
                 QStringLiteral("WITH RECURSIVE reach(id) AS (SELECT ? UNION "
                                "SELECT r.target_id FROM reach JOIN relations r ON r.source_id = reach.id "
                                "JOIN nodes n ON n.id = r.target_id WHERE +r.project_id = ? AND +n.project_id = ?) "
                                "SELECT r.source_id, r.target_id FROM reach JOIN relations r ON r.source_id = reach.id "
                                "JOIN nodes n ON n.id = r.target_id WHERE +r.project_id = ? AND +n.project_id = ? "
                                "ORDER BY r.rowid"),
                 {rootNodeId, projectId, projectId, projectId, projectId})) {
            children[row.value(QStringLiteral("source_id")).toText()]
                << row.value(QStringLiteral("target_id")).toText();
        }
        // The visited set ends the walk on cycles and on nodes with two parents.
        QSet<QString> seen;
        QStringList stack{rootNodeId};
        while (!stack.isEmpty()) {
            const QString id = stack.takeLast();
            if (seen.contains(id)) {
                continue;
            }
            seen.insert(id);
            visited << id;
            const auto found = children.constFind(id);
            if (found != children.constEnd()) {
                stack << *found;
            }
        }
    }
    if (!includeRoot) {
        visited.removeOne(rootNodeId);
    }

    traversalLog()->d(QStringLiteral("Collected descendant IDs"), {{"descendantCount", visited.size()}});
    return visited;
}

QStringList TreeTraversal::collectProjectNodeIds(const QString& projectId) {
    traversalLog()->d(QStringLiteral("Collecting project node IDs"), {{"projectId", projectId}});

    // Only the project's own nodes: a relation naming another project never pulls that project's nodes
    // in. They are ordered as one walk per node in query order would meet them, but walked once in
    // memory, so a large project costs two statements instead of one per node.
    QStringList nodeIds;
    for (const SqlRow& row :
         m_db.customSelect(QStringLiteral("SELECT id FROM nodes WHERE project_id = ?"), {projectId})) {
        nodeIds << row.value(QStringLiteral("id")).toText();
    }
    QHash<QString, QStringList> children;
    for (const SqlRow& row :
         m_db.customSelect(QStringLiteral("SELECT source_id, target_id FROM relations WHERE project_id = ? "
                                          "AND source_id IN (SELECT id FROM nodes WHERE project_id = ?) "
                                          "AND target_id IN (SELECT id FROM nodes WHERE project_id = ?)"),
                           {projectId, projectId, projectId})) {
        children[row.value(QStringLiteral("source_id")).toText()] << row.value(QStringLiteral("target_id")).toText();
    }

    QStringList result;
    QSet<QString> seen;
    for (const QString& nodeId : nodeIds) {
        QStringList stack{nodeId};
        while (!stack.isEmpty()) {
            const QString id = stack.takeLast();
            if (seen.contains(id)) {
                continue;
            }
            seen.insert(id);
            result << id;
            const auto found = children.constFind(id);
            if (found != children.constEnd()) {
                stack << *found;
            }
        }
    }

    traversalLog()->d(QStringLiteral("Collected project node IDs"), {{"nodeCount", result.size()}});
    return result;
}

} // namespace tovrin::db
