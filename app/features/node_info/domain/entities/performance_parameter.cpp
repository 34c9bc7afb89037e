/*
 * Builds measured parameters with the name sanitized to a single line, for new objects and for
 * renamed copies.
 */
#include "features/node_info/domain/entities/performance_parameter.h"

#include "core/shared/validation/text_sanitizer.h"

#include <utility>

namespace tovrin {

PerformanceParameter::PerformanceParameter(QString id, QString userId, QString nodeId, QString name, qint64 sortOrder,
                                           DateTime createdAt, DateTime updatedAt)
    : m_id(std::move(id)), m_userId(std::move(userId)), m_nodeId(std::move(nodeId)),
      m_name(TextSanitizer::singleLine(name)), m_sortOrder(sortOrder), m_createdAt(createdAt), m_updatedAt(updatedAt) {}

// Only the name and update time can differ. Renaming does not move the update time by itself: with
// only the name set, the copy keeps the old one.
PerformanceParameter PerformanceParameter::copyWith(const Changes& changes) const {
    return PerformanceParameter(m_id, m_userId, m_nodeId, changes.name.value_or(m_name), m_sortOrder, m_createdAt,
                                changes.updatedAt.value_or(m_updatedAt));
}

QString PerformanceParameter::toString() const {
    return QStringLiteral("PerformanceParameter(id: ") + m_id + QStringLiteral(", nodeId: ") + m_nodeId +
           QStringLiteral(", name: ") + m_name + QLatin1Char(')');
}

} // namespace tovrin
