#include "entry.h"
#include "host_channels.h"
#include "host_options.h"
#include "host_window.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velkora"));
    QApplication::setApplicationName(QStringLiteral("Tovrin"));

    const auto window = tovrin::host::createMainWindow();

    const std::vector<std::string> arguments = tovrin::host::applicationArguments(QApplication::arguments());
    std::vector<const char*> argumentPointers;
    for (const auto& argument : arguments) {
        argumentPointers.push_back(argument.c_str());
    }
    const auto channels = tovrin::host::HostChannels::create();
    TovrinHostBridge bridge{TOVRIN_HOST_BRIDGE_VERSION, window.get(), channels.get()};
    const int started = tovrin_app_main(static_cast<int>(argumentPointers.size()), argumentPointers.data(), &bridge);
    if (started != 0) {
        return started;
    }

    window->show();
    return QApplication::exec();
}
