/*
 * Assembles the graph data source in three steps: the recorder factory makes one recorder from the
 * changelog collaborators, the operations factory builds the operation classes around it, and the
 * data source takes these over.
 */
#include "features/graph/data/factories/default_graph_datasource_factory.h"

#include "features/graph/data/datasources/graph_local_datasource_impl.h"

namespace tovrin {

std::shared_ptr<GraphLocalDatasource> DefaultGraphDatasourceFactory::create(
    std::shared_ptr<Clock> clock, std::shared_ptr<ChangelogContextProvider> contextProvider,
    std::shared_ptr<db::Database> database, std::shared_ptr<IdGenerator> idGenerator,
    std::shared_ptr<RecordDeleteChangelog> recordDelete, std::shared_ptr<RecordInsertChangelog> recordInsert,
    std::shared_ptr<RecordUpdateChangelog> recordUpdate) {
    // The arguments change order here: create receives the use cases as delete, insert, update,
    // but the recorder factory takes insert, update, delete.
    auto recorder = m_recorderFactory->create(std::move(contextProvider), std::move(recordInsert),
                                              std::move(recordUpdate), std::move(recordDelete));
    GraphOperations operations = m_operationsFactory->createAll(std::move(recorder), std::move(clock),
                                                                std::move(database), std::move(idGenerator));
    return createGraphLocalDatasource(std::move(operations.deleteOps), std::move(operations.queryOps),
                                      std::move(operations.writeOps));
}

} // namespace tovrin
