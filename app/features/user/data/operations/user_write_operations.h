#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/wall_clock.h"
#include "features/user/data/changelog/user_changelog_recorder.h"
#include "features/user/data/models/user_model.h"
#include "features/user/data/operations/user_query_operations.h"

#include <memory>

namespace tovrin {

// Writes of the `users` table. Synchronous; database errors are thrown.
class UserWriteOperations {
public:
    UserWriteOperations(std::shared_ptr<db::Database> database, std::shared_ptr<UserQueryOperations> queries,
                        std::shared_ptr<UserChangelogRecorder> recorder, std::shared_ptr<const WallClock> wallClock);

    // The first user of a database leaves no change record: it reaches other devices only with the
    // snapshot of a shared project. Every later user is recorded in the same transaction as its row.
    void createUser(const UserModel& user);
    // Sets name and updated_at (wall clock, UTC). A failed change record is logged, never thrown: the
    // row keeps the new name.
    void updateUserName(const QString& userId, const QString& name);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<UserQueryOperations> m_queries;
    std::shared_ptr<UserChangelogRecorder> m_recorder;
    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
