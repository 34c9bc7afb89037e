/*
 * Builds maintenance entries with the key and value sanitized to a single line, and makes copies
 * that differ only in ids and times.
 */
#include "features/node_info/domain/entities/maintenance_data.h"

#include "core/shared/validation/text_sanitizer.h"

#include <utility>

namespace tovrin {

MaintenanceData::MaintenanceData(QString id, QString userId, QString nodeId, QString key, QString value,
                                 DateTime createdAt, DateTime updatedAt)
    : m_id(std::move(id)), m_userId(std::move(userId)), m_nodeId(std::move(nodeId)),
      m_key(TextSanitizer::singleLine(key)), m_value(TextSanitizer::singleLine(value)), m_createdAt(createdAt),
      m_updatedAt(updatedAt) {}

// The key and value always carry over, passing through the sanitizer once more; a different text
// needs a newly constructed entry. The user id carries over as well.
MaintenanceData MaintenanceData::copyWith(const Changes& changes) const {
    return MaintenanceData(changes.id.value_or(m_id), m_userId, changes.nodeId.value_or(m_nodeId), m_key, m_value,
                           changes.createdAt.value_or(m_createdAt), changes.updatedAt.value_or(m_updatedAt));
}

QString MaintenanceData::toString() const {
    return QStringLiteral("MaintenanceData(id: ") + m_id + QStringLiteral(", nodeId: ") + m_nodeId +
           QStringLiteral(", key: ") + m_key + QStringLiteral(", value: ") + m_value + QLatin1Char(')');
}

} // namespace tovrin
