#pragma once

namespace tovrin {

class ServiceLocator;

// The owner-user module's registrations. Needs from the registry, looked up when first used:
// db::Database, IdGenerator, Clock, PreferenceStore, DeviceIdentityService, ChangelogContextProvider,
// RecordInsertChangelog and RecordUpdateChangelog; a registered WallClock is used when there is one.
class UserDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
