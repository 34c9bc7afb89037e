// Start-up to "App started" (logging, the registration chain, the database warm-up, the services before
// the first frame) on a database holding 100,000 change records, against the same start-up on an empty
// database, both measured in the same run.

#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/infrastructure/network/internet_connection_checker.h"
#include "core/infrastructure/platform/device_info_service.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/presentation/state/observers/bloc_config_impl.h"
#include "core/shared/changelog/platform_device_id_source.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/shared/logger/outputs/console_log_output.h"
#include "core/util/scheduler.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"
#include "shell/app_shell.h"
#include "shell/application.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

namespace tovrin {
namespace {

class CountingShell final : public AppShell {
public:
    int launched = 0;
    void registerUiServices(ServiceLocator&) override {}
    void launchApp() override { ++launched; }
    void launchRecoveryApp() override { throw std::runtime_error("recovery started"); }
    void launchDowngradeRecoveryApp(int, int) override { throw std::runtime_error("recovery started"); }
    void showDatabaseInUse(const QString& file, std::function<void()>) override {
        throw std::runtime_error("database in use: " + file.toStdString());
    }
    void showStartupFailure(const QString& error) override { throw std::runtime_error(error.toStdString()); }
};

class Silent final : public AppLifecycleEvents {
public:
    Subscription addListener(Listener) override { return {}; }
};
class NoShare final : public ShareSheet {
public:
    QCoro::Task<ShareResult> shareFiles(QStringList, QString) override { co_return ShareResult::dismissed; }
};
class FixedId final : public PlatformDeviceIdSource {
public:
    QString deviceId() override { return QStringLiteral("bench-machine"); }
};
class Offline final : public InternetConnectionChecker {
public:
    bool hasInternetConnection() override { return false; }
};

// Fills `folder` with a database holding `records` change records.
void fillDataFolder(const QString& folder, int records) {
    const QString file = folder + QStringLiteral("/velk_db.sqlite");
    {
        db::Database database(db::Database::Options{file, {}, {}, {}});
        database.connection().select(QStringLiteral("SELECT 1"));
    }
    db::SqliteConnection connection(file);
    QStringList columns;
    QStringList types;
    for (const db::SqlRow& row : connection.select(QStringLiteral("PRAGMA table_info(changelogs)"))) {
        columns << row.value(QStringLiteral("name")).toText();
        types << row.value(QStringLiteral("type")).toText().toUpper();
    }
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i) {
        marks << QStringLiteral("?");
    }
    const QString sql = QStringLiteral("INSERT INTO changelogs (%1) VALUES (%2)")
                            .arg(columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    connection.transaction([&] {
        for (int n = 0; n < records; ++n) {
            db::SqlParams params;
            for (int i = 0; i < columns.size(); ++i) {
                const QString& name = columns.at(i);
                if (types.at(i).contains(QLatin1String("INT"))) {
                    params.push_back(db::SqlValue(qint64(1765000000 + n)));
                } else if (name == QLatin1String("action_type")) {
                    params.push_back(db::SqlValue(QStringLiteral("update")));
                } else if (name == QLatin1String("project_id")) {
                    params.push_back(db::SqlValue(QStringLiteral("p%1").arg(n % 20, 25, 10, QLatin1Char('0'))));
                } else if (name == QLatin1String("origin_device_id")) {
                    params.push_back(db::SqlValue(QStringLiteral("d%1").arg(n % 3, 25, 10, QLatin1Char('0'))));
                } else {
                    params.push_back(db::SqlValue(QStringLiteral("%1-%2").arg(name).arg(n)));
                }
            }
            connection.execute(sql, params);
        }
    });
}

// A data folder whose database holds `records` change records, made once per size.
QString dataFolder(int records) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& folder = folders[records];
    if (folder) {
        return folder->path();
    }
    folder = std::make_unique<QTemporaryDir>();
    fillDataFolder(folder->path(), records);
    return folder->path();
}

Application::Platform platform(const QString& folder) {
    auto clock = std::make_shared<SystemWallClock>();
    auto scheduler = std::make_shared<QtScheduler>();
    Application::Platform p;
    p.logging.applicationSupportDir = [folder]() -> std::optional<QString> { return folder; };
    p.logging.deviceInfo = std::make_shared<QtDeviceInfoService>();
    p.logging.packageInfo = std::make_shared<BuildPackageInfoProvider>();
    p.logging.scheduler = scheduler;
    p.logging.clock = clock;
    p.logging.shareSheet = std::make_shared<NoShare>();
    p.logging.standardError = [](const QString&) {};
    p.di.clock = clock;
    p.di.scheduler = scheduler;
    p.di.random = std::make_shared<SystemSecureRandom>();
    p.di.lifecycleEvents = std::make_shared<Silent>();
    p.di.platformDeviceId = std::make_shared<FixedId>();
    p.di.deviceInfo = p.logging.deviceInfo;
    p.di.packageInfo = p.logging.packageInfo;
    p.di.shareSheet = p.logging.shareSheet;
    p.di.preferences = []() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        std::shared_ptr<PreferenceStore> store = std::make_shared<InMemoryPreferenceStore>();
        co_return store;
    };
    p.di.internetChecker = [] { return std::make_shared<Offline>(); };
    p.di.hostName = [] { return QStringLiteral("bench"); };
    return p;
}

void runStartup(const QString& folder) {
    sl().reset();
    AppLogger::uninstall();
    BlocConfigImpl::instance().resetForTests();
    auto shell = std::make_shared<CountingShell>();
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto task = [](std::shared_ptr<CountingShell> s, Application::Platform p, bool& finished,
                   std::exception_ptr& failed, QEventLoop& l) -> QCoro::Task<void> {
        try {
            co_await Application::initialize(s, std::move(p));
        } catch (...) {
            failed = std::current_exception();
        }
        finished = true;
        l.quit();
    }(shell, platform(folder), done, error, loop);
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if (shell->launched != 1) {
        throw std::runtime_error("the application did not start");
    }
}

void BM_StartupToAppStarted(benchmark::State& state) {
    const QString folder = dataFolder(static_cast<int>(state.range(0)));
    AppPaths::setDataDirOverride(folder);
    ConsoleLogger::instance().setSinks({});
    for (auto _ : state) {
        runStartup(folder);
    }
    db::SqliteConnection check(folder + QStringLiteral("/velk_db.sqlite"));
    state.counters["changeRecords"] =
        static_cast<double>(check.select(QStringLiteral("SELECT COUNT(*) AS n FROM changelogs"))
                                .front()
                                .value(QStringLiteral("n"))
                                .toInteger());
    AppPaths::setDataDirOverride(std::nullopt);
}
BENCHMARK(BM_StartupToAppStarted)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication application(argc, argv);
    // `--make-data-folder DIR RECORDS` only makes such a folder, for startup_process.sh to start the real
    // program on.
    if (argc == 4 && QLatin1String(argv[1]) == QLatin1String("--make-data-folder")) {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        if (!QDir().mkpath(folder) || QFileInfo::exists(folder + QStringLiteral("/velk_db.sqlite"))) {
            std::fprintf(stderr, "%s: not an empty data folder\n", argv[2]);
            return 1;
        }
        tovrin::fillDataFolder(folder, QString::fromLatin1(argv[3]).toInt());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
