#pragma once

#include "features/user/data/models/user_model.h"

#include <optional>

namespace tovrin {

// Synchronous access to the users of the database; errors are thrown.
class UserDatasource {
public:
    virtual ~UserDatasource() = default;

    virtual std::optional<UserModel> getFirstUser() = 0;
    virtual std::optional<UserModel> getUserById(const QString& userId) = 0;
    virtual std::optional<QString> getOwnerCandidateUserId() = 0;
    virtual void createUser(const UserModel& user) = 0;
    virtual void updateUserName(const QString& userId, const QString& name) = 0;
};

} // namespace tovrin
