/*
 * Builds events whose title, description and tags have passed through the text sanitizer, whether
 * they are new or made by copyWith.
 */
#include "features/node_info/domain/entities/event.h"

#include "core/shared/validation/text_sanitizer.h"

#include <utility>

namespace tovrin {

Event::Event(QString id, QString userId, QString nodeId, QString title, QString description, QStringList tags,
             DateTime createdAt, DateTime updatedAt)
    : m_id(std::move(id)), m_userId(std::move(userId)), m_nodeId(std::move(nodeId)),
      m_title(TextSanitizer::singleLine(title)), m_description(TextSanitizer::multiLine(description)),
      m_tags(TextSanitizer::tags(tags)), m_createdAt(createdAt), m_updatedAt(updatedAt) {}

// Goes through the constructor, so kept and replaced text are both sanitized again. The update
// time moves only when the caller sets it.
Event Event::copyWith(const Changes& changes) const {
    return Event(m_id, m_userId, m_nodeId, changes.title.value_or(m_title), changes.description.value_or(m_description),
                 changes.tags.value_or(m_tags), m_createdAt, changes.updatedAt.value_or(m_updatedAt));
}

// Leaves out the description and the tags, which can be long.
QString Event::toString() const {
    return QStringLiteral("Event(id: ") + m_id + QStringLiteral(", nodeId: ") + m_nodeId + QStringLiteral(", title: ") +
           m_title + QLatin1Char(')');
}

} // namespace tovrin
