#pragma once

#include "core/util/date_time.h"
#include "features/node_info/domain/entities/image.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// A named group of photos of a node. `images` keeps the order in which the storage returned them or the
// caller gave them; two media data are equal only when their images are equal one by one, in order.
class MediaData {
public:
    struct Changes {
        std::optional<QString> id;
        std::optional<QString> nodeId;
        std::optional<DateTime> createdAt;
        std::optional<DateTime> updatedAt;
    };

    MediaData(QString id, QString userId, QString nodeId, QString name, DateTime createdAt, DateTime updatedAt,
              QList<Image> images);

    const QString& id() const { return m_id; }
    const QString& userId() const { return m_userId; }
    const QString& nodeId() const { return m_nodeId; }
    const QString& name() const { return m_name; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }
    const QList<Image>& images() const { return m_images; }

    // The copy holds the same images.
    MediaData copyWith(const Changes& changes) const;
    QString toString() const;

    bool operator==(const MediaData&) const = default;

private:
    QString m_id;
    QString m_userId;
    QString m_nodeId;
    QString m_name;
    DateTime m_createdAt;
    DateTime m_updatedAt;
    QList<Image> m_images;
};

} // namespace tovrin
