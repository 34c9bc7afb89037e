#include "features/user/data/repositories/user_repository_impl.h"

#include "core/error/handling/repository_request_handler.h"
#include "core/shared/logger/app_logger.h"

namespace tovrin {

namespace {

std::optional<User> toEntity(const std::optional<UserModel>& model) {
    return model ? std::optional<User>(model->toEntity()) : std::nullopt;
}

// The lambdas below never suspend, so their captures are only read while the handler holds them.
template <typename T>
QCoro::Task<FailureOr<T>> guarded(typename RepositoryRequestHandler<T>::Action action) {
    RepositoryRequestHandler<T> handler;
    auto task = handler.call(Failure(kUnexpectedErrorMessage), std::move(action));
    co_return co_await std::move(task);
}

} // namespace

UserRepositoryImpl::UserRepositoryImpl(std::shared_ptr<UserDatasource> datasource)
    : m_datasource(std::move(datasource)), m_log(AppLogger::repository()) {}

QCoro::Task<FailureOr<std::optional<User>>> UserRepositoryImpl::getFirstUser() {
    m_log->d(QStringLiteral("Getting first user"));
    return guarded<std::optional<User>>([datasource = m_datasource]() -> QCoro::Task<std::optional<User>> {
        co_return toEntity(datasource->getFirstUser());
    });
}

QCoro::Task<FailureOr<std::optional<User>>> UserRepositoryImpl::getUserById(QString userId) {
    m_log->d(QStringLiteral("Getting user by id"), Json{{"userId", userId}});
    return guarded<std::optional<User>>([datasource = m_datasource, userId]() -> QCoro::Task<std::optional<User>> {
        co_return toEntity(datasource->getUserById(userId));
    });
}

QCoro::Task<FailureOr<std::optional<QString>>> UserRepositoryImpl::getOwnerCandidateUserId() {
    m_log->d(QStringLiteral("Resolving owner candidate user id"));
    return guarded<std::optional<QString>>([datasource = m_datasource]() -> QCoro::Task<std::optional<QString>> {
        co_return datasource->getOwnerCandidateUserId();
    });
}

QCoro::Task<FailureOr<Unit>> UserRepositoryImpl::createUser(User user) {
    m_log->d(QStringLiteral("Creating user"), Json{{"userId", user.userId()}, {"name", user.name()}});
    return guarded<Unit>([datasource = m_datasource, user]() -> QCoro::Task<Unit> {
        datasource->createUser(UserModel::fromEntity(user));
        co_return Unit{};
    });
}

QCoro::Task<FailureOr<Unit>> UserRepositoryImpl::updateUserName(QString userId, QString name) {
    m_log->d(QStringLiteral("Updating user name"), Json{{"userId", userId}, {"name", name}});
    return guarded<Unit>([datasource = m_datasource, userId, name]() -> QCoro::Task<Unit> {
        datasource->updateUserName(userId, name);
        co_return Unit{};
    });
}

} // namespace tovrin
