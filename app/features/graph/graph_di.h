#pragma once

namespace tovrin {

class ServiceLocator;

// The equipment tree module's registrations. Needs from the registry, looked up when first used:
// db::Database, Clock, IdGenerator, ChangelogContextProvider, RecordInsertChangelog,
// RecordUpdateChangelog and RecordDeleteChangelog. The chain runs the clipboard's module before it.
class GraphDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
