#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "features/user/data/datasources/user_datasource.h"
#include "features/user/domain/repositories/user_repository.h"

#include <memory>

namespace tovrin {

// The data source is synchronous; each call still goes through RepositoryRequestHandler so that an
// error becomes the failure "Unexpected error occurred" like in every other repository.
class UserRepositoryImpl final : public UserRepository {
public:
    explicit UserRepositoryImpl(std::shared_ptr<UserDatasource> datasource);

    QCoro::Task<FailureOr<std::optional<User>>> getFirstUser() override;
    QCoro::Task<FailureOr<std::optional<User>>> getUserById(QString userId) override;
    QCoro::Task<FailureOr<std::optional<QString>>> getOwnerCandidateUserId() override;
    QCoro::Task<FailureOr<Unit>> createUser(User user) override;
    QCoro::Task<FailureOr<Unit>> updateUserName(QString userId, QString name) override;

private:
    std::shared_ptr<UserDatasource> m_datasource;
    std::shared_ptr<CategorizedLogger> m_log;
};

} // namespace tovrin
