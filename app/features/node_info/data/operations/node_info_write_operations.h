#pragma once

#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/node_info/data/changelog/node_info_changelog_recorder.h"
#include "features/node_info/data/models/general_data_model.h"
#include "features/node_info/data/operations/node_info_detail_write_operations.h"
#include "features/node_info/data/operations/node_info_media_write_operations.h"

#include <memory>

namespace tovrin {

// Creates and updates nameplate parameters itself and hands maintenance data, remarks and media data to
// its two sub-writers, which it builds. Every write is one transaction with its change records.
// Synchronous; errors are thrown after the transaction rolled back.
class NodeInfoWriteOperations {
public:
    NodeInfoWriteOperations(std::shared_ptr<NodeInfoChangelogRecorder> recorder, std::shared_ptr<db::Database> database,
                            std::shared_ptr<IdGenerator> idGenerator);

    // Returns the new row's row id; an existing id fails.
    qint64 createGeneralData(const GeneralDataModel& model);
    // Rewrites every column of the row with the model's id from the model (so a new node id moves it)
    // and records the fields that changed. Fails when no row has that id. Returns the rows updated.
    int updateGeneralData(const GeneralDataModel& model);
    qint64 createMaintenanceData(const MaintenanceDataModel& model);
    qint64 createRemark(const RemarkModel& model);
    qint64 createMediaData(const MediaDataModel& model);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<NodeInfoChangelogRecorder> m_recorder;
    std::shared_ptr<NodeInfoMediaWriteOperations> m_mediaWriter;
    std::shared_ptr<NodeInfoDetailWriteOperations> m_detailWriter;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
