#pragma once

#include "features/node_info/data/datasources/node_info_datasource.h"
#include "features/node_info/data/operations/node_info_event_query_operations.h"
#include "features/node_info/data/operations/node_info_event_write_operations.h"
#include "features/node_info/data/operations/node_info_performance_query_operations.h"
#include "features/node_info/data/operations/node_info_performance_write_operations.h"

#include <memory>

namespace tovrin {

// The data source and the event and performance operations, all over one recorder; the repositories
// reach the last four directly.
struct NodeInfoDatasourceBundle {
    std::shared_ptr<NodeInfoDatasource> datasource;
    std::shared_ptr<NodeInfoEventQueryOperations> eventQueryOps;
    std::shared_ptr<NodeInfoEventWriteOperations> eventWriteOps;
    std::shared_ptr<NodeInfoPerformanceQueryOperations> perfQueryOps;
    std::shared_ptr<NodeInfoPerformanceWriteOperations> perfWriteOps;
};

class NodeInfoDatasourceFactory {
public:
    virtual ~NodeInfoDatasourceFactory() = default;
    virtual NodeInfoDatasourceBundle create() = 0;
};

} // namespace tovrin
