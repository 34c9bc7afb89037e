#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

class AppConfig;
class AppLifecycleEvents;
class AppRestarter;
class ChannelMessenger;
class DeviceInfoService;
class InternetConnectionChecker;
class PackageInfoProvider;
class PlatformDeviceIdSource;
class PreferenceStore;
class Scheduler;
class SecureRandom;
class ServiceLocator;
class ShareSheet;
class WallClock;

// What the registration chain takes from the platform; tests put fakes here.
struct DIPlatform {
    std::shared_ptr<WallClock> clock;
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<SecureRandom> random;
    std::shared_ptr<AppLifecycleEvents> lifecycleEvents;
    std::shared_ptr<PlatformDeviceIdSource> platformDeviceId;
    std::shared_ptr<DeviceInfoService> deviceInfo;
    std::shared_ptr<PackageInfoProvider> packageInfo;
    std::shared_ptr<ShareSheet> shareSheet;
    std::shared_ptr<ChannelMessenger> messenger;
    // The preference store's shared instance (the file in the application-support folder in production).
    std::function<QCoro::Task<std::shared_ptr<PreferenceStore>>()> preferences;
    // The platform's internet reachability checker, made on first use.
    std::function<std::shared_ptr<InternetConnectionChecker>()> internetChecker;
    // The computer's host name, for the default device name.
    std::function<QString()> hostName;
    // Starts the program again (the recovery screens' restart); none where a run cannot restart.
    std::shared_ptr<AppRestarter> restarter;
    // The window layer's services (router, desktop services), registered at the router's place.
    std::function<void(ServiceLocator&)> registerUiServices;

    // The real platform, except the window layer's part.
    static DIPlatform system();
};

// The root registration module: the core module, then the 24 feature modules in their fixed order.
// Every module waits for the one before it; init runs them all.
class DI {
public:
    DI(std::shared_ptr<AppConfig> config, DIPlatform platform);

    QCoro::Task<void> init(ServiceLocator& registry);

    // The modules' names in chain order.
    static QStringList chainOrder();

private:
    std::shared_ptr<AppConfig> m_config;
    DIPlatform m_platform;
};

} // namespace tovrin
