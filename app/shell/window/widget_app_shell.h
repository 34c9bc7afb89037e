#pragma once

#include "shell/app_shell.h"
#include "shell/window/main_window_geometry.h"
#include "shell/window/window_close_gate.h"

#include <QPointer>

class QMainWindow;
class QWidget;

namespace tovrin {

class PreferenceStore;

// The start-up routine's window layer: fills the host's main window with the root view, a recovery
// screen or the start-up error, and registers the services that need widgets.
class WidgetAppShell final : public AppShell {
public:
    explicit WidgetAppShell(QMainWindow* window);

    // Gives the window its minimum size and the size, place and state it had when last used with
    // these preferences (so with this data folder). Call before the window shows; the registration of
    // the window layer's services then keeps them up to date.
    void restoreWindowGeometry(const PreferenceStore& preferences);

    void registerUiServices(ServiceLocator& registry) override;
    void launchApp() override;
    void launchRecoveryApp() override;
    void launchDowngradeRecoveryApp(int actualVersion, int requiredVersion) override;
    void showDatabaseInUse(const QString& databaseFile, std::function<void()> retry) override;
    void showStartupFailure(const QString& error) override;

private:
    void setBody(QWidget* body);

    QPointer<QMainWindow> m_window;
    QPointer<WindowCloseGate> m_closeGate;
    QPointer<MainWindowGeometry> m_geometry;
};

} // namespace tovrin
