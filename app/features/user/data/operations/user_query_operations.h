#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/user/data/models/user_model.h"

#include <memory>
#include <optional>

namespace tovrin {

// Reads of the `users` table. Synchronous; database errors are thrown.
class UserQueryOperations {
public:
    explicit UserQueryOperations(std::shared_ptr<db::Database> database);

    // The user with the oldest created_at.
    std::optional<UserModel> getFirstUser();
    std::optional<UserModel> getUserById(const QString& userId);
    // The user owning the most projects, ties going to the oldest; a user without projects counts zero.
    std::optional<QString> getOwnerCandidateUserId();

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
