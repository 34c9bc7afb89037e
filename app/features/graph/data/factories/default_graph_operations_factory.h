/*
 * Wires up the operation classes so that they share one database and one graph recorder. The write
 * operations also use the very query operations object that is returned, and the delete operations
 * get a duplication recorder built over the same graph recorder.
 */
#pragma once

#include "features/graph/data/changelog/graph_duplication_changelog_recorder.h"
#include "features/graph/data/factories/graph_operations_factory.h"

namespace tovrin {

class DefaultGraphOperationsFactory final : public GraphOperationsFactory {
public:
    GraphOperations createAll(std::shared_ptr<GraphChangelogRecorder> recorder, std::shared_ptr<Clock> clock,
                              std::shared_ptr<db::Database> database,
                              std::shared_ptr<IdGenerator> idGenerator) override {
        // Copied rather than moved, because the write and delete operations below still need the
        // database.
        auto queryOps = std::make_shared<GraphQueryOperations>(database);
        auto writeOps = std::make_shared<GraphWriteOperations>(database, queryOps, recorder);
        auto duplicationRecorder = std::make_shared<GraphDuplicationChangelogRecorder>(recorder);
        // This is the last use of these arguments; moving them any earlier would leave null
        // pointers for the constructions above.
        auto deleteOps = std::make_shared<GraphDeleteOperations>(std::move(database), std::move(recorder),
                                                                 std::move(duplicationRecorder), std::move(idGenerator),
                                                                 std::move(clock));
        return GraphOperations{std::move(deleteOps), std::move(queryOps), std::move(writeOps)};
    }
};

} // namespace tovrin
