#pragma once

#include "core/infrastructure/database/database.h"
#include "features/user/data/changelog/user_changelog_recorder.h"
#include "features/user/data/operations/user_query_operations.h"
#include "features/user/data/operations/user_write_operations.h"

#include <memory>

namespace tovrin {

// The query and write operations of one data source; the writes read through the same queries.
struct UserOperations {
    std::shared_ptr<UserQueryOperations> queries;
    std::shared_ptr<UserWriteOperations> writes;
};

class UserOperationsFactory {
public:
    virtual ~UserOperationsFactory() = default;
    virtual UserOperations createAll(std::shared_ptr<UserChangelogRecorder> recorder,
                                     std::shared_ptr<db::Database> database) = 0;
};

} // namespace tovrin
