/*
 * Creates the read and write halves of the users data access as a pair over one database.
 */
#pragma once

#include "core/util/wall_clock.h"
#include "features/user/data/factories/user_operations_factory.h"

namespace tovrin {

// Builds the query operations, then the write operations over them. The wall clock stamps renames.
class DefaultUserOperationsFactory final : public UserOperationsFactory {
public:
    explicit DefaultUserOperationsFactory(std::shared_ptr<const WallClock> wallClock)
        : m_wallClock(std::move(wallClock)) {}

    UserOperations createAll(std::shared_ptr<UserChangelogRecorder> recorder,
                             std::shared_ptr<db::Database> database) override {
        // The database pointer is copied here because the next statement moves it away.
        auto queries = std::make_shared<UserQueryOperations>(database);
        auto writes =
            std::make_shared<UserWriteOperations>(std::move(database), queries, std::move(recorder), m_wallClock);
        // The write operations were given a copy of this pointer, so they and the caller share one
        // query object.
        return UserOperations{std::move(queries), std::move(writes)};
    }

private:
    std::shared_ptr<const WallClock> m_wallClock;
};

} // namespace tovrin
