/*
 * Builds readings with the value sanitized to a single line, while the description goes through
 * the multi-line form as an optional.
 */
#include "features/node_info/domain/entities/performance_value.h"

#include "core/shared/validation/text_sanitizer.h"

#include <utility>

namespace tovrin {

PerformanceValue::PerformanceValue(QString id, QString parameterId, QString userId, QString nodeId, QString value,
                                   std::optional<QString> description, DateTime createdAt)
    : m_id(std::move(id)), m_parameterId(std::move(parameterId)), m_userId(std::move(userId)),
      m_nodeId(std::move(nodeId)), m_value(TextSanitizer::singleLine(value)),
      m_description(TextSanitizer::multiLine(description)), m_createdAt(createdAt) {}

// The node, description and time of the reading are left out.
QString PerformanceValue::toString() const {
    return QStringLiteral("PerformanceValue(id: ") + m_id + QStringLiteral(", parameterId: ") + m_parameterId +
           QStringLiteral(", value: ") + m_value + QLatin1Char(')');
}

} // namespace tovrin
