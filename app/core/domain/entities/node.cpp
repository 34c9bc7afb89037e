/*
 * Builds nodes and derives changed copies from them. The class has no setters, so copyWith is the
 * way to a node with a new id, name, relations or update time.
 */
#include "core/domain/entities/node.h"

#include "core/shared/validation/text_sanitizer.h"
#include "core/util/wall_clock.h"

#include <utility>

namespace tovrin {

// The description passes through TextSanitizer::multiLine here; the other fields are taken as
// given.
Node::Node(NodeId id, NodeName name, QString userId, QString projectId, NodeType type, NodeNumber number,
           std::optional<QString> description, DateTime createdAt, DateTime updatedAt, QList<Relation> relations)
    : m_id(std::move(id)), m_name(std::move(name)), m_userId(std::move(userId)), m_projectId(std::move(projectId)),
      m_type(type), m_number(std::move(number)), m_description(TextSanitizer::multiLine(description)),
      m_createdAt(createdAt), m_updatedAt(updatedAt), m_relations(std::move(relations)) {}

Node Node::empty(const WallClock& clock) {
    // Read once so that createdAt and updatedAt are equal.
    const DateTime now = clock.now();
    return Node(NodeId(), NodeName(), QString(), QString(), NodeType::none, NodeNumber(QStringLiteral("1")),
                std::nullopt, now, now, {});
}

Node Node::copyWith(std::optional<NodeId> id, std::optional<NodeName> name, std::optional<QList<Relation>> relations,
                    std::optional<DateTime> updatedAt) const {
    Node copy = *this;
    if (id) {
        copy.m_id = std::move(*id);
    }
    if (name) {
        copy.m_name = std::move(*name);
    }
    // An empty list clears the relations, while nullopt keeps them.
    if (relations) {
        copy.m_relations = std::move(*relations);
    }
    // The time does not advance by itself; a caller changing the name must pass it.
    if (updatedAt) {
        copy.m_updatedAt = *updatedAt;
    }
    return copy;
}

} // namespace tovrin
