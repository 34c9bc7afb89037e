#include "entry.h"
#include "host_channels.h"
#include "host_options.h"
#include "host_window.h"
#if defined(__unix__)
#include "platform/linux/quit_signal_watcher.h"
#endif

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velkora"));
    QApplication::setApplicationName(QStringLiteral("Tovrin"));

#if defined(__unix__)
    // From here on SIGTERM and SIGINT end the loop like a quit from the window.
    tovrin::host::QuitSignalWatcher quitSignals;
    QObject::connect(&quitSignals, &tovrin::host::QuitSignalWatcher::quitRequested, &application,
                     [] { QApplication::exit(0); });
#endif

    const auto window = tovrin::host::createMainWindow();

    // QApplication has taken its own options out of argv.
    const std::vector<std::string> arguments = tovrin::host::applicationArguments(argc, argv);
    std::vector<const char*> argumentPointers;
    for (const auto& argument : arguments) {
        argumentPointers.push_back(argument.c_str());
    }
    const auto channels = tovrin::host::HostChannels::create();
    TovrinHostBridge bridge{TOVRIN_HOST_BRIDGE_VERSION, window.get(), channels.get()};
    const int started = tovrin_app_main(static_cast<int>(argumentPointers.size()), argumentPointers.data(), &bridge);
    if (started == TOVRIN_APP_DONE) {
        return 0;
    }
    if (started != 0) {
        return started;
    }

    window->show();
    const int exitCode = QApplication::exec();
    // Services hold Qt objects: they go while the application object still exists.
    tovrin_app_shutdown();
    return exitCode;
}
