/*
 * Declares the interface that hands out a search data source without taking arguments.
 */
#pragma once

#include "features/graph/data/datasources/search_datasource.h"

#include <memory>

namespace tovrin {

class SearchDatasourceFactory {
public:
    virtual ~SearchDatasourceFactory() = default;
    virtual std::shared_ptr<SearchDatasource> create() = 0;
};

} // namespace tovrin
