#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/database/database.h"
#include "features/graph/data/changelog/graph_changelog_recorder.h"
#include "features/graph/data/operations/graph_delete_operations.h"
#include "features/graph/data/operations/graph_query_operations.h"
#include "features/graph/data/operations/graph_write_operations.h"

#include <memory>

namespace tovrin {

// The three operation classes of one data source.
struct GraphOperations {
    std::shared_ptr<GraphDeleteOperations> deleteOps;
    std::shared_ptr<GraphQueryOperations> queryOps;
    std::shared_ptr<GraphWriteOperations> writeOps;
};

class GraphOperationsFactory {
public:
    virtual ~GraphOperationsFactory() = default;
    // The query operations, the write operations over them, the duplication recorder over the graph
    // recorder, and the delete operations.
    virtual GraphOperations createAll(std::shared_ptr<GraphChangelogRecorder> recorder, std::shared_ptr<Clock> clock,
                                      std::shared_ptr<db::Database> database,
                                      std::shared_ptr<IdGenerator> idGenerator) = 0;
};

} // namespace tovrin
