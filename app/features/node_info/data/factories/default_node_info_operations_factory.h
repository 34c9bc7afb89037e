/*
 * Creates the node-details operation objects in one pass and hands them back as a filled struct.
 * Each object gets the database; the writing and deleting ones also get the recorder, the query
 * ones do not.
 */
#pragma once

#include "features/node_info/data/factories/node_info_operations_factory.h"

namespace tovrin {

// Builds the seven operation classes afresh, each with its own logger, all sharing the database and the
// recorder.
class DefaultNodeInfoOperationsFactory final : public NodeInfoOperationsFactory {
public:
    NodeInfoOperations createAll(std::shared_ptr<NodeInfoChangelogRecorder> recorder,
                                 std::shared_ptr<db::Database> database,
                                 std::shared_ptr<IdGenerator> idGenerator) override {
        NodeInfoOperations operations;
        operations.queryOps = std::make_shared<NodeInfoQueryOperations>(database);
        // The id generator can be moved because this is its only use; the recorder and database
        // are copied, as later lines need them.
        operations.writeOps = std::make_shared<NodeInfoWriteOperations>(recorder, database, std::move(idGenerator));
        operations.deleteOps = std::make_shared<NodeInfoDeleteOperations>(recorder, database);
        operations.perfQueryOps = std::make_shared<NodeInfoPerformanceQueryOperations>(database);
        // The performance and event write classes take the database first, the reverse of the two
        // recorder users above.
        operations.perfWriteOps = std::make_shared<NodeInfoPerformanceWriteOperations>(database, recorder);
        operations.eventQueryOps = std::make_shared<NodeInfoEventQueryOperations>(database);
        operations.eventWriteOps = std::make_shared<NodeInfoEventWriteOperations>(database, recorder);
        return operations;
    }
};

} // namespace tovrin
