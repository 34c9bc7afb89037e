/*
 * Asks the operations factory for query operations over the stored database and wraps them in a
 * search data source.
 */
#include "features/graph/data/factories/default_search_datasource_factory.h"

#include "features/graph/data/datasources/search_datasource_impl.h"

namespace tovrin {

std::shared_ptr<SearchDatasource> DefaultSearchDatasourceFactory::create() {
    return createSearchDatasource(m_operationsFactory->createQuery(m_database));
}

} // namespace tovrin
