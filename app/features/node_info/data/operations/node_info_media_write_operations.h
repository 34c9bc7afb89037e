#pragma once

#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/node_info/data/changelog/node_info_changelog_recorder.h"
#include "features/node_info/data/models/media_data_model.h"

#include <memory>

namespace tovrin {

// Creates a media data with its images and their links, all with their change records in one
// transaction. Synchronous; errors are thrown after the transaction rolled back.
class NodeInfoMediaWriteOperations {
public:
    NodeInfoMediaWriteOperations(std::shared_ptr<db::Database> database,
                                 std::shared_ptr<NodeInfoChangelogRecorder> recorder,
                                 std::shared_ptr<IdGenerator> idGenerator);

    // The media data row, then its images in one batch (an image whose id is stored already keeps its
    // row), then one new link row per image in one batch. Records the media data, then per image in
    // order the image and its link. An image kept from before is recorded with its stored values, so
    // the record says what the row holds. Returns the media data's row id.
    qint64 createMediaData(const MediaDataModel& model);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<NodeInfoChangelogRecorder> m_recorder;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
