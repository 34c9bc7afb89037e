#include "core/domain/services/sync/synced_devices_operation_handler.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/lifecycle/app_lifecycle_manager.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/state/observers/bloc_config_impl.h"
#include "core/presentation/widgets/project_sync_status_card_factory.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/outputs/console_log_output.h"
#include "features/changelog_sync/presentation/state/sync_cubit.h"
#include "features/changelog_sync/presentation/widgets/project_sync_status_section.h"
#include "features/synced_devices/domain/services/pair_notification_bus.h"
#include "features/synced_devices/domain/services/synced_devices_operation_handler_impl.h"
#include "features/synced_devices/presentation/state/synced_devices_cubit.h"
#include "shell/application.h"
#include "shell/window/widget_app_shell.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/qstring_printers.h"
#include "support/test_application_platform.h"

#include <QMainWindow>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Every registration of the whole chain, window services included, can be met: none names a service
// that is never registered, and none fails while being made.
TEST(RegistrationTest, EveryRegisteredServiceResolves) {
    sl().reset();
    const auto scheduler = std::make_shared<test::FakeScheduler>();
    QMainWindow window;
    window.resize(1280, 720);
    window.show();
    auto shell = std::make_shared<WidgetAppShell>(&window);
    Application::Platform platform = test::applicationPlatform(scheduler);
    platform.di.registerUiServices = [shell](ServiceLocator& registry) {
        registry.registerSingleton<DesktopServices>(std::make_shared<test::FakeDesktopServices>());
        shell->registerUiServices(registry);
    };
    Application::run(shell, std::move(platform));
    test::drainEventLoop();

    const QStringList names = sl().registeredNames();
    EXPECT_TRUE(names.contains(ServiceLocator::typeName<AppLifecycleManager>()));
    EXPECT_TRUE(names.contains(ServiceLocator::typeName<db::Database>()));
    EXPECT_TRUE(names.contains(ServiceLocator::typeName<AppRouter>()));
    EXPECT_EQ(sl().resolveEach(), QStringList());

    // The project screens' sync status card is made over a new status holder from the registry, when one
    // is registered.
    ASSERT_TRUE(names.contains(ServiceLocator::typeName<ProjectSyncStatusCardFactory>()));
    ProjectSyncStatusCardFactory::Inputs inputs;
    inputs.projectId = QStringLiteral("project-1");
    std::unique_ptr<QWidget> card(sl().get<ProjectSyncStatusCardFactory>()->create(std::move(inputs), nullptr));
    auto* section = qobject_cast<ProjectSyncStatusSection*>(card.get());
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->card() != nullptr, sl().isRegistered<SyncCubit>());
    card.reset();

    // The pairing operations and the bus of pairing notices are one instance each for the whole run, and
    // the root view carries the pairing listeners.
    ASSERT_TRUE(names.contains(ServiceLocator::typeName<SyncedDevicesOperationHandler>()));
    ASSERT_TRUE(names.contains(ServiceLocator::typeName<PairNotificationBus>()));
    EXPECT_NE(std::dynamic_pointer_cast<SyncedDevicesOperationHandlerImpl>(sl().get<SyncedDevicesOperationHandler>()),
              nullptr);
    EXPECT_EQ(sl().get<SyncedDevicesOperationHandler>(), sl().get<SyncedDevicesOperationHandler>());
    EXPECT_EQ(sl().get<PairNotificationBus>(), sl().get<PairNotificationBus>());
    EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("pairRequestAppListener")), nullptr);
    EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("pairingAutoStartListener")), nullptr);
    EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("sharingBackgroundListener")), nullptr);

    // Each paired-devices screen gets a holder of its own, for a project or for the whole device.
    const auto forProject = sl().get<SyncedDevicesCubit>(std::optional<QString>(QStringLiteral("project-1")));
    const auto deviceWide = sl().get<SyncedDevicesCubit>(std::optional<QString>());
    ASSERT_NE(forProject, nullptr);
    ASSERT_NE(deviceWide, nullptr);
    EXPECT_NE(forProject, deviceWide);
    EXPECT_EQ(forProject->projectId(), QStringLiteral("project-1"));
    EXPECT_EQ(deviceWide->projectId(), std::nullopt);
    test::await(forProject->close());
    test::await(deviceWide->close());

    scheduler->advance(std::chrono::seconds(5));
    test::drainEventLoop();
    delete window.takeCentralWidget();
    sl().reset();
    AppLogger::uninstall();
    ConsoleLogger::instance().setSinks({});
    BlocConfigImpl::instance().resetForTests();
}

} // namespace
} // namespace tovrin
