#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/node_info/data/changelog/node_info_changelog_recorder.h"
#include "features/node_info/data/operations/node_info_media_delete_operations.h"

#include <memory>

namespace tovrin {

// Deletes nameplate parameters itself and hands image removal to the media deleter it builds. Every
// delete is one transaction with its change records. Synchronous; errors are thrown after the
// transaction rolled back.
class NodeInfoDeleteOperations {
public:
    NodeInfoDeleteOperations(std::shared_ptr<NodeInfoChangelogRecorder> recorder,
                             std::shared_ptr<db::Database> database);

    // Fails when no row has the id. Returns the rows deleted.
    int deleteGeneralData(const QString& id);
    QStringList removeImagesFromMediaData(const QList<ImageModel>& images, const QString& mediaDataId);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<NodeInfoChangelogRecorder> m_recorder;
    std::shared_ptr<NodeInfoMediaDeleteOperations> m_mediaDeleter;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
