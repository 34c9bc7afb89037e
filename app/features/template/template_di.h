#pragma once

namespace tovrin {

class ServiceLocator;

// The templates module's registrations. Needs from the registry, looked up when first used:
// db::Database, Clock, IdGenerator, ChangelogContextProvider, RecordInsertChangelog,
// RecordUpdateChangelog, RecordDeleteChangelog, DiscoveryRepository and
// ChangelogAnnouncementRefreshService. Also registers UserProjectIdsCache over the repository.
class TemplateDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
