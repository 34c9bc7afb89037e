#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/node_info/data/changelog/node_info_changelog_recorder.h"
#include "features/node_info/data/models/maintenance_data_model.h"
#include "features/node_info/data/models/remark_model.h"

#include <memory>

namespace tovrin {

// Creates maintenance data and remarks, each row with its change records in one transaction. Neither is
// ever edited or deleted here. Synchronous; errors are thrown after the transaction rolled back.
class NodeInfoDetailWriteOperations {
public:
    NodeInfoDetailWriteOperations(std::shared_ptr<db::Database> database,
                                  std::shared_ptr<NodeInfoChangelogRecorder> recorder);

    // Both return the new row's row id; an existing id fails.
    qint64 createMaintenanceData(const MaintenanceDataModel& model);
    qint64 createRemark(const RemarkModel& model);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<NodeInfoChangelogRecorder> m_recorder;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
