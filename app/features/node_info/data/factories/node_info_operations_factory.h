/*
 * Declares the full set of node-details operation classes as one value and the interface that
 * builds it. A factory receives the recorder, database and id generator once and spreads them over
 * the classes; the data source factory then gives the delete, query and write operations to the
 * data source and passes the event and performance ones on in its bundle.
 */
#pragma once

#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/database/database.h"
#include "features/node_info/data/changelog/node_info_changelog_recorder.h"
#include "features/node_info/data/operations/node_info_delete_operations.h"
#include "features/node_info/data/operations/node_info_event_query_operations.h"
#include "features/node_info/data/operations/node_info_event_write_operations.h"
#include "features/node_info/data/operations/node_info_performance_query_operations.h"
#include "features/node_info/data/operations/node_info_performance_write_operations.h"
#include "features/node_info/data/operations/node_info_query_operations.h"
#include "features/node_info/data/operations/node_info_write_operations.h"

#include <memory>

namespace tovrin {

// Every node-details operation class, over one database and one recorder.
struct NodeInfoOperations {
    // Each pointer is null in a default-made struct, so a factory has to set every one before
    // returning it.
    std::shared_ptr<NodeInfoQueryOperations> queryOps;
    std::shared_ptr<NodeInfoWriteOperations> writeOps;
    std::shared_ptr<NodeInfoDeleteOperations> deleteOps;
    std::shared_ptr<NodeInfoPerformanceQueryOperations> perfQueryOps;
    std::shared_ptr<NodeInfoPerformanceWriteOperations> perfWriteOps;
    std::shared_ptr<NodeInfoEventQueryOperations> eventQueryOps;
    std::shared_ptr<NodeInfoEventWriteOperations> eventWriteOps;
};

class NodeInfoOperationsFactory {
public:
    virtual ~NodeInfoOperationsFactory() = default;
    virtual NodeInfoOperations createAll(std::shared_ptr<NodeInfoChangelogRecorder> recorder,
                                         std::shared_ptr<db::Database> database,
                                         std::shared_ptr<IdGenerator> idGenerator) = 0;
};

} // namespace tovrin
