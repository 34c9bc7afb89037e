#pragma once

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/infrastructure/database/database.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// The name to show for the user who created a row: this device's own name for its owner, else the
// name a live peer of that user announces, else the name of the peer device stored for that user,
// else the user's own name. None when no source has a usable one. Database errors reach the caller.
class CreatorDeviceNameResolver {
public:
    // Discovery registers its peer provider after the node details, so the provider is looked up at
    // each call; a getter that gives none means no live peers.
    using PeerProviderGetter = std::function<std::shared_ptr<PeerProvider>()>;

    // The placeholder name of an owner that was never named; never shown as a creator.
    static constexpr const char* kPlaceholderUserName = "Default User";

    CreatorDeviceNameResolver(std::shared_ptr<db::Database> database, PeerProviderGetter peerProvider,
                              std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                              std::shared_ptr<DeviceIdentityService> deviceIdentityService);

    QCoro::Task<std::optional<QString>> call(QString userId);

private:
    std::optional<QString> ownDeviceName(const QString& userId) const;
    std::optional<QString> livePeerName(const QString& userId) const;
    std::optional<QString> storedPeerDeviceName(const QString& userId) const;
    std::optional<QString> userName(const QString& userId) const;

    std::shared_ptr<db::Database> m_database;
    PeerProviderGetter m_peerProvider;
    std::shared_ptr<OwnerUserIdStorage> m_ownerUserIdStorage;
    std::shared_ptr<DeviceIdentityService> m_deviceIdentityService;
};

} // namespace tovrin
