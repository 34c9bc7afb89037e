#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <optional>

namespace tovrin {

// One nameplate parameter of a node: a key and its value, ordered among the node's parameters by
// `sortOrder`. `userId` is the user who created it.
class GeneralData {
public:
    // The fields copyWith may replace; the owner is never one of them.
    struct Changes {
        std::optional<QString> id;
        std::optional<QString> nodeId;
        std::optional<QString> key;
        std::optional<QString> value;
        std::optional<qint64> sortOrder;
        std::optional<DateTime> createdAt;
        std::optional<DateTime> updatedAt;
    };

    GeneralData(QString id, QString userId, QString nodeId, QString key, QString value, qint64 sortOrder,
                DateTime createdAt, DateTime updatedAt);

    const QString& id() const { return m_id; }
    const QString& userId() const { return m_userId; }
    const QString& nodeId() const { return m_nodeId; }
    const QString& key() const { return m_key; }
    const QString& value() const { return m_value; }
    qint64 sortOrder() const { return m_sortOrder; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }

    GeneralData copyWith(const Changes& changes) const;
    QString toString() const;

    bool operator==(const GeneralData&) const = default;

private:
    QString m_id;
    QString m_userId;
    QString m_nodeId;
    QString m_key;
    QString m_value;
    qint64 m_sortOrder;
    DateTime m_createdAt;
    DateTime m_updatedAt;
};

} // namespace tovrin
