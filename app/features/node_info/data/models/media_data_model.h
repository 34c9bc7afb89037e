#pragma once

#include "core/infrastructure/database/tables.h"
#include "core/util/date_time.h"
#include "features/node_info/data/models/image_model.h"
#include "features/node_info/domain/entities/media_data.h"

#include <QList>
#include <QString>

namespace tovrin {

// A media data in its storage form: its row of `media_datas` and the images linked to it through
// `media_data_images`, in link order.
class MediaDataModel {
public:
    MediaDataModel(QString id, QString userId, QString nodeId, QString name, DateTime createdAt, DateTime updatedAt,
                   QList<ImageModel> images);

    static MediaDataModel fromEntity(const MediaData& entity);
    // The images are the ones the caller assembled for this row.
    static MediaDataModel fromRow(const db::MediaData& row, QList<ImageModel> images);
    MediaData toEntity() const;
    // Every column of the `media_datas` row; the images go to their own tables.
    db::MediaDatasCompanion toCompanion() const;

    const QString& id() const { return m_id; }
    const QString& userId() const { return m_userId; }
    const QString& nodeId() const { return m_nodeId; }
    const QString& name() const { return m_name; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }
    const QList<ImageModel>& images() const { return m_images; }

    QString toString() const;

    bool operator==(const MediaDataModel&) const = default;

private:
    QString m_id;
    QString m_userId;
    QString m_nodeId;
    QString m_name;
    DateTime m_createdAt;
    DateTime m_updatedAt;
    QList<ImageModel> m_images;
};

} // namespace tovrin
