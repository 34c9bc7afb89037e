#pragma once

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/error/handling/failures.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/user/domain/entities/user.h"
#include "features/user/domain/repositories/user_repository.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Finds this device's owner user at start, or creates it on the first start, and remembers its id.
// Also repairs installations from before the id was remembered and renames an owner that still has
// the old placeholder name. The owner id is stored only after its row exists.
class GetOrCreateUser {
public:
    static constexpr const char* kDefaultNickname = "default";
    // Any fixed text within the email column's rules; the owner never gives an address.
    static constexpr const char* kPlaceholderEmail = "owner@device.local";
    // The name earlier versions gave a new owner.
    static constexpr const char* kPlaceholderName = "Default User";

    GetOrCreateUser(std::shared_ptr<UserRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                    std::shared_ptr<Clock> clock, std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                    std::shared_ptr<DeviceIdentityService> deviceIdentity);

    QCoro::Task<FailureOr<User>> call();

private:
    QCoro::Task<FailureOr<User>> recoverLegacyOwner();
    QCoro::Task<FailureOr<User>> pinFirstUserAsOwner();
    // Creates the owner row, with `keepId` when given, else a new id.
    QCoro::Task<FailureOr<User>> createOwner(std::optional<QString> keepId);
    // Never fails: problems are logged and the rename is tried again at the next start.
    // Whether the owner's placeholder name was replaced by the device's name.
    QCoro::Task<bool> migratePlaceholderName(User user);

    std::shared_ptr<UserRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<OwnerUserIdStorage> m_ownerUserIdStorage;
    std::shared_ptr<DeviceIdentityService> m_deviceIdentity;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
