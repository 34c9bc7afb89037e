/*
 * Implements the users data source by handing reads to the query operations and writes to the
 * write operations, with arguments and results unchanged. It opens no transaction and catches
 * nothing itself, so an exception from the operations reaches the caller.
 */
#pragma once

#include "features/user/data/datasources/user_datasource.h"
#include "features/user/data/operations/user_query_operations.h"
#include "features/user/data/operations/user_write_operations.h"

#include <memory>

namespace tovrin {

class UserDatasourceImpl final : public UserDatasource {
public:
    // Both objects are used without a null check, so neither may be null.
    UserDatasourceImpl(std::shared_ptr<UserQueryOperations> queries, std::shared_ptr<UserWriteOperations> writes)
        : m_queries(std::move(queries)), m_writes(std::move(writes)) {}

    std::optional<UserModel> getFirstUser() override { return m_queries->getFirstUser(); }
    std::optional<UserModel> getUserById(const QString& userId) override { return m_queries->getUserById(userId); }
    std::optional<QString> getOwnerCandidateUserId() override { return m_queries->getOwnerCandidateUserId(); }
    void createUser(const UserModel& user) override { m_writes->createUser(user); }
    void updateUserName(const QString& userId, const QString& name) override { m_writes->updateUserName(userId, name); }

private:
    std::shared_ptr<UserQueryOperations> m_queries;
    std::shared_ptr<UserWriteOperations> m_writes;
};

} // namespace tovrin
