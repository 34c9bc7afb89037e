#pragma once

#include "shell/app_shell.h"
#include "shell/window/window_close_gate.h"

#include <QPointer>

class QMainWindow;
class QWidget;

namespace tovrin {

// The start-up routine's window layer: fills the host's main window with the root view, a recovery
// screen or the start-up error, and registers the services that need widgets.
class WidgetAppShell final : public AppShell {
public:
    explicit WidgetAppShell(QMainWindow* window);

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
};

} // namespace tovrin
