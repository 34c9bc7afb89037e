/*
 * Finds a display name for a user id by trying four sources in order and stopping at the first
 * that gives one. Each source is a helper that answers nullopt when it has no usable name, which
 * is what lets the next one run. The helpers share no state beyond the injected services, and
 * nothing is cached, so each call sees the current names.
 */
#include "features/node_info/data/services/creator_device_name_resolver.h"

namespace tovrin {

CreatorDeviceNameResolver::CreatorDeviceNameResolver(std::shared_ptr<db::Database> database,
                                                     PeerProviderGetter peerProvider,
                                                     std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                                                     std::shared_ptr<DeviceIdentityService> deviceIdentityService)
    : m_database(std::move(database)), m_peerProvider(std::move(peerProvider)),
      m_ownerUserIdStorage(std::move(ownerUserIdStorage)), m_deviceIdentityService(std::move(deviceIdentityService)) {}

// The body has no co_await: all lookups, the database ones included, run in one go on the calling
// thread.
QCoro::Task<std::optional<QString>> CreatorDeviceNameResolver::call(QString userId) {
    if (userId.isEmpty()) {
        co_return std::nullopt;
    }
    if (std::optional<QString> name = ownDeviceName(userId)) {
        co_return name;
    }
    if (std::optional<QString> name = livePeerName(userId)) {
        co_return name;
    }
    if (std::optional<QString> name = storedPeerDeviceName(userId)) {
        co_return name;
    }
    co_return userName(userId);
}

std::optional<QString> CreatorDeviceNameResolver::ownDeviceName(const QString& userId) const {
    // Any user other than this device's owner is left to the later sources.
    if (m_ownerUserIdStorage->getOwnerUserId() != userId) {
        return std::nullopt;
    }
    // Shown as this device names itself, blanks and all.
    const QString name = m_deviceIdentityService->getDeviceName();
    // The placeholder counts as no name, so the search goes on.
    if (name.isEmpty() || name == QLatin1String(kPlaceholderUserName)) {
        return std::nullopt;
    }
    return name;
}

std::optional<QString> CreatorDeviceNameResolver::livePeerName(const QString& userId) const {
    // Calling an empty std::function throws, so an unset getter is turned into a null provider
    // first.
    const std::shared_ptr<PeerProvider> provider = m_peerProvider ? m_peerProvider() : nullptr;
    if (!provider) {
        return std::nullopt;
    }
    for (const Peer& peer : provider->currentPeers()) {
        if (peer.userId != userId) {
            continue;
        }
        const QString name = peer.peerName.trimmed();
        // A blank name does not end the search, since another peer of the same user may carry a
        // usable one.
        if (!name.isEmpty()) {
            return name;
        }
    }
    return std::nullopt;
}

std::optional<QString> CreatorDeviceNameResolver::storedPeerDeviceName(const QString& userId) const {
    // One user may have been seen on several devices; the one seen last names it.
    const std::vector<db::PeerDeviceEntry> rows =
        m_database->select(m_database->peerDevices(), db::Where::eq("user_id", userId),
                           QStringLiteral("updated_at DESC, created_at DESC, id DESC"));
    // Rows come newest first, so a blank name on the newest falls back to the next older: "  "
    // then "Pump room" gives "Pump room".
    for (const db::PeerDeviceEntry& row : rows) {
        const QString name = row.name.trimmed();
        if (!name.isEmpty()) {
            return name;
        }
    }
    return std::nullopt;
}

std::optional<QString> CreatorDeviceNameResolver::userName(const QString& userId) const {
    const std::vector<db::User> rows = m_database->select(m_database->users(), db::Where::eq("id", userId));
    if (rows.empty()) {
        return std::nullopt;
    }
    const QString name = rows.front().name.trimmed();
    // The comparison follows the trim, so " Default User " is refused too. A name equal to the id
    // tells the reader nothing and is refused as well.
    if (name.isEmpty() || name == QLatin1String(kPlaceholderUserName) || name == userId) {
        return std::nullopt;
    }
    return name;
}

} // namespace tovrin
