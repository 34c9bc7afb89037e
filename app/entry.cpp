#include "entry.h"

#include "core/infrastructure/app/app_command_line.h"
#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/app/asset_paths.h"
#include "core/infrastructure/app/data_folder_lock.h"
#include "core/infrastructure/app/instance_activation.h"
#include "core/infrastructure/app/process_app_restarter.h"
#include "core/infrastructure/channels/channel_messenger.h"
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/presentation/services/desktop_share_sheet.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/translations.h"
#include "shell/application.h"
#include "shell/window/widget_app_shell.h"

#include <QMainWindow>
#include <QMessageBox>

#include <cstdio>

namespace {

// Held from start-up to shutdown.
std::unique_ptr<tovrin::DataFolderLock>& dataFolderLock() {
    static std::unique_ptr<tovrin::DataFolderLock> lock;
    return lock;
}

// Answers a second start on the same folder while the lock is held.
std::unique_ptr<tovrin::InstanceActivationServer>& activationServer() {
    static std::unique_ptr<tovrin::InstanceActivationServer> server;
    return server;
}

// A second start asked for the window: restored when minimised (a maximised one stays so), raised and
// given the focus.
void bringWindowForward(QMainWindow* window) {
    if (window->isMinimized()) {
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    window->show();
    window->raise();
    window->activateWindow();
    tovrin::AppLogger::tag(QStringLiteral("Instance"))->i(QStringLiteral("Brought forward by a second start"));
}

// The store opened before start-up, handed to the registration chain as its one instance.
QCoro::Task<std::shared_ptr<tovrin::PreferenceStore>>
openedPreferences(std::shared_ptr<tovrin::PreferenceStore> store) {
    co_return store;
}

// Tells the user (and the terminal) that another instance has the folder.
void reportFolderInUse(QMainWindow* window, const QString& folder, qint64 holderPid) {
    const QString text =
        tovrin::tr(QStringLiteral("app.dataFolderInUse.message"),
                   {{QStringLiteral("folder"), folder},
                    {QStringLiteral("pid"), holderPid > 0 ? QString::number(holderPid) : QStringLiteral("?")}});
    std::fprintf(stderr, "Tovrin: %s\n", text.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Information, tovrin::tr(QStringLiteral("app.dataFolderInUse.title")), text,
                    QMessageBox::Ok, window);
    box.setObjectName(QStringLiteral("app.dataFolderInUse"));
    box.setAccessibleName(box.windowTitle());
    box.exec();
}

} // namespace

extern "C" int tovrin_app_main(int argc, const char* const* argv, TovrinHostBridge* bridge) {
    if (bridge == nullptr || bridge->version != TOVRIN_HOST_BRIDGE_VERSION || bridge->mainWindow == nullptr ||
        bridge->channels == nullptr) {
        std::fputs("Tovrin: the host bridge is missing or of another version\n", stderr);
        return 1;
    }
    QByteArrayList arguments;
    QStringList argumentTexts;
    for (int i = 0; i < argc; ++i) {
        arguments << QByteArray(argv[i]);
        argumentTexts << QString::fromLocal8Bit(argv[i]);
    }
    // Help, version and unknown options end here, before any folder is made or opened.
    const tovrin::AppCommandLine::Outcome command = tovrin::AppCommandLine::parse(argumentTexts);
    switch (command.action) {
    case tovrin::AppCommandLine::Action::run:
        break;
    case tovrin::AppCommandLine::Action::showHelp:
    case tovrin::AppCommandLine::Action::showVersion:
        std::fputs(command.text.toLocal8Bit().constData(), stdout);
        return TOVRIN_APP_DONE;
    case tovrin::AppCommandLine::Action::refuse:
        std::fputs(command.text.toLocal8Bit().constData(), stderr);
        return command.exitCode;
    }
    const auto choice = tovrin::AppPaths::chooseDataDir(arguments, tovrin::AppPaths::systemEnvironment());
    if (!choice.error.isEmpty()) {
        std::fprintf(stderr, "Tovrin: %s\n", choice.error.toLocal8Bit().constData());
        return 2;
    }
    tovrin::AppPaths::setDataDirOverride(choice.dataDir);
    const QString dataDir = tovrin::AppPaths::applicationSupportDir(); // creates the folder

    // The English catalogue shipped beside the program; without it the screens show their keys.
    QString catalogueError;
    if (!tovrin::Translations::loadFile(tovrin::AssetPaths::resolve(QStringLiteral("assets/translations/en.json")),
                                        &catalogueError)) {
        std::fprintf(stderr, "Tovrin: %s\n", catalogueError.toLocal8Bit().constData());
    }

    auto* window = static_cast<QMainWindow*>(bridge->mainWindow);
    auto& lock = dataFolderLock();
    lock = std::make_unique<tovrin::DataFolderLock>(dataDir);
    const QString activationSocket =
        tovrin::InstanceActivation::socketPathFor(dataDir, tovrin::InstanceActivation::userRuntimeFolder());
    const tovrin::DataFolderLock::Outcome lockOutcome = lock->tryAcquire();
    switch (lockOutcome) {
    case tovrin::DataFolderLock::Outcome::acquired:
        break;
    case tovrin::DataFolderLock::Outcome::inUse:
        if (tovrin::InstanceActivation::requestActivation(activationSocket)) {
            std::fprintf(stderr, "Tovrin: the instance running on %s was brought forward\n",
                         dataDir.toLocal8Bit().constData());
            lock.reset();
            return TOVRIN_APP_DONE;
        }
        reportFolderInUse(window, dataDir, lock->holderPid());
        lock.reset();
        return TOVRIN_APP_DONE;
    case tovrin::DataFolderLock::Outcome::failed:
        // A folder we may not write to: start anyway, the screens say what cannot be saved.
        std::fprintf(stderr, "Tovrin: the data folder cannot be locked (%s)\n",
                     lock->errorText().toLocal8Bit().constData());
        break;
    }

    auto shell = std::make_shared<tovrin::WidgetAppShell>(window);
    // Read now, so that the window shows at once where it was last time. One instance serves the whole
    // run: two stores over one file would each write back only what they know.
    const std::shared_ptr<tovrin::PreferenceStore> preferences =
        tovrin::FilePreferenceStore::open(tovrin::AppPaths::preferencesFilePath());
    shell->restoreWindowGeometry(*preferences);

    tovrin::Application::Platform platform;
    platform.di = tovrin::DIPlatform::system();
    platform.di.preferences = [preferences] { return openedPreferences(preferences); };
    platform.di.shareSheet = std::make_shared<tovrin::DesktopShareSheet>(window);
    // The host owns its channels for the life of the process.
    platform.di.messenger = std::shared_ptr<tovrin::ChannelMessenger>(
        static_cast<tovrin::ChannelMessenger*>(bridge->channels), [](tovrin::ChannelMessenger*) {});
    if (lockOutcome == tovrin::DataFolderLock::Outcome::acquired) {
        activationServer() = std::make_unique<tovrin::InstanceActivationServer>(
            platform.di.scheduler, [window] { bringWindowForward(window); });
        if (!activationServer()->listen(activationSocket)) {
            // A second start then says that the folder is in use, as it did before.
            std::fprintf(stderr, "Tovrin: a second start cannot reach this one (%s)\n",
                         activationServer()->errorText().toLocal8Bit().constData());
            activationServer().reset();
        }
    }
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
    if (bridge->crashNote != nullptr) {
        platform.logging.crashNote = [note = bridge->crashNote](const QByteArray& text) {
            note(text.constData(), static_cast<int>(text.size()));
        };
    }
    if (bridge->previousRunJournal != nullptr) {
        platform.logging.previousRunJournal = QString::fromUtf8(bridge->previousRunJournal);
    }
    // Runs on the event loop the host starts next; the window gets its body when start-up decides.
    tovrin::Application::run(shell, std::move(platform));
    return 0;
}

namespace {

void shutdownFor(tovrin::SessionEndReason reason) {
    activationServer().reset();
    tovrin::Application::shutdown(reason);
    dataFolderLock().reset();
    // A restart starts the new instance only now, so it finds the data folder free.
    QString restartError;
    if (!tovrin::ProcessAppRestarter::startPending(&restartError)) {
        std::fprintf(stderr, "Tovrin: %s\n", restartError.toLocal8Bit().constData());
    }
}

} // namespace

extern "C" void tovrin_app_shutdown(void) {
    shutdownFor(tovrin::SessionEndReason::userQuit);
}

extern "C" void tovrin_app_shutdown_display_lost(void) {
    shutdownFor(tovrin::SessionEndReason::displayLost);
}
