#pragma once

#include "core/data/models/relation_model.h"
#include "core/domain/entities/relation.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tovrin {

// The display numbers of a project's nodes and each node's outgoing relations, computed from the
// project's relations alone. A node's number is its 1-based position among its siblings in the order
// their parent edges were created. Numbers are never stored, so every read of a project derives them
// again from here.
class NodeNumbering {
public:
    NodeNumbering() = default;

    // From relations already in creation order: createdAt ascending, ties broken by id ascending (the
    // order of `ORDER BY created_at, id`). Should a node be the child of more than one parent, the
    // number under the parent met last (by its first edge) counts.
    static NodeNumbering fromOrderedRelations(const QList<RelationModel>& relations);
    // Puts the relations into creation order first.
    static NodeNumbering fromRelations(QList<RelationModel> relations);

    // createdAt ascending in whole seconds, then id ascending in the byte order SQLite compares text in.
    static void sortInCreationOrder(QList<RelationModel>& relations);

    // "1" for a node that is nobody's child: the root, or a node whose parent edge is missing.
    QString numberOf(const QString& nodeId) const;
    // The relations starting at the node, in creation order; empty for a leaf.
    QList<Relation> relationsOf(const QString& parentId) const;

    // Child id → number text; nodes that are nobody's child are not in it.
    const QHash<QString, QString>& numbers() const { return m_numbers; }
    // Parent id → its relations in creation order.
    const QHash<QString, QList<Relation>>& relationsByParent() const { return m_relationsByParent; }

private:
    QHash<QString, QString> m_numbers;
    QHash<QString, QList<Relation>> m_relationsByParent;
};

} // namespace tovrin
