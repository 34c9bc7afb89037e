/*
 * Holds the database and the operations factory from construction on, so that create needs no
 * arguments and can be called repeatedly.
 */
#pragma once

#include "core/infrastructure/database/database.h"
#include "features/graph/data/factories/search_datasource_factory.h"
#include "features/graph/data/factories/search_operations_factory.h"

#include <memory>

namespace tovrin {

// Builds the query operations over the database, then the data source over them.
class DefaultSearchDatasourceFactory final : public SearchDatasourceFactory {
public:
    DefaultSearchDatasourceFactory(std::shared_ptr<db::Database> database,
                                   std::shared_ptr<SearchOperationsFactory> operationsFactory)
        : m_database(std::move(database)), m_operationsFactory(std::move(operationsFactory)) {}

    std::shared_ptr<SearchDatasource> create() override;

private:
    // create passes on a copy of this pointer instead of moving it, so the factory still has the
    // database for the next call.
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<SearchOperationsFactory> m_operationsFactory;
};

} // namespace tovrin
