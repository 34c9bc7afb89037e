#pragma once

#include "core/data/models/node_model.h"
#include "core/data/models/relation_model.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/graph/data/changelog/graph_changelog_recorder.h"
#include "features/graph/data/operations/graph_query_operations.h"

#include <memory>

namespace tovrin {

// Creates and edits nodes, each row change with its change records in one transaction. Synchronous;
// errors are thrown after the transaction rolled back.
class GraphWriteOperations {
public:
    GraphWriteOperations(std::shared_ptr<db::Database> database, std::shared_ptr<GraphQueryOperations> queries,
                         std::shared_ptr<GraphChangelogRecorder> recorder);

    // The node row and its parent relation row, then their insert records.
    void createNode(const NodeModel& nodeModel, const RelationModel& relationModel);
    // Fails when the node has no row. Id and creation time stay as stored. Renaming a main node renames
    // its project in the same transaction. Both refuse a node of another project than the open one.
    void editNode(const NodeModel& nodeModel);

private:
    // The project row's name and update time, with the project's own update record; nothing when the
    // project has no row or already bears the name.
    void renameProject(const QString& projectId, const QString& name, const DateTime& updatedAt);

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<GraphQueryOperations> m_queries;
    std::shared_ptr<GraphChangelogRecorder> m_recorder;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
