/*
 * Declares a maintenance entry as a value without setters, whose copies can move to another id,
 * node or time but keep their content.
 */
#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <optional>

namespace tovrin {

// One maintenance entry of a node: a key and its value.
class MaintenanceData {
public:
    // An unset field keeps the old value. There is no field for the user, key or value, so
    // copyWith cannot alter them.
    struct Changes {
        std::optional<QString> id;
        std::optional<QString> nodeId;
        std::optional<DateTime> createdAt;
        std::optional<DateTime> updatedAt;
    };

    MaintenanceData(QString id, QString userId, QString nodeId, QString key, QString value, DateTime createdAt,
                    DateTime updatedAt);

    const QString& id() const { return m_id; }
    const QString& userId() const { return m_userId; }
    const QString& nodeId() const { return m_nodeId; }
    const QString& key() const { return m_key; }
    const QString& value() const { return m_value; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }

    MaintenanceData copyWith(const Changes& changes) const;
    QString toString() const;

    // Compares every member, so a copy with a new id is unequal to its source even though the key
    // and value match.
    bool operator==(const MaintenanceData&) const = default;

private:
    QString m_id;
    QString m_userId;
    QString m_nodeId;
    QString m_key;
    QString m_value;
    DateTime m_createdAt;
    DateTime m_updatedAt;
};

} // namespace tovrin
