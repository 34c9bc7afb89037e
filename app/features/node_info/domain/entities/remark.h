#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <optional>

namespace tovrin {

// One free-text remark of a node. Remarks are never edited, so they carry no update time.
class Remark {
public:
    struct Changes {
        std::optional<QString> id;
        std::optional<QString> nodeId;
        std::optional<DateTime> createdAt;
    };

    Remark(QString id, QString userId, QString nodeId, QString remark, DateTime createdAt);

    const QString& id() const { return m_id; }
    const QString& userId() const { return m_userId; }
    const QString& nodeId() const { return m_nodeId; }
    const QString& remark() const { return m_remark; }
    const DateTime& createdAt() const { return m_createdAt; }

    Remark copyWith(const Changes& changes) const;
    QString toString() const;

    bool operator==(const Remark&) const = default;

private:
    QString m_id;
    QString m_userId;
    QString m_nodeId;
    QString m_remark;
    DateTime m_createdAt;
};

} // namespace tovrin
