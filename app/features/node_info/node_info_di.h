#pragma once

namespace tovrin {

class ServiceLocator;

// The node-details module's registrations: the storage, the repositories, the use cases and the state
// holders of the node-details screens, then a factory of the node-details holders a project screen
// owns. Needs from the registry, looked up when first used: db::Database, Clock, IdGenerator,
// ChangelogContextProvider, RecordInsertChangelog, RecordUpdateChangelog, RecordDeleteChangelog,
// OwnerUserIdStorage, DeviceIdentityService and ImageStorageService; and PeerProvider, registered
// later in the chain, at each creator-name lookup.
class NodeInfoDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
