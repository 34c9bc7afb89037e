/*
 * Declares a performance parameter as a value without setters, which copyWith can rename but not
 * reorder or move to another node.
 */
#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <optional>

namespace tovrin {

// One measured quantity of a node, ordered among the node's parameters by `sortOrder`.
class PerformanceParameter {
public:
    // An unset field keeps the old value, while a set but empty name replaces it. The sort order
    // is absent, so a new position needs a newly constructed parameter.
    struct Changes {
        std::optional<QString> name;
        std::optional<DateTime> updatedAt;
    };

    PerformanceParameter(QString id, QString userId, QString nodeId, QString name, qint64 sortOrder, DateTime createdAt,
                         DateTime updatedAt);

    const QString& id() const { return m_id; }
    const QString& userId() const { return m_userId; }
    const QString& nodeId() const { return m_nodeId; }
    const QString& name() const { return m_name; }
    qint64 sortOrder() const { return m_sortOrder; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }

    PerformanceParameter copyWith(const Changes& changes) const;
    QString toString() const;

    // Compares the sort order and both times too, not just id and name.
    bool operator==(const PerformanceParameter&) const = default;

private:
    QString m_id;
    QString m_userId;
    QString m_nodeId;
    QString m_name;
    qint64 m_sortOrder;
    DateTime m_createdAt;
    DateTime m_updatedAt;
};

} // namespace tovrin
