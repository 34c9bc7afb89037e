/*
 * Builds the main window with its name, title and geometry set but leaves it hidden; the caller
 * owns it and shows it when ready.
 */
#include "host_window.h"

#include <QMainWindow>

namespace tovrin::host {

std::unique_ptr<QMainWindow> createMainWindow() {
    auto window = std::make_unique<QMainWindow>();
    window->setObjectName(QStringLiteral("mainWindow"));
    window->setWindowTitle(QString::fromLatin1(kMainWindowTitle));
    window->resize(kMainWindowWidth, kMainWindowHeight);
    window->move(kMainWindowX, kMainWindowY);
    return window;
}

} // namespace tovrin::host
