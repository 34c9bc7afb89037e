/*
 * Assembles an Application::Platform whose host answers are fixed, so a test does not depend on
 * the machine it runs on. applicationPlatform fills the logging part first, then hands the same
 * device, package and share-sheet objects to the di part. Both parts take their clock from the one
 * scheduler passed in, so log times and application times stay in step.
 */
#pragma once

// A start-up platform for tests: the test folder as application-support folder, virtual time, an
// in-memory preference store and silent stand-ins for the host's services.

#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/infrastructure/network/internet_connection_checker.h"
#include "core/infrastructure/platform/device_info_service.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog/platform_device_id_source.h"
#include "core/shared/logger/export/share_sheet.h"
#include "shell/application.h"
#include "support/fake_scheduler.h"
#include "support/fake_secure_random.h"
#include "support/temp_dir.h"

#include <functional>
#include <memory>

namespace tovrin::test {

class SilentLifecycle final : public AppLifecycleEvents {
public:
    // The listener is dropped and an empty Subscription returned, so nothing registered here hears
    // of a lifecycle change.
    Subscription addListener(Listener) override { return {}; }
};

class FixedDeviceInfo final : public DeviceInfoService {
public:
    DeviceInfo read() override {
        return {QStringLiteral("PC #1"), QStringLiteral("Linux"), QStringLiteral("12"), QStringLiteral("6.1"), {}};
    }
};

class FixedPackageInfo final : public PackageInfoProvider {
public:
    PackageInfo read() override { return {QStringLiteral("Tovrin"), QStringLiteral("1.0.0"), QStringLiteral("1")}; }
};

class NoShareSheet final : public ShareSheet {
public:
    // Completes without suspending, as if the user had closed the sheet, so a caller awaiting it
    // is not held up.
    QCoro::Task<ShareResult> shareFiles(QStringList, QString) override { co_return ShareResult::dismissed; }
};

class FixedDeviceId final : public PlatformDeviceIdSource {
public:
    QString deviceId() override { return QStringLiteral("machine-1"); }
};

class Offline final : public InternetConnectionChecker {
public:
    bool hasInternetConnection() override { return false; }
};

// The scheduler must not be null, as its wall clock is read here. Call this inside the test that
// uses the result, because the temporary root is created in the test folder current at the call.
inline Application::Platform
applicationPlatform(std::shared_ptr<FakeScheduler> scheduler,
                    std::function<QCoro::Task<std::shared_ptr<PreferenceStore>>()> preferences = {}) {
    Application::Platform p;
    // Looked up at each call, unlike the temporary root below, which is fixed once.
    p.logging.applicationSupportDir = []() -> std::optional<QString> { return testDir(); };
    p.logging.deviceInfo = std::make_shared<FixedDeviceInfo>();
    p.logging.packageInfo = std::make_shared<FixedPackageInfo>();
    p.logging.scheduler = scheduler;
    p.logging.clock = scheduler->wallClock();
    p.logging.shareSheet = std::make_shared<NoShareSheet>();
    p.logging.standardError = [](const QString&) {};
    p.logging.temporaryRoot = makeTestSubdir(QStringLiteral("tmp"));
    p.di.clock = scheduler->wallClock();
    p.di.scheduler = scheduler;
    p.di.random = std::make_shared<FakeSecureRandom>();
    p.di.lifecycleEvents = std::make_shared<SilentLifecycle>();
    p.di.platformDeviceId = std::make_shared<FixedDeviceId>();
    p.di.deviceInfo = p.logging.deviceInfo;
    p.di.packageInfo = p.logging.packageInfo;
    p.di.shareSheet = p.logging.shareSheet;
    // Without a factory from the caller, each call makes a new, empty store. To carry preferences
    // from one application to the next, pass a factory that returns the same store.
    p.di.preferences = preferences ? std::move(preferences) : []() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        std::shared_ptr<PreferenceStore> store = std::make_shared<InMemoryPreferenceStore>();
        co_return store;
    };
    p.di.internetChecker = [] { return std::make_shared<Offline>(); };
    p.di.hostName = [] { return QStringLiteral("bench-pc"); };
    return p;
}

} // namespace tovrin::test
