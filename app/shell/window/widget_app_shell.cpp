#include "shell/window/widget_app_shell.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/services/qt_desktop_services.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/widgets/images/file_image_cache.h"
#include "core/presentation/widgets/project_sync_status_card_factory.h"
#include "features/changelog_sync/presentation/widgets/project_sync_status_section.h"
#include "features/settings/domain/navigation/settings_navigator.h"
#include "shell/routing/app_pages.h"
#include "shell/routing/router_settings_navigator.h"
#include "shell/testing/scripted_desktop_services.h"
#include "shell/testing/test_control_channel.h"
#include "shell/window/database_in_use_view.h"
#include "shell/window/recovery_screens.h"
#include "shell/window/startup_failure_view.h"
#include "shell/window/velk_app.h"
#include "shell/window/window_close_gate.h"

#include <QMainWindow>

namespace tovrin {

WidgetAppShell::WidgetAppShell(QMainWindow* window) : m_window(window) {}

void WidgetAppShell::restoreWindowGeometry(const PreferenceStore& preferences) {
    if (!m_window.isNull()) {
        MainWindowGeometry::restore(*m_window, preferences);
    }
}

void WidgetAppShell::registerUiServices(ServiceLocator& registry) {
    ServiceLocator* locator = &registry;
    const QPointer<QMainWindow> window = m_window;
    // The system's dialogs and file handling, unless the platform brought its own; under the test control
    // channel a test scripts its picks and captures its shares over them.
    if (!registry.isRegistered<DesktopServices>()) {
        registry.registerLazySingleton<DesktopServices>([window]() -> std::shared_ptr<DesktopServices> {
            auto real = std::make_shared<QtDesktopServices>(window);
            if (TestControlChannel::isRequested()) {
                return std::make_shared<ScriptedDesktopServices>(std::move(real));
            }
            return real;
        });
    }
    registry.registerLazySingleton<AppRouter>(
        [locator] { return std::make_shared<AppRouter>(AppPages::routerDependencies(*locator)); });
    // One cache of decoded photos for every view that shows stored photos.
    registry.registerLazySingleton<FileImageCache>([] { return std::make_shared<FileImageCache>(); });
    // The sync status card of the project screens, each with its own status holder from the registry.
    registry.registerLazySingleton<ProjectSyncStatusCardFactory>(
        [locator] { return std::make_shared<ProjectSyncStatusCardFactoryImpl>(*locator); });
    registry.registerLazySingleton<SettingsNavigator>(
        [locator] { return std::make_shared<RouterSettingsNavigator>(locator->get<AppRouter>().get()); });
    // Dialogs open over the main window, whichever screen asks.
    DialogOpener::setRootWindowProvider([window]() -> QWidget* { return window.data(); });
    // From here on the window's size, place and state go into the preferences as they change.
    if (!m_window.isNull() && m_geometry.isNull() && registry.isRegistered<PreferenceStore>()) {
        m_geometry = new MainWindowGeometry(m_window, registry.get<PreferenceStore>(),
                                            registry.isRegistered<Scheduler>() ? registry.get<Scheduler>() : nullptr);
    }
}

void WidgetAppShell::setBody(QWidget* body) {
    if (m_window.isNull()) {
        delete body;
        return;
    }
    QWidget* previous = m_window->takeCentralWidget();
    m_window->setCentralWidget(body);
    if (previous != nullptr) {
        // The router's navigator stays with the router; anything else goes with the window's old body.
        previous->hide();
        previous->deleteLater();
    }
}

namespace {

// The open screens of the router's page stack answer; without a router nothing holds the window.
QCoro::Task<bool> openScreensMayClose() {
    if (!sl().isRegistered<AppRouter>()) {
        co_return true;
    }
    const std::shared_ptr<AppRouter> router = sl().get<AppRouter>();
    AppNavigator* navigator = router->navigator();
    if (navigator == nullptr) {
        co_return true;
    }
    auto asking = navigator->mayCloseWindow();
    co_return co_await std::move(asking);
}

} // namespace

void WidgetAppShell::launchApp() {
    setBody(new VelkApp());
    // A close from the window first asks the open screens, which may hold unsaved work.
    if (!m_window.isNull() && m_closeGate.isNull()) {
        m_closeGate = new WindowCloseGate(m_window, [] { return openScreensMayClose(); });
    }
}

void WidgetAppShell::launchRecoveryApp() {
    setBody(RecoveryScreens::buildRecoveryAppWithDebugTools());
}

void WidgetAppShell::launchDowngradeRecoveryApp(int actualVersion, int requiredVersion) {
    setBody(RecoveryScreens::buildDowngradeRecoveryAppWithDebugTools(actualVersion, requiredVersion));
}

void WidgetAppShell::showDatabaseInUse(const QString& databaseFile, std::function<void()> retry) {
    setBody(new DatabaseInUseView(databaseFile, std::move(retry)));
}

void WidgetAppShell::showStartupFailure(const QString& error) {
    setBody(new StartupFailureView(error));
}

} // namespace tovrin
