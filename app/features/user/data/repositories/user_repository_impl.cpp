/*
 * Bridges the synchronous data source to the coroutine interface of the repository. Each method
 * logs, then gives the shared request handler a small coroutine lambda that makes the actual call.
 * Conversion between models and entities happens inside that lambda, so an error there is handled
 * like a database error, and callers see only entities.
 */
#include "features/user/data/repositories/user_repository_impl.h"

#include "core/error/handling/repository_request_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

// Keeps "not found" as an empty optional, so a missing user comes back as a success without a
// value and not as a failure.
std::optional<User> toEntity(const std::optional<UserModel>& model) {
    return model ? std::optional<User>(model->toEntity()) : std::nullopt;
}

} // namespace

UserRepositoryImpl::UserRepositoryImpl(std::shared_ptr<UserDatasource> datasource)
    : m_datasource(std::move(datasource)), m_log(AppLogger::repository()) {}

QCoro::Task<FailureOr<std::optional<User>>> UserRepositoryImpl::getFirstUser() {
    m_log->d(QStringLiteral("Getting first user"));
    // The lambda captures its own shared pointer and not `this`, so the data source lives as long
    // as the lambda even if the repository goes first.
    return handleRepositoryRequest<std::optional<User>>(
        [datasource = m_datasource]() -> QCoro::Task<std::optional<User>> {
            co_return toEntity(datasource->getFirstUser());
        });
}

QCoro::Task<FailureOr<std::optional<User>>> UserRepositoryImpl::getUserById(QString userId) {
    m_log->d(QStringLiteral("Getting user by id"), Json{{"userId", userId}});
    // This method is not itself a coroutine: it returns the handler's task, and its parameter ends
    // with the call. The id is therefore captured by value.
    return handleRepositoryRequest<std::optional<User>>(
        [datasource = m_datasource, userId]() -> QCoro::Task<std::optional<User>> {
            co_return toEntity(datasource->getUserById(userId));
        });
}

QCoro::Task<FailureOr<std::optional<QString>>> UserRepositoryImpl::getOwnerCandidateUserId() {
    m_log->d(QStringLiteral("Resolving owner candidate user id"));
    return handleRepositoryRequest<std::optional<QString>>(
        [datasource = m_datasource]() -> QCoro::Task<std::optional<QString>> {
            co_return datasource->getOwnerCandidateUserId();
        });
}

QCoro::Task<FailureOr<Unit>> UserRepositoryImpl::createUser(User user) {
    m_log->d(QStringLiteral("Creating user"), Json{{"userId", user.userId()}, {"name", user.name()}});
    // Unit is the value of a success that has nothing to return, as the result type needs
    // something to hold beside a failure.
    return handleRepositoryRequest<Unit>([datasource = m_datasource, user]() -> QCoro::Task<Unit> {
        datasource->createUser(UserModel::fromEntity(user));
        co_return Unit{};
    });
}

QCoro::Task<FailureOr<Unit>> UserRepositoryImpl::updateUserName(QString userId, QString name) {
    m_log->d(QStringLiteral("Updating user name"), Json{{"userId", userId}, {"name", name}});
    return handleRepositoryRequest<Unit>([datasource = m_datasource, userId, name]() -> QCoro::Task<Unit> {
        datasource->updateUserName(userId, name);
        co_return Unit{};
    });
}

} // namespace tovrin
