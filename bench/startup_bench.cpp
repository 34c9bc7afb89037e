// Start-up to "App started" (logging, the registration chain, the database warm-up, the services before
// the first frame) on a database holding 100,000 change records of projects that exist (with their owner),
// and on one holding 100,000 change records of projects that are gone, against the same start-up on an
// empty database, all measured in the same run, each start on a fresh copy of its folder. Beside it, the
// purge of those 100,000 orphaned records: at once in one transaction (how start-up ran it before), and
// in the slices start-up now runs one per turn of the event loop, with the longest slice. BM_StartupMediansAgainstEmpty
// gives the medians of five starts of each folder, taken in turn, and their ratios to the empty one.
// BM_StartupWithPreviousRunChecks gives what the host's checks before the window add to a start: the crash
// watch, and the look at the previous run's end in a journal file of 100,000 entries.

#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/app/instance_activation.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/database_worker.h"
#include "core/infrastructure/database/extensions/project/project_deletion.h"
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
#include "platform/linux/crash_watch.h"
#include "platform/linux/sd_journal_reader.h"
#include "previous_run_scan.h"
#include "shell/app_shell.h"
#include "shell/application.h"
#include "shell/lifecycle/discovery_start_listener.h"
#include "support/journal_file_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// What the change records of a data set belong to.
enum class DataSet {
    // Projects that exist, with their owner user: what a user's long-used database holds.
    valid,
    // Projects that are gone (rows an older version left behind): the purge at start removes them.
    orphaned,
};

constexpr int kProjects = 20;
const QString kOwnerId = QStringLiteral("u0000000000000000000000001");

QString benchProjectId(int n) {
    return QStringLiteral("p%1").arg(n % kProjects, 25, 10, QLatin1Char('0'));
}

// Fills `folder` with a database holding `records` change records of `kProjects` projects, each with a
// field diff and an applied mark; for a valid data set the projects and their owner exist.
void fillDataFolder(const QString& folder, int records, DataSet dataSet) {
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
    const qint64 t0 = 1765000000;
    connection.transaction([&] {
        if (dataSet == DataSet::valid && records > 0) {
            connection.execute(QStringLiteral("INSERT INTO users (id, name, nickname, email, created_at, updated_at) "
                                              "VALUES (?, 'Owner', 'owner', 'owner@bench.local', ?, ?)"),
                               {kOwnerId, t0, t0});
            for (int p = 0; p < kProjects; ++p) {
                connection.execute(QStringLiteral("INSERT INTO projects (id, name, user_id, created_at, updated_at) "
                                                  "VALUES (?, ?, ?, ?, ?)"),
                                   {benchProjectId(p), QStringLiteral("Plant %1").arg(p), kOwnerId, t0, t0});
            }
        }
        for (int n = 0; n < records; ++n) {
            db::SqlParams params;
            const QString id = QStringLiteral("c%1").arg(n, 25, 10, QLatin1Char('0'));
            for (int i = 0; i < columns.size(); ++i) {
                const QString& name = columns.at(i);
                if (name == QLatin1String("id")) {
                    params.push_back(db::SqlValue(id));
                } else if (types.at(i).contains(QLatin1String("INT"))) {
                    params.push_back(db::SqlValue(qint64(t0 + n)));
                } else if (name == QLatin1String("action_type")) {
                    params.push_back(db::SqlValue(QStringLiteral("update")));
                } else if (name == QLatin1String("project_id")) {
                    params.push_back(db::SqlValue(benchProjectId(n)));
                } else if (name == QLatin1String("user_id")) {
                    params.push_back(db::SqlValue(kOwnerId));
                } else if (name == QLatin1String("origin_device_id")) {
                    params.push_back(db::SqlValue(QStringLiteral("d%1").arg(n % 3, 25, 10, QLatin1Char('0'))));
                } else {
                    params.push_back(db::SqlValue(QStringLiteral("%1-%2").arg(name).arg(n)));
                }
            }
            connection.execute(sql, params);
            connection.execute(QStringLiteral("INSERT INTO changelog_field_diffs (id, changelog_id, field_name, "
                                              "before_value, after_value) VALUES (?, ?, 'name', 'a', 'b')"),
                               {QStringLiteral("f%1").arg(n, 25, 10, QLatin1Char('0')), id});
            connection.execute(
                QStringLiteral("INSERT INTO applied_changelogs (changelog_id, applied_at) VALUES (?, ?)"),
                {id, qint64(t0 + n)});
        }
    });
}

// A data folder of `records` change records of the data set, made once per kind and size; the starts run
// on fresh copies of it.
QString dataFolder(int records, DataSet dataSet) {
    static std::map<std::pair<int, DataSet>, std::unique_ptr<QTemporaryDir>> folders;
    auto& folder = folders[{records, dataSet}];
    if (folder) {
        return folder->path();
    }
    folder = std::make_unique<QTemporaryDir>();
    fillDataFolder(folder->path(), records, dataSet);
    return folder->path();
}

// A fresh copy of the folder's database file in `target`, replacing what is there.
void copyDataFolder(const QString& source, const QString& target) {
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    if (!QFile::copy(source + QStringLiteral("/velk_db.sqlite"), target + QStringLiteral("/velk_db.sqlite"))) {
        throw std::runtime_error("cannot copy the data folder");
    }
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

// Each start is followed by the application's own shutdown (untimed), as at quit: the purge still under
// way stops, so neither its slices nor the services of one start run into the next start's event loop,
// and nothing outlives the run.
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
    const auto dataSet = static_cast<DataSet>(state.range(1));
    const QString source = dataFolder(static_cast<int>(state.range(0)), dataSet);
    QTemporaryDir run;
    const QString folder = run.path() + QStringLiteral("/data");
    AppPaths::setDataDirOverride(folder);
    ConsoleLogger::instance().setSinks({});
    for (auto _ : state) {
        state.PauseTiming();
        copyDataFolder(source, folder);
        state.ResumeTiming();
        runStartup(folder);
        state.PauseTiming();
        Application::shutdown();
        state.ResumeTiming();
    }
    db::SqliteConnection check(folder + QStringLiteral("/velk_db.sqlite"));
    state.counters["changeRecords"] =
        static_cast<double>(check.select(QStringLiteral("SELECT COUNT(*) AS n FROM changelogs"))
                                .front()
                                .value(QStringLiteral("n"))
                                .toInteger());
    state.SetLabel(state.range(0) == 0 ? "empty" : dataSet == DataSet::valid ? "valid" : "orphaned");
    AppPaths::setDataDirOverride(std::nullopt);
}
BENCHMARK(BM_StartupToAppStarted)
    ->Args({0, static_cast<int>(DataSet::valid)})
    ->Args({100000, static_cast<int>(DataSet::valid)})
    ->Args({100000, static_cast<int>(DataSet::orphaned)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

double millisecondsOf(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The acceptance figure in one run: start-up to "App started" on fresh copies of the empty, the valid and
// the orphaned folder, taken in turn (so load changes spread over all three), five starts each; the
// medians and their ratios to the empty folder's, and the change records left right after the start
// (the orphaned ones go afterwards, in slices, while the window already answers).
void BM_StartupMediansAgainstEmpty(benchmark::State& state) {
    const std::vector<std::pair<const char*, QString>> sources = {{"empty", dataFolder(0, DataSet::valid)},
                                                                  {"valid", dataFolder(100000, DataSet::valid)},
                                                                  {"orphaned", dataFolder(100000, DataSet::orphaned)}};
    QTemporaryDir run;
    const QString folder = run.path() + QStringLiteral("/data");
    AppPaths::setDataDirOverride(folder);
    ConsoleLogger::instance().setSinks({});
    std::map<std::string, std::vector<double>> times;
    for (auto _ : state) {
        for (const auto& [name, source] : sources) {
            copyDataFolder(source, folder);
            const auto begun = std::chrono::steady_clock::now();
            runStartup(folder);
            times[name].push_back(millisecondsOf(std::chrono::steady_clock::now() - begun));
            Application::shutdown();
        }
    }
    AppPaths::setDataDirOverride(std::nullopt);
    const double empty = medianOf(times["empty"]);
    state.counters["empty_median_ms"] = empty;
    state.counters["valid_median_ms"] = medianOf(times["valid"]);
    state.counters["orphaned_median_ms"] = medianOf(times["orphaned"]);
    state.counters["valid_ratio"] = medianOf(times["valid"]) / empty;
    state.counters["orphaned_ratio"] = medianOf(times["orphaned"]) / empty;
}
BENCHMARK(BM_StartupMediansAgainstEmpty)->Unit(benchmark::kMillisecond)->Iterations(5);

// The purge of 100,000 orphaned records on a fresh copy each time: range(0) = 0 runs it at once in one
// transaction (start-up held the event loop this long before), otherwise in slices of that many records
// (start-up's own size among them). The counters give the longest time the event loop is held and, for
// slices, their median and p99.
void BM_OrphanPurge(benchmark::State& state) {
    const int slice = static_cast<int>(state.range(0));
    const bool sliced = slice > 0;
    const QString source = dataFolder(100000, DataSet::orphaned);
    QTemporaryDir run;
    const QString folder = run.path() + QStringLiteral("/data");
    std::vector<double> holds;
    qint64 purged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        copyDataFolder(source, folder);
        auto database = std::make_unique<db::Database>(
            db::Database::Options{folder + QStringLiteral("/velk_db.sqlite"), {}, {}, {}});
        database->connection().select(QStringLiteral("SELECT 1"));
        state.ResumeTiming();
        db::ProjectDeletion deletion(*database);
        if (sliced) {
            db::OrphanPurgeProgress progress;
            while (!progress.done) {
                const auto begun = std::chrono::steady_clock::now();
                deletion.purgeOrphanChangelogSlice(progress, slice);
                holds.push_back(millisecondsOf(std::chrono::steady_clock::now() - begun));
            }
            purged = progress.purged;
        } else {
            const auto begun = std::chrono::steady_clock::now();
            purged = deletion.purgeOrphanChangelogs();
            holds.push_back(millisecondsOf(std::chrono::steady_clock::now() - begun));
        }
        state.PauseTiming();
        database.reset();
        state.ResumeTiming();
    }
    std::sort(holds.begin(), holds.end());
    state.counters["purged"] = static_cast<double>(purged);
    state.counters["longestHoldMs"] = holds.back();
    state.counters["holdP50Ms"] = holds[holds.size() / 2];
    state.counters["holdP99Ms"] = holds[std::min(holds.size() - 1, holds.size() * 99 / 100)];
    state.counters["holds"] = static_cast<double>(holds.size()) / static_cast<double>(state.iterations());
    state.SetLabel(!sliced                                              ? "at once"
                   : slice == DiscoveryStartListener::kOrphanPurgeSlice ? "in start-up's slices"
                                                                        : "in slices");
}
BENCHMARK(BM_OrphanPurge)
    ->Arg(0)
    ->Arg(50)
    ->Arg(200)
    ->Arg(DiscoveryStartListener::kOrphanPurgeSlice)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The purge of 100,000 orphaned records as start-up runs it on a file: start-up's slices on the database
// worker, one after the other, while a 1 ms heartbeat on the event loop measures every gap between its
// turns (what the window would wait for input). Fresh copy each time.
void BM_OrphanPurgeOnWorker(benchmark::State& state) {
    const QString source = dataFolder(100000, DataSet::orphaned);
    QTemporaryDir run;
    const QString folder = run.path() + QStringLiteral("/data");
    std::vector<double> holds;
    qint64 purged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        copyDataFolder(source, folder);
        auto database = std::make_unique<db::Database>(
            db::Database::Options{folder + QStringLiteral("/velk_db.sqlite"), {}, {}, {}});
        database->connection().select(QStringLiteral("SELECT 1"));
        state.ResumeTiming();
        auto progress = std::make_shared<db::OrphanPurgeProgress>(); // the worker's only
        auto done = std::make_shared<std::atomic<qint64>>(-1);
        database->worker().repeat([progress, done](db::DatabaseWorker::Session& session) {
            db::ProjectDeletion(session.database())
                .purgeOrphanChangelogSlice(*progress, DiscoveryStartListener::kOrphanPurgeSlice);
            if (progress->done) {
                done->store(progress->purged);
            }
            return !progress->done;
        });
        auto lastTurn = std::chrono::steady_clock::now();
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&lastTurn, &holds] {
            const auto now = std::chrono::steady_clock::now();
            holds.push_back(millisecondsOf(now - lastTurn));
            lastTurn = now;
        });
        heartbeat.start();
        while (done->load() < 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        heartbeat.stop();
        purged = done->load();
        state.PauseTiming();
        database.reset();
        state.ResumeTiming();
    }
    std::sort(holds.begin(), holds.end());
    state.counters["purged"] = static_cast<double>(purged);
    state.counters["longestHoldMs"] = holds.empty() ? 0 : holds.back();
    state.counters["holdP50Ms"] = holds.empty() ? 0 : holds[holds.size() / 2];
    state.counters["holdP99Ms"] = holds.empty() ? 0 : holds[std::min(holds.size() - 1, holds.size() * 99 / 100)];
}
BENCHMARK(BM_OrphanPurgeOnWorker)->Unit(benchmark::kMillisecond)->Iterations(3);

// The look at how the previous run ended, as the host runs it before the window: the crash watch
// installed, then a marker left by a process that is gone, looked for in a journal file of 100,000
// entries (noise from every transport around the run's last heartbeat, kernel lines among it), and the
// call for a running instance. Five starts to "App started" with those checks and five without, taken in
// turn on fresh copies of the empty folder; the medians, and what the checks add.
constexpr std::int64_t kStartupJournalLastSeenUs = 1'772'874'301'000'000;
constexpr const char* kStartupJournalBootId = "0123456789abcdef0123456789abcdef";

QString startupJournalFolder() {
    static std::unique_ptr<QTemporaryDir> folder;
    if (folder) {
        return folder->path();
    }
    folder = std::make_unique<QTemporaryDir>();
    QList<test::JournalFileEntry> entries;
    entries.reserve(100000);
    for (int n = 0; n < 100000; ++n) {
        const std::int64_t timeUs = kStartupJournalLastSeenUs - 100'000'000 + static_cast<std::int64_t>(n) * 1100;
        const QByteArray transport = n % 4 == 0 ? "kernel" : n % 4 == 1 ? "syslog" : "journal";
        entries.append(test::JournalFileEntry{
            timeUs, {{"MESSAGE", "bench noise " + QByteArray::number(n)}, {"_TRANSPORT", transport}, {"_PID", "77"}}});
    }
    const QString error =
        test::writeJournalFile(folder->path() + QStringLiteral("/system.journal"), entries, kStartupJournalBootId);
    if (!error.isEmpty()) {
        throw std::runtime_error(error.toStdString());
    }
    return folder->path();
}

void previousRunChecks(const QString& folder, const QString& journalFolder) {
    QDir().mkpath(folder);
    QFile marker(folder + QStringLiteral("/.session_active"));
    if (!marker.open(QIODevice::WriteOnly) ||
        marker.write(QByteArray("{\"sessionId\":\"s\",\"startedAt\":\"2026-03-07T09:00:01.000Z\","
                                "\"lastSeenAt\":\"2026-03-07T09:05:01.000Z\",\"pid\":5000000,\"bootId\":\"") +
                     kStartupJournalBootId + "\"}") < 0) {
        throw std::runtime_error("cannot write the marker");
    }
    marker.close();
    host::CrashWatch::install(QFile::encodeName(folder).constData());
    host::SdJournalReader journal(journalFolder);
    const host::PreviousRunScan::Result result =
        host::PreviousRunScan::run(folder, QString::fromLatin1(kStartupJournalBootId), journal);
    if (!result.scanned || !result.readable) {
        throw std::runtime_error("the journal file was not read");
    }
    const QString socket = InstanceActivation::socketPathFor(folder, InstanceActivation::userRuntimeFolder());
    benchmark::DoNotOptimize(InstanceActivation::requestActivation(socket));
}

void BM_StartupWithPreviousRunChecks(benchmark::State& state) {
    const QString source = dataFolder(0, DataSet::valid);
    const QString journalFolder = startupJournalFolder();
    QTemporaryDir run;
    const QString folder = run.path() + QStringLiteral("/data");
    AppPaths::setDataDirOverride(folder);
    ConsoleLogger::instance().setSinks({});
    std::vector<double> without;
    std::vector<double> with;
    for (auto _ : state) {
        copyDataFolder(source, folder);
        auto begun = std::chrono::steady_clock::now();
        runStartup(folder);
        without.push_back(millisecondsOf(std::chrono::steady_clock::now() - begun));
        Application::shutdown();

        copyDataFolder(source, folder);
        begun = std::chrono::steady_clock::now();
        previousRunChecks(folder, journalFolder);
        runStartup(folder);
        with.push_back(millisecondsOf(std::chrono::steady_clock::now() - begun));
        Application::shutdown();
    }
    AppPaths::setDataDirOverride(std::nullopt);
    state.counters["without_median_ms"] = medianOf(without);
    state.counters["with_checks_median_ms"] = medianOf(with);
    state.counters["added_ms"] = medianOf(with) - medianOf(without);
}
BENCHMARK(BM_StartupWithPreviousRunChecks)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication application(argc, argv);
    // `--make-data-folder DIR RECORDS [valid|orphaned]` only makes such a folder, for startup_process.sh to
    // start the real program on.
    if ((argc == 4 || argc == 5) && QLatin1String(argv[1]) == QLatin1String("--make-data-folder")) {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        if (!QDir().mkpath(folder) || QFileInfo::exists(folder + QStringLiteral("/velk_db.sqlite"))) {
            std::fprintf(stderr, "%s: not an empty data folder\n", argv[2]);
            return 1;
        }
        const bool orphaned = argc == 5 && QLatin1String(argv[4]) == QLatin1String("orphaned");
        tovrin::fillDataFolder(folder, QString::fromLatin1(argv[3]).toInt(),
                               orphaned ? tovrin::DataSet::orphaned : tovrin::DataSet::valid);
        return 0;
    }
    // `--count-change-records DIR` prints how many change records the folder's database holds.
    if (argc == 3 && QLatin1String(argv[1]) == QLatin1String("--count-change-records")) {
        tovrin::db::SqliteConnection check(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/velk_db.sqlite"));
        std::printf("%lld\n", check.select(QStringLiteral("SELECT COUNT(*) AS n FROM changelogs"))
                                  .front()
                                  .value(QStringLiteral("n"))
                                  .toInteger());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
