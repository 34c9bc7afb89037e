/*
 * Creates a new SearchQueryOperations over the given database on each call and holds on to nothing
 * itself.
 */
#pragma once

#include "features/graph/data/factories/search_operations_factory.h"

namespace tovrin {

class DefaultSearchOperationsFactory final : public SearchOperationsFactory {
public:
    std::shared_ptr<SearchQueryOperations> createQuery(std::shared_ptr<db::Database> database) override {
        return std::make_shared<SearchQueryOperations>(std::move(database));
    }
};

} // namespace tovrin
