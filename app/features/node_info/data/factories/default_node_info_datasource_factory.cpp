/*
 * Assembles the node-details data layer in dependency order: the recorder first, then the
 * operations that need it, then the data source over three of them.
 */
#include "features/node_info/data/factories/default_node_info_datasource_factory.h"

#include "features/node_info/data/datasources/node_info_datasource_impl.h"

namespace tovrin {

NodeInfoDatasourceBundle DefaultNodeInfoDatasourceFactory::create() {
    auto recorder = m_recorderFactory->create(m_contextProvider, m_recordDelete, m_recordInsert, m_recordUpdate);
    // The recorder is handed over here because nothing below uses it.
    NodeInfoOperations operations = m_operationsFactory->createAll(std::move(recorder), m_database, m_idGenerator);
    return NodeInfoDatasourceBundle{
        createNodeInfoDatasource(operations.deleteOps, operations.queryOps, operations.writeOps),
        operations.eventQueryOps,
        operations.eventWriteOps,
        operations.perfQueryOps,
        operations.perfWriteOps,
    };
}

} // namespace tovrin
