#pragma once

#include "core/domain/services/user/loaded_user_id_source.h"
#include "core/presentation/state/base_cubit_impl.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/user/domain/usecases/get_or_create_user.h"
#include "features/user/presentation/state/user_state.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

// Holds this device's owner user for the whole run. It is loaded once at start; a UserError stays
// until the next start.
class UserCubit final : public BaseCubitImpl<UserState>, public LoadedUserIdSource {
public:
    explicit UserCubit(std::shared_ptr<GetOrCreateUser> getOrCreateUser, QObject* parent = nullptr);

    // UserLoading, then UserLoaded with the owner or UserError with the failure's message.
    QCoro::Task<void> getOrCreateUser();

    // The owner's id while the state is UserLoaded; change records take their user from here.
    std::optional<QString> loadedUserId() const override;

private:
    std::shared_ptr<GetOrCreateUser> m_getOrCreateUser;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
