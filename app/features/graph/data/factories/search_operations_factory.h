/*
 * Declares the interface that makes the search query operations for a database the caller supplies
 * with each call.
 */
#pragma once

#include "core/infrastructure/database/database.h"
#include "features/graph/data/operations/search_query_operations.h"

#include <memory>

namespace tovrin {

class SearchOperationsFactory {
public:
    virtual ~SearchOperationsFactory() = default;
    virtual std::shared_ptr<SearchQueryOperations> createQuery(std::shared_ptr<db::Database> database) = 0;
};

} // namespace tovrin
