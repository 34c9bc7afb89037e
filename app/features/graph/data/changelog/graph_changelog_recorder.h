#pragma once

#include "core/data/models/node_model.h"
#include "core/data/models/relation_model.h"
#include "core/infrastructure/database/tables.h"
#include "core/shared/changelog/base_changelog_recorder.h"
#include "features/graph/data/mappers/graph_mapper.h"

#include <memory>

namespace tovrin {

// Change records of the equipment tree ("nodes" and "relations"). No project id is ever passed: the
// records belong to the project open on screen. Synchronous: call inside the transaction that writes
// the row. Deletes go through the base's recordDelete with a row's field map.
class GraphChangelogRecorder final : public BaseChangelogRecorder {
public:
    static constexpr const char* kNodesObjectType = "nodes";
    static constexpr const char* kRelationsObjectType = "relations";

    GraphChangelogRecorder(std::shared_ptr<ChangelogContextProvider> contextProvider,
                           std::shared_ptr<RecordInsertChangelog> insert, std::shared_ptr<RecordUpdateChangelog> update,
                           std::shared_ptr<RecordDeleteChangelog> deletion);

    void recordNodeInsert(const NodeModel& model);
    void recordRelationInsert(const RelationModel& model);
    // Only the fields whose values differ between the row and the model are recorded.
    void recordNodeUpdate(const NodeModel& model, const db::Node& oldRow);

    const GraphMapper& mapper() const { return m_mapper; }

private:
    GraphMapper m_mapper;
};

} // namespace tovrin
