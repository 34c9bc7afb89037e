/*
 * Builds nameplate parameters with the key and value sanitized to a single line, for new objects
 * and for copies alike.
 */
#include "features/node_info/domain/entities/general_data.h"

#include "core/shared/validation/text_sanitizer.h"

#include <utility>

namespace tovrin {

GeneralData::GeneralData(QString id, QString userId, QString nodeId, QString key, QString value, qint64 sortOrder,
                         DateTime createdAt, DateTime updatedAt)
    : m_id(std::move(id)), m_userId(std::move(userId)), m_nodeId(std::move(nodeId)),
      m_key(TextSanitizer::singleLine(key)), m_value(TextSanitizer::singleLine(value)), m_sortOrder(sortOrder),
      m_createdAt(createdAt), m_updatedAt(updatedAt) {}

// Each optional is tested for presence, not for its content: a sort order of 0 replaces 5, and an
// empty value replaces the old text. The user id is passed on as it stands.
GeneralData GeneralData::copyWith(const Changes& changes) const {
    return GeneralData(changes.id.value_or(m_id), m_userId, changes.nodeId.value_or(m_nodeId),
                       changes.key.value_or(m_key), changes.value.value_or(m_value),
                       changes.sortOrder.value_or(m_sortOrder), changes.createdAt.value_or(m_createdAt),
                       changes.updatedAt.value_or(m_updatedAt));
}

// The sort order and both times are not part of the text.
QString GeneralData::toString() const {
    return QStringLiteral("GeneralData(id: ") + m_id + QStringLiteral(", nodeId: ") + m_nodeId +
           QStringLiteral(", key: ") + m_key + QStringLiteral(", value: ") + m_value + QLatin1Char(')');
}

} // namespace tovrin
