#pragma once

#include "core/error/handling/failures.h"
#include "features/user/domain/entities/user.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The users of this database. Nothing is thrown: every error comes back as a failure. Arguments are
// taken by value because the results are coroutines that may outlive the caller's temporaries.
class UserRepository {
public:
    virtual ~UserRepository() = default;

    // The user with the oldest creation time, if any.
    virtual QCoro::Task<FailureOr<std::optional<User>>> getFirstUser() = 0;
    virtual QCoro::Task<FailureOr<std::optional<User>>> getUserById(QString userId) = 0;
    // The user owning the most projects (ties: the oldest); used to repair a lost owner id.
    virtual QCoro::Task<FailureOr<std::optional<QString>>> getOwnerCandidateUserId() = 0;
    virtual QCoro::Task<FailureOr<Unit>> createUser(User user) = 0;
    virtual QCoro::Task<FailureOr<Unit>> updateUserName(QString userId, QString name) = 0;
};

} // namespace tovrin
