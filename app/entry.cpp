#include "entry.h"

#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/app/asset_paths.h"
#include "core/presentation/empty_root_view.h"
#include "core/util/translations.h"

#include <QMainWindow>
#include <QProcessEnvironment>
#include <QStringList>

#include <cstdio>

extern "C" int tovrin_app_main(int argc, const char* const* argv, TovrinHostBridge* bridge) {
    if (bridge == nullptr || bridge->version != TOVRIN_HOST_BRIDGE_VERSION || bridge->mainWindow == nullptr) {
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
    window->setCentralWidget(new tovrin::EmptyRootView(window));
    return 0;
}
