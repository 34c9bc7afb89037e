/*
 * Declares a data source factory that holds two injected factories and takes the clock, database,
 * id generator and changelog collaborators anew with each create call. Passing in other factories
 * changes which recorder and operation classes a data source gets, without a change to this class.
 */
#pragma once

#include "features/graph/data/factories/graph_changelog_recorder_factory.h"
#include "features/graph/data/factories/graph_datasource_factory.h"
#include "features/graph/data/factories/graph_operations_factory.h"

namespace tovrin {

// Builds the graph recorder, then the operation classes, then the data source.
class DefaultGraphDatasourceFactory final : public GraphDatasourceFactory {
public:
    DefaultGraphDatasourceFactory(std::shared_ptr<GraphChangelogRecorderFactory> recorderFactory,
                                  std::shared_ptr<GraphOperationsFactory> operationsFactory)
        : m_recorderFactory(std::move(recorderFactory)), m_operationsFactory(std::move(operationsFactory)) {}

    std::shared_ptr<GraphLocalDatasource>
    create(std::shared_ptr<Clock> clock, std::shared_ptr<ChangelogContextProvider> contextProvider,
           std::shared_ptr<db::Database> database, std::shared_ptr<IdGenerator> idGenerator,
           std::shared_ptr<RecordDeleteChangelog> recordDelete, std::shared_ptr<RecordInsertChangelog> recordInsert,
           std::shared_ptr<RecordUpdateChangelog> recordUpdate) override;

private:
    // Both factories are kept for the object's lifetime, so create can run repeatedly. It calls
    // them without a check, so neither may be null.
    std::shared_ptr<GraphChangelogRecorderFactory> m_recorderFactory;
    std::shared_ptr<GraphOperationsFactory> m_operationsFactory;
};

} // namespace tovrin
