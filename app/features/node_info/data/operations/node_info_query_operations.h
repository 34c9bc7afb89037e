#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/node_info/data/models/general_data_model.h"
#include "features/node_info/data/models/maintenance_data_model.h"
#include "features/node_info/data/models/media_data_model.h"
#include "features/node_info/data/models/remark_model.h"

#include <QList>

#include <memory>

namespace tovrin {

// Reads a node's nameplate parameters, maintenance data, remarks and photos. Synchronous; database
// errors are thrown.
class NodeInfoQueryOperations {
public:
    explicit NodeInfoQueryOperations(std::shared_ptr<db::Database> database);

    // By sort order, then oldest first.
    QList<GeneralDataModel> getGeneralDataListByNodeId(const QString& nodeId);
    // In the database's own order.
    QList<MaintenanceDataModel> getMaintenanceDataByNodeId(const QString& nodeId);
    QList<RemarkModel> getRemarksByNodeId(const QString& nodeId);
    // Each media data with its images in link order; a link to a missing image is skipped. At most three
    // statements whatever the number of media data and images.
    QList<MediaDataModel> getMediaDataListByNodeId(const QString& nodeId);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
