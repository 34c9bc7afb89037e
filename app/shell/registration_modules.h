#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class AppConfig;
class ServiceLocator;
struct DIPlatform;

// The core module: the configuration, the database object (not opened), the preference store, feature
// flags, ids and clocks, the storage folder and image storage (both made ready here), the router and
// the internet-connection checker.
class DIModule {
public:
    static QCoro::Task<void> init(ServiceLocator& registry, std::shared_ptr<AppConfig> config,
                                  const DIPlatform& platform);
};

// The background-worker runner.
class IsolateRunnerDI {
public:
    static void init(ServiceLocator& registry);
};

// The current-project state holder.
class AppContextDI {
public:
    static void init(ServiceLocator& registry);
};

// The keep-alive task manager; start-up initialises it in the normal mode only.
class ForegroundTaskDI {
public:
    static void init(ServiceLocator& registry);
};

// The lifecycle manager, built on first request from the discovery, sync and sharing services.
class LifecycleDI {
public:
    static void init(ServiceLocator& registry);
};

} // namespace tovrin
