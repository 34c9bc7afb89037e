#include "core/data/models/node_numbering.h"

#include <algorithm>
#include <utility>

namespace tovrin {

namespace {

// Moves UTF-16 units so that their order is code-point order, which is the order of the UTF-8 bytes
// SQLite compares: surrogates sort above U+E000–U+FFFF.
char16_t codePointOrderKey(char16_t unit) {
    if (unit >= 0xE000) {
        return static_cast<char16_t>(unit - 0x800);
    }
    if (unit >= 0xD800) {
        return static_cast<char16_t>(unit + 0x2000);
    }
    return unit;
}

bool textLess(const QString& a, const QString& b) {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t left = codePointOrderKey(a.at(i).unicode());
        const char16_t right = codePointOrderKey(b.at(i).unicode());
        if (left != right) {
            return left < right;
        }
    }
    return a.size() < b.size();
}

} // namespace

NodeNumbering NodeNumbering::fromOrderedRelations(const QList<RelationModel>& relations) {
    NodeNumbering result;
    // Parents in the order their first edge was met, each with its children in edge order.
    QStringList parents;
    QHash<QString, QStringList> childrenByParent;
    for (const RelationModel& relation : relations) {
        auto children = childrenByParent.find(relation.sourceId());
        if (children == childrenByParent.end()) {
            parents.append(relation.sourceId());
            children = childrenByParent.insert(relation.sourceId(), {});
        }
        children->append(relation.targetId());
        result.m_relationsByParent[relation.sourceId()].append(relation.toEntity());
    }
    for (const QString& parent : parents) {
        const QStringList& children = *childrenByParent.constFind(parent);
        for (qsizetype position = 0; position < children.size(); ++position) {
            result.m_numbers.insert(children.at(position), QString::number(position + 1));
        }
    }
    return result;
}

NodeNumbering NodeNumbering::fromRelations(QList<RelationModel> relations) {
    sortInCreationOrder(relations);
    return fromOrderedRelations(relations);
}

void NodeNumbering::sortInCreationOrder(QList<RelationModel>& relations) {
    // Times compare at the resolution they are stored in, whole seconds, so that relations not yet
    // read back from the table get the order a later read will give them.
    std::stable_sort(relations.begin(), relations.end(), [](const RelationModel& a, const RelationModel& b) {
        const qint64 left = a.createdAt().secondsSinceEpoch();
        const qint64 right = b.createdAt().secondsSinceEpoch();
        if (left != right) {
            return left < right;
        }
        return textLess(a.id(), b.id());
    });
}

QString NodeNumbering::numberOf(const QString& nodeId) const {
    return m_numbers.value(nodeId, QStringLiteral("1"));
}

QList<Relation> NodeNumbering::relationsOf(const QString& parentId) const {
    return m_relationsByParent.value(parentId);
}

} // namespace tovrin
