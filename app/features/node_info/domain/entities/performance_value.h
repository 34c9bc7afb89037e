/*
 * Declares a reading as a value with neither setters nor copyWith, and with no update time.
 */
#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <optional>

namespace tovrin {

// One dated reading of a performance parameter; the value is the text the user entered.
class PerformanceValue {
public:
    PerformanceValue(QString id, QString parameterId, QString userId, QString nodeId, QString value,
                     std::optional<QString> description, DateTime createdAt);

    const QString& id() const { return m_id; }
    const QString& parameterId() const { return m_parameterId; }
    const QString& userId() const { return m_userId; }
    const QString& nodeId() const { return m_nodeId; }
    const QString& value() const { return m_value; }
    // Unset and empty are different states, and they compare as unequal.
    const std::optional<QString>& description() const { return m_description; }
    const DateTime& createdAt() const { return m_createdAt; }

    QString toString() const;

    // Values compare as text, not as numbers: "1.0" and "1.00" make two readings unequal.
    bool operator==(const PerformanceValue&) const = default;

private:
    QString m_id;
    QString m_parameterId;
    QString m_userId;
    QString m_nodeId;
    QString m_value;
    std::optional<QString> m_description;
    DateTime m_createdAt;
};

} // namespace tovrin
