#include "features/user/presentation/state/user_cubit.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

UserCubit::UserCubit(std::shared_ptr<GetOrCreateUser> getOrCreateUser, QObject* parent)
    : BaseCubitImpl<UserState>(UserState::initial(), parent), m_getOrCreateUser(std::move(getOrCreateUser)),
      m_log(AppLogger::tag(QStringLiteral("UserCubit"))) {}

QCoro::Task<void> UserCubit::getOrCreateUser() {
    m_log->d(QStringLiteral("Getting or creating user"));
    // The use case is held by value so it outlives this holder if the holder goes first.
    return executeUseCase([](const QString& message) { return UserState::error(message); },
                          [] { return UserState::loading(); }, [](const User& user) { return UserState::loaded(user); },
                          [useCase = m_getOrCreateUser] { return useCase->call(); });
}

std::optional<QString> UserCubit::loadedUserId() const {
    if (!state().isLoaded()) {
        return std::nullopt;
    }
    return state().user()->userId();
}

} // namespace tovrin
