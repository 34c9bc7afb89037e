#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/node_info/data/changelog/node_info_changelog_recorder.h"
#include "features/node_info/data/models/image_model.h"

#include <QList>

#include <memory>

namespace tovrin {

// Unlinks images from a media data, with the change records, in one transaction. Synchronous; errors are
// thrown after the transaction rolled back.
class NodeInfoMediaDeleteOperations {
public:
    NodeInfoMediaDeleteOperations(std::shared_ptr<db::Database> database,
                                  std::shared_ptr<NodeInfoChangelogRecorder> recorder);

    // Deletes the images' link rows of this media data, then the rows of the given images that no media
    // data links any more; an image still linked elsewhere keeps its row. Records the link deletes in the
    // given order, then the image deletes. Files on disk are left alone. An empty list does nothing.
    // Answers the ids of the images whose rows were deleted, so their files may go too.
    QStringList removeImagesFromMediaData(const QList<ImageModel>& images, const QString& mediaDataId);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<NodeInfoChangelogRecorder> m_recorder;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
