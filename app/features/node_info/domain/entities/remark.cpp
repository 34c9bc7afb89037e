/*
 * Builds remarks whose text goes through the multi-line sanitizer, and makes copies that differ
 * only in id, node or creation time.
 */
#include "features/node_info/domain/entities/remark.h"

#include "core/shared/validation/text_sanitizer.h"

#include <utility>

namespace tovrin {

Remark::Remark(QString id, QString userId, QString nodeId, QString remark, DateTime createdAt)
    : m_id(std::move(id)), m_userId(std::move(userId)), m_nodeId(std::move(nodeId)),
      m_remark(TextSanitizer::multiLine(remark)), m_createdAt(createdAt) {}

// The remark text and the user carry over whatever the changes hold.
Remark Remark::copyWith(const Changes& changes) const {
    return Remark(changes.id.value_or(m_id), m_userId, changes.nodeId.value_or(m_nodeId), m_remark,
                  changes.createdAt.value_or(m_createdAt));
}

QString Remark::toString() const {
    return QStringLiteral("Remark(id: ") + m_id + QStringLiteral(", nodeId: ") + m_nodeId +
           QStringLiteral(", remark: ") + m_remark + QLatin1Char(')');
}

} // namespace tovrin
