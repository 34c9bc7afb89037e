#include "entry.h"

#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/app/application.h"
#include "core/infrastructure/app/asset_paths.h"
#include "core/infrastructure/channels/channel_messenger.h"
#include "core/presentation/app/widget_app_shell.h"
#include "core/presentation/services/desktop_share_sheet.h"
#include "core/util/translations.h"

#include <QMainWindow>
#include <QProcessEnvironment>
#include <QStringList>

#include <cstdio>

extern "C" int tovrin_app_main(int argc, const char* const* argv, TovrinHostBridge* bridge) {
    if (bridge == nullptr || bridge->version != TOVRIN_HOST_BRIDGE_VERSION || bridge->mainWindow == nullptr ||
        bridge->channels == nullptr) {
        std::fputs("Tovrin: the host bridge is missing or of another version\n", stderr);
        return 1;
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromUtf8(argv[i]);
    }
    const auto choice = tovrin::AppPaths::chooseDataDir(arguments, QProcessEnvironment::systemEnvironment());
    if (!choice.error.isEmpty()) {
        std::fprintf(stderr, "Tovrin: %s\n", choice.error.toLocal8Bit().constData());
        return 2;
    }
    tovrin::AppPaths::setDataDirOverride(choice.dataDir);
    tovrin::AppPaths::applicationSupportDir(); // creates the folder

    // The English catalogue shipped beside the program; without it the screens show their keys.
    QString catalogueError;
    if (!tovrin::Translations::loadFile(tovrin::AssetPaths::resolve(QStringLiteral("assets/translations/en.json")),
                                        &catalogueError)) {
        std::fprintf(stderr, "Tovrin: %s\n", catalogueError.toLocal8Bit().constData());
    }

    auto* window = static_cast<QMainWindow*>(bridge->mainWindow);
    auto shell = std::make_shared<tovrin::WidgetAppShell>(window);

    tovrin::Application::Platform platform;
    platform.di = tovrin::DIPlatform::system();
    platform.di.shareSheet = std::make_shared<tovrin::DesktopShareSheet>(window);
    // The host owns its channels for the life of the process.
    platform.di.messenger = std::shared_ptr<tovrin::ChannelMessenger>(
        static_cast<tovrin::ChannelMessenger*>(bridge->channels), [](tovrin::ChannelMessenger*) {});
    platform.di.registerUiServices = [shell](tovrin::ServiceLocator& registry) { shell->registerUiServices(registry); };
    platform.logging.applicationSupportDir = []() -> std::optional<QString> {
        return tovrin::AppPaths::applicationSupportDir();
    };
    platform.logging.deviceInfo = platform.di.deviceInfo;
    platform.logging.packageInfo = platform.di.packageInfo;
    platform.logging.scheduler = platform.di.scheduler;
    platform.logging.clock = platform.di.clock;
    platform.logging.shareSheet = platform.di.shareSheet;
    platform.logging.messenger = platform.di.messenger;
    // Runs on the event loop the host starts next; the window gets its body when start-up decides.
    tovrin::Application::run(shell, std::move(platform));
    return 0;
}
