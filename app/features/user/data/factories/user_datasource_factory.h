/*
 * Abstract factory that hands out the user data source under shared ownership and hides its
 * construction.
 */
#pragma once

#include "features/user/data/datasources/user_datasource.h"

#include <memory>

namespace tovrin {

class UserDatasourceFactory {
public:
    virtual ~UserDatasourceFactory() = default;
    virtual std::shared_ptr<UserDatasource> create() = 0;
};

} // namespace tovrin
