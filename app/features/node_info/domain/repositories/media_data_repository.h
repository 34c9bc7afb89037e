#pragma once

#include "core/error/handling/failures.h"
#include "core/util/either.h"
#include "features/node_info/domain/entities/image.h"
#include "features/node_info/domain/entities/media_data.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin {

// A node's photo groups with their images. Every operation gives a failure or its value; none throws.
class MediaDataRepository {
public:
    virtual ~MediaDataRepository() = default;

    virtual QCoro::Task<FailureOr<QList<MediaData>>> getMediaDataListByNodeId(QString nodeId) = 0;
    // The media row, its image rows and their links together; answers the media row's row id.
    virtual QCoro::Task<FailureOr<qint64>> createMediaData(MediaData mediaData) = 0;
    // Unlinks the images from the media row; an image no media row links any more is deleted. Answers
    // the ids of the deleted images.
    virtual QCoro::Task<FailureOr<QStringList>> removeImagesFromMediaData(QList<Image> images, QString mediaDataId) = 0;
};

} // namespace tovrin
