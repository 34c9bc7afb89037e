/*
 * Declares the interface that makes a graph data source from its runtime, database and changelog
 * collaborators, all supplied per call.
 */
#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "features/graph/data/datasources/graph_local_datasource.h"

#include <memory>

namespace tovrin {

class GraphDatasourceFactory {
public:
    virtual ~GraphDatasourceFactory() = default;
    // The use cases come in the order delete, insert, update, which differs from the insert,
    // update, delete order of GraphChangelogRecorderFactory.
    virtual std::shared_ptr<GraphLocalDatasource>
    create(std::shared_ptr<Clock> clock, std::shared_ptr<ChangelogContextProvider> contextProvider,
           std::shared_ptr<db::Database> database, std::shared_ptr<IdGenerator> idGenerator,
           std::shared_ptr<RecordDeleteChangelog> recordDelete, std::shared_ptr<RecordInsertChangelog> recordInsert,
           std::shared_ptr<RecordUpdateChangelog> recordUpdate) = 0;
};

} // namespace tovrin
