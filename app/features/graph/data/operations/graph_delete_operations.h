#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/graph/data/changelog/graph_changelog_recorder.h"
#include "features/graph/data/changelog/graph_duplication_changelog_recorder.h"
#include "features/graph/data/operations/deletion_data.h"

#include <memory>
#include <optional>

namespace tovrin {

// Deletes, duplicates and moves subtrees, each in one transaction together with its change records.
// Each refuses a node of another project than the open one, whose records it writes. Synchronous;
// errors are thrown after the transaction rolled back.
class GraphDeleteOperations {
public:
    GraphDeleteOperations(std::shared_ptr<db::Database> database, std::shared_ptr<GraphChangelogRecorder> recorder,
                          std::shared_ptr<GraphDuplicationChangelogRecorder> duplicationRecorder,
                          std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock);

    // Records a delete of every relation touching the subtree and of every node in it, then runs the
    // cascade, which also removes the details (a peer's replay of the node deletes runs the same cascade).
    // An id without a row deletes and records nothing and succeeds.
    void deleteNodeCascade(const QString& nodeId);
    // Copies the subtree beside itself, owned by userId, and records the copies. Fails when the node has
    // no row.
    void duplicateNodeTree(const QString& nodeId, const QString& userId);
    // Pastes the node (with its subtree when includeChildren) under the target parent and records the
    // copies; with deleteOriginal (a cut) the source subtree goes and its delete records follow. Without
    // a new root name the copy keeps the source's name.
    void moveNodeTree(bool deleteOriginal, bool includeChildren, const std::optional<QString>& newRootName,
                      const QString& nodeId, const QString& targetParentId, const QString& userId);

private:
    // The relation rows whose source or target is one of the ids, each once.
    std::vector<db::Relation> relationsTouching(const QStringList& nodeIds);
    DeletionData collectDeletionData(const QString& nodeId);
    void recordDeletion(const DeletionData& data);

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<GraphChangelogRecorder> m_recorder;
    std::shared_ptr<GraphDuplicationChangelogRecorder> m_duplicationRecorder;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
