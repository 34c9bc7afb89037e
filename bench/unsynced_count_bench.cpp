// The unsynced count of the open project while a large sync arrives: 100,000 change records of peer A
// delivered to device B in batches of 100, each replayed and stored on B's database worker as a sync
// session stores them, the event loop turning between batches. B's sync status holder watches the project
// with its card shown (offscreen), its peer A eligible and advertising the records it holds, so every
// commit makes the count's watched queries count again and the holder evaluate its peer. The same delivery
// without the holder and card, into a fresh copy of the same database, is the baseline of the same run.
// Counters:
// - "recounts" and "recounts_per_s": how often the count's watched queries ran on the event loop during
//   the sync (at most once per turn: about once per batch), and per second of the sync;
// - "recount_statements": the statements those runs read the change records with; "recount_ms": their time;
// "pipeline_ms": the event loop thread's CPU time during the sync beyond the
//   baseline's (the recounts, the evaluations and the card's renders); "pipeline_share": pipeline_ms over
//   the sync's time (target <= 0.10), "recount_share" the same for recount_ms;
// - "longest_stall_ms": the longest gap between two turns of the event loop, seen by a 1 ms timer and
//   around each delivery (target <= 50), "baseline_stall_ms" the same without the holder;
// - "sync_ms", "baseline_ms" and "ratio_to_baseline" (the baseline's time over the watched sync's);
// - "states": states the holder published during the sync; "final_count": the count shown once the
//   sync has settled (0: every record of A is held).
// The report's context lines give the query plans of the count's statements (SQLite's EXPLAIN QUERY PLAN).

#include "bench_support.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/sync/per_peer_sync_mutex.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog_replay/worker_changelog_replay_repository.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/query_interceptor.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/no_op_sync_repository.h"
#include "features/changelog_sync/domain/services/sync_auto_trigger_service.h"
#include "features/changelog_sync/domain/services/sync_request_handler.h"
#include "features/changelog_sync/domain/usecases/cancel_sync.h"
#include "features/changelog_sync/domain/usecases/start_sync.h"
#include "features/changelog_sync/presentation/state/sync_cubit_impl.h"
#include "features/changelog_sync/presentation/state/sync_watchdog_service.h"
#include "features/changelog_sync/presentation/widgets/sync_status_card_component.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "features/user/data/storage/owner_user_id_storage_impl.h"
#include "qt_widget_benchmark_main.h"
#include "replay_records.h"
#include "support/fake_hybrid_clock.h"
#include "support/fixed_retry_jitter.h"
#include "support/stub_discovery_repository.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

constexpr int kCountRecords = 100000;
constexpr int kCountBatch = 100;
// B's own records, not yet sent to A: the count's outgoing side.
constexpr int kCountLocalRecords = 40;

const QString& kCountProject = bench::kReplayProject;
// A's change-record id: every record of the sync carries it as its origin.
const QString& kCountPeerRecords = bench::kReplayDevice;
const QString kCountPeer = QString(26, QLatin1Char('a'));
const QString kCountLocal = QString(26, QLatin1Char('b'));

// Times the statements the event loop's thread runs on the change records while `counting` is set; every
// statement goes on to the application's own interceptor.
class CountStatementTimer final : public QueryInterceptor {
public:
    explicit CountStatementTimer(std::shared_ptr<QueryInterceptor> inner)
        : m_inner(std::move(inner)), m_loopThread(QThread::currentThread()) {}

    void runStatement(QueryKind kind, const QString& sql,
                      const std::function<std::optional<qint64>()>& statement) override {
        if (!counting || kind != QueryKind::select || QThread::currentThread() != m_loopThread ||
            !sql.contains(QStringLiteral("FROM changelogs"))) {
            m_inner->runStatement(kind, sql, statement);
            return;
        }
        const auto start = bench::StopWatch::now();
        m_inner->runStatement(kind, sql, statement);
        seconds += bench::seconds(bench::StopWatch::now() - start);
        ++statements;
        // Every recount runs the outgoing count once, whatever else it reads.
        if (sql.startsWith(QStringLiteral("SELECT COUNT(id) FROM changelogs"))) {
            ++recounts;
        }
    }
    void runBatched(int distinctStatementCount, const std::function<void()>& batch) override {
        m_inner->runBatched(distinctStatementCount, batch);
    }

    bool counting = false;
    qint64 recounts = 0;
    qint64 statements = 0;
    double seconds = 0;

private:
    std::shared_ptr<QueryInterceptor> m_inner;
    QThread* m_loopThread;
};

class CountBenchAutoTrigger final : public SyncAutoTriggerService {
public:
    void start() override {}
    void stop() override {}
    void restart() override {}
    void setWatchedProjectIdProvider(WatchedProjectIdProvider) override {}
    Stream<SyncProgress> onAutoSyncProgress() const override { return m_progress.stream(); }

private:
    StreamController<SyncProgress> m_progress;
};

class CountBenchIncoming final : public SyncRequestHandler {
public:
    bool isListening() const override { return true; }
    void start() override {}
    void stop() override {}
    Stream<std::optional<QString>> onIncomingSyncStarted() const override { return m_started.stream(); }
    Stream<SyncIncomingApplied> onIncomingDataApplied() const override { return m_applied.stream(); }

private:
    StreamController<std::optional<QString>> m_started;
    StreamController<SyncIncomingApplied> m_applied;
};

// B's announcement: its own id, and the count of its records in the project.
class CountBenchDiscovery final : public test::StubDiscoveryRepository {
public:
    std::optional<LocalDeviceInfo> currentAnnouncement() const override {
        return LocalDeviceInfo(LocalDeviceInfo::Fields{.deviceId = kCountLocal});
    }
    QList<Peer> currentPeers() const override { return peers; }
    QList<Peer> peers;
};

// A as B discovers it: online, announcing the project, pinning B for it, and holding every record of the
// sync (its highest local index and its count).
Peer countBenchPeer() {
    Peer peer;
    peer.id = DeviceId(kCountPeer);
    peer.peerName = QStringLiteral("Workshop PC");
    peer.userId = bench::kReplayUser;
    peer.status = PeerStatus::online;
    peer.projectIds = {kCountProject};
    peer.remotePinnedDevicesByProject = ProjectPins{{kCountProject, kCountLocal}};
    peer.changelogCounts = ProjectCounts{{kCountProject, kCountRecords}};
    peer.localMaxIndex = ProjectCounts{{kCountProject, kCountRecords}};
    peer.changelogDeviceId = kCountPeerRecords;
    return peer;
}

// B's own records made before the sync, none of them sent yet.
void addLocalRecords(db::Database& database) {
    std::vector<db::ChangelogsCompanion> rows;
    for (qint64 i = 1; i <= kCountLocalRecords; ++i) {
        rows.push_back(db::ChangelogsCompanion::insert(
            bench::replayId(QLatin1Char('l'), i), kCountProject, bench::kReplayUser, kCountLocal,
            QStringLiteral("update"), QStringLiteral("nodes"), bench::replayId(QLatin1Char('m'), i), i,
            QStringLiteral("name"), QString(64, QLatin1Char('h')), bench::kReplayStart.add(std::chrono::seconds(i)),
            {.afterValue = QStringLiteral("Valve %1").arg(i)}));
    }
    database.insertMany(rows);
}

// B's database file for one delivery: migrated, B's own records in it.
void createCountDatabaseFile(const QString& path) {
    bench::createReplayDatabaseFile(path);
    db::Database database(bench::applicationDatabaseOptions(path));
    addLocalRecords(database);
}

// The sync status holder of B's tree screen, with its card shown.
class WatchingScreen {
public:
    WatchingScreen(std::shared_ptr<ChangelogDatasource> changelogs, std::shared_ptr<Scheduler> scheduler,
                   std::shared_ptr<const WallClock> wallClock) {
        // A paired B ten minutes ago; the pairing has long settled.
        auto pinClock = std::make_shared<test::FakeHybridClock>(wallClock->now().toUtc().subtract(10min));
        m_pins = std::make_shared<PinnedDeviceStorageImpl>(std::make_shared<InMemoryPreferenceStore>(), pinClock);
        bench::awaitVoid(m_pins->pinDeviceForProject(kCountProject, kCountPeer));
        // The pairing left its baseline: B's records after it are the ones A has not received.
        bench::await(m_pins->getOrCreateSyncBaseline(kCountProject, kCountPeer));
        m_discovery->peers = {countBenchPeer()};
        m_discoveryState = DiscoveryState::searching(m_discovery->peers);

        auto engine = std::make_shared<NoOpSyncRepository>();
        auto metrics = std::make_shared<SyncMetricsRecorderImpl>(wallClock);
        SyncCubitImpl::Dependencies deps;
        deps.startSync = std::make_shared<StartSync>(engine);
        deps.cancelSync = std::make_shared<CancelSync>(engine);
        deps.pins = m_pins;
        deps.discovery = m_discovery;
        deps.discoveryState = [this] { return m_discoveryState; };
        deps.discoveryStates = m_discoveryStates.stream();
        deps.requestHandler = std::make_shared<CountBenchIncoming>();
        deps.autoTrigger = std::make_shared<CountBenchAutoTrigger>();
        deps.mutex = std::make_shared<PerPeerSyncMutex>(
            metrics, [](const QString&) {}, wallClock, scheduler, AppLogger::sync());
        deps.changelogs = std::move(changelogs);
        deps.metrics = metrics;
        deps.watchdog = std::make_shared<SyncWatchdogService>(scheduler);
        deps.scheduler = scheduler;
        deps.wallClock = wallClock;
        deps.jitter = std::make_shared<test::FixedRetryJitter>();
        deps.log = AppLogger::sync();
        m_holder = std::make_shared<SyncCubitImpl>(std::move(deps));
        m_states = m_holder->stream().listen([this](const SyncState&) { ++published; });
        m_card = std::make_unique<SyncStatusCardComponent>(
            m_holder, [] {}, [] {}, scheduler, wallClock);
        m_card->resize(480, 56);
        m_card->show();
        m_holder->watchChanges(kCountProject);
    }
    ~WatchingScreen() {
        m_states.cancel();
        m_card.reset();
        try {
            bench::awaitVoid(m_holder->close());
        } catch (...) {
            // Closing a benchmark's holder has nothing to report to.
        }
    }
    WatchingScreen(const WatchingScreen&) = delete;
    WatchingScreen& operator=(const WatchingScreen&) = delete;

    // The idle state the card shows, when it shows one.
    std::optional<SyncIdle> shownIdle() const {
        const SyncState state = m_holder->state();
        if (const auto* idle = std::get_if<SyncIdle>(&state)) {
            return *idle;
        }
        return std::nullopt;
    }

    // Turns the event loop until the card shows a known count equal to `expected`, for at most `limit`.
    bool settleOn(qint64 expected, std::chrono::milliseconds limit) const {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < limit.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const std::optional<SyncIdle> idle = shownIdle();
            if (idle && idle->hasMutualPairing && idle->baselineKnown && idle->newCount == expected) {
                return true;
            }
        }
        return false;
    }

    int published = 0;

private:
    std::shared_ptr<PinnedDeviceStorage> m_pins;
    std::shared_ptr<CountBenchDiscovery> m_discovery = std::make_shared<CountBenchDiscovery>();
    DiscoveryState m_discoveryState = DiscoveryState::initial();
    StreamController<DiscoveryState> m_discoveryStates;
    std::shared_ptr<SyncCubitImpl> m_holder;
    Subscription m_states;
    std::unique_ptr<SyncStatusCardComponent> m_card;
};

struct DeliveryFigures {
    double seconds = 0;
    double loopCpuSeconds = 0;
    double longestStallSeconds = 0;
};

// Replays the batches one after another as a sync session does (its persist step stores them as received
// records), turning the event loop between them; a 1 ms timer on the loop sees every gap between turns.
DeliveryFigures deliver(const std::shared_ptr<db::Database>& database,
                        const std::shared_ptr<ChangelogDatasource>& changelogs,
                        const std::vector<QList<ChangelogEntry>>& batches) {
    WorkerChangelogReplayRepository replay(
        database, std::make_shared<OwnerUserIdStorageImpl>(std::make_shared<InMemoryPreferenceStore>()),
        std::make_shared<SystemWallClock>(), std::make_shared<HlcClock>(std::make_shared<SystemWallClock>()));
    const ChangelogReplayRepository::Persist persist = [changelogs](db::Database& worker,
                                                                    const QList<ChangelogEntry>& entries) {
        return changelogs->insertReceivedChangelogs(worker, entries);
    };
    DeliveryFigures figures;
    auto lastTurn = bench::StopWatch::now();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = bench::StopWatch::now();
        figures.longestStallSeconds = std::max(figures.longestStallSeconds, bench::seconds(now - lastTurn));
        lastTurn = now;
    });
    const SystemWallClock arrivals;
    const double cpuStart = bench::threadCpuSeconds();
    const auto start = bench::StopWatch::now();
    lastTurn = start;
    heartbeat.start();
    for (const QList<ChangelogEntry>& batch : batches) {
        QList<ChangelogEntry> received = batch;
        const DateTime at = arrivals.now().toUtc();
        for (ChangelogEntry& entry : received) {
            entry.receivedAt = at;
        }
        const BatchReplayResult result = bench::await(
            replay.applyBatchAndPersist(received, kCountProject, ChangelogReplayRepository::Persist(persist)));
        if (result.failed != 0 || result.persisted != received.size()) {
            throw std::runtime_error(result.toString().toStdString());
        }
        const auto applied = bench::StopWatch::now();
        figures.longestStallSeconds = std::max(figures.longestStallSeconds, bench::seconds(applied - lastTurn));
        // The loop turns between deliveries: the next batch comes from the network.
        QCoreApplication::processEvents();
        lastTurn = bench::StopWatch::now();
    }
    heartbeat.stop();
    figures.seconds = bench::seconds(bench::StopWatch::now() - start);
    figures.loopCpuSeconds = bench::threadCpuSeconds() - cpuStart;
    return figures;
}

struct CountDatabase {
    std::shared_ptr<CountStatementTimer> timer;
    std::shared_ptr<db::Database> database;
    std::shared_ptr<ChangelogDatasource> changelogs;
};

CountDatabase openCountDatabase(const QString& path) {
    createCountDatabaseFile(path);
    db::Database::Options options = bench::applicationDatabaseOptions(path);
    CountDatabase opened;
    opened.timer = std::make_shared<CountStatementTimer>(options.interceptor);
    options.interceptor = opened.timer;
    opened.database = std::make_shared<db::Database>(std::move(options));
    opened.database->connection(); // opened before the clock starts, as in the running application
    opened.changelogs = createChangelogDatasource(opened.database);
    return opened;
}

void BM_UnsyncedCountDuringSync(benchmark::State& state) {
    const QList<ChangelogEntry> entries = bench::makeReplayRecords(kCountRecords);
    std::vector<QList<ChangelogEntry>> batches;
    for (qsizetype offset = 0; offset < entries.size(); offset += kCountBatch) {
        batches.push_back(entries.mid(offset, kCountBatch));
    }
    QTemporaryDir folder;
    std::optional<bench::ApplicationLogging> logging;
    if (state.range(0) != 0) {
        logging.emplace(folder.path());
    }
    const auto scheduler = std::make_shared<QtScheduler>();
    const auto wallClock = std::make_shared<SystemWallClock>();
    double syncTotal = 0;
    double baselineTotal = 0;
    double pipelineTotal = 0;
    double recountSeconds = 0;
    qint64 recounts = 0;
    qint64 statements = 0;
    double longestStall = 0;
    double baselineStall = 0;
    double states = 0;
    double finalCount = -1;
    int run = 0;
    for (auto _ : state) {
        try {
            ++run;
            DeliveryFigures watched;
            {
                CountDatabase opened = openCountDatabase(folder.filePath(QStringLiteral("watched%1.sqlite").arg(run)));
                WatchingScreen screen(opened.changelogs, scheduler, wallClock);
                // Before the sync the card shows the whole of A's records as waiting.
                if (!screen.settleOn(kCountRecords, 5s)) {
                    throw std::runtime_error("the card did not show the peer's records before the sync");
                }
                const int before = screen.published;
                opened.timer->counting = true;
                watched = deliver(opened.database, opened.changelogs, batches);
                opened.timer->counting = false;
                states += screen.published - before;
                recounts += opened.timer->recounts;
                statements += opened.timer->statements;
                recountSeconds += opened.timer->seconds;
                if (!screen.settleOn(0, 5s)) {
                    throw std::runtime_error("the card did not settle on 0 after the sync");
                }
                const std::optional<SyncIdle> shown = screen.shownIdle();
                finalCount = shown ? static_cast<double>(shown->newCount) : -1;
                if (logging) {
                    logging->flush();
                }
            }
            DeliveryFigures baseline;
            {
                CountDatabase opened = openCountDatabase(folder.filePath(QStringLiteral("baseline%1.sqlite").arg(run)));
                baseline = deliver(opened.database, opened.changelogs, batches);
                if (logging) {
                    logging->flush();
                }
            }
            state.SetIterationTime(watched.seconds);
            syncTotal += watched.seconds;
            baselineTotal += baseline.seconds;
            pipelineTotal += std::max(0.0, watched.loopCpuSeconds - baseline.loopCpuSeconds);
            longestStall = std::max(longestStall, watched.longestStallSeconds);
            baselineStall = std::max(baselineStall, baseline.longestStallSeconds);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    state.counters["records"] = kCountRecords;
    state.counters["batches"] = static_cast<double>(batches.size());
    state.counters["recounts"] = static_cast<double>(recounts) / run;
    state.counters["recounts_per_s"] = static_cast<double>(recounts) / syncTotal;
    state.counters["recount_statements"] = static_cast<double>(statements) / run;
    state.counters["recount_ms"] = 1000.0 * recountSeconds / run;
    state.counters["recount_share"] = recountSeconds / syncTotal;
    state.counters["pipeline_ms"] = 1000.0 * pipelineTotal / run;
    state.counters["pipeline_share"] = pipelineTotal / syncTotal;
    state.counters["sync_ms"] = 1000.0 * syncTotal / run;
    state.counters["baseline_ms"] = 1000.0 * baselineTotal / run;
    state.counters["ratio_to_baseline"] = baselineTotal / syncTotal;
    state.counters["longest_stall_ms"] = 1000.0 * longestStall;
    state.counters["baseline_stall_ms"] = 1000.0 * baselineStall;
    state.counters["states"] = states / run;
    state.counters["final_count"] = finalCount;
    state.counters["stall_target_ms"] = 50;
    state.counters["share_target"] = 0.10;
    state.counters["load1"] = bench::loadAverage();
}

// logger:1 with the application's logging pipeline (what users get), logger:0 without it.
BENCHMARK(BM_UnsyncedCountDuringSync)
    ->ArgNames({"logger"})
    ->Args({1})
    ->Args({0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The plan SQLite chooses for each of the count's statements on a migrated database with some of the
// project's records, one context line each. The statements come as the count's data source runs them (the
// total twice: in full, then after one more commit); their parameters are left unbound, which the plan
// does not depend on.
void addCountQueryPlans() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("plans.sqlite"));
    createCountDatabaseFile(path);
    QStringList statements;
    {
        db::Database::Options options = bench::applicationDatabaseOptions(path);
        class Collect final : public QueryInterceptor {
        public:
            explicit Collect(QStringList& into) : m_into(into) {}
            void runStatement(QueryKind, const QString& sql,
                              const std::function<std::optional<qint64>()>& statement) override {
                if (sql.contains(QStringLiteral("FROM changelogs")) && !sql.startsWith(QStringLiteral("SELECT id ")) &&
                    !m_into.contains(sql)) {
                    m_into.append(sql);
                }
                statement();
            }
            void runBatched(int, const std::function<void()>& batch) override { batch(); }

        private:
            QStringList& m_into;
        };
        options.interceptor = std::make_shared<Collect>(statements);
        auto database = std::make_shared<db::Database>(std::move(options));
        const std::shared_ptr<ChangelogDatasource> changelogs = createChangelogDatasource(database);
        const DateTime since = bench::kReplayStart;
        bench::await(changelogs->readUnsyncedCountForPeer(kCountPeerRecords, kCountProject, std::nullopt, std::nullopt,
                                                          std::nullopt));
        bench::await(
            changelogs->readUnsyncedCountForPeer(kCountPeerRecords, kCountProject, since, std::nullopt, std::nullopt));
        bench::await(changelogs->readUnsyncedCountForPeer(kCountPeerRecords, kCountProject, since, 3, kCountLocal));
        bench::await(changelogs->readMaxReceivedLocalIndexFromDevice(kCountPeerRecords, kCountProject));
        bench::await(changelogs->readLocalMaxIndexVclockPerProject(QStringList{kCountProject}));
        auto total = changelogs->watchLogicalActionCount(kCountProject);
        std::optional<qint64> first;
        Subscription read = total->stream().listen([&first](const qint64& value) { first = value; });
        QElapsedTimer waited;
        waited.start();
        while (!first && waited.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // A commit after the first count: the watch reads what it added.
        const std::optional<qint64> counted = first;
        QList<ChangelogEntry> added = bench::makeReplayRecords(1);
        added.front().receivedAt = bench::kReplayStart;
        if (changelogs->insertReceivedChangelogs(added) != 1) {
            throw std::runtime_error("the record for the plans was not stored");
        }
        while (first == counted && waited.elapsed() < 4000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        read.cancel();
    }
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return;
    }
    int n = 0;
    for (const QString& sql : statements) {
        sqlite3_stmt* plan = nullptr;
        QStringList steps;
        if (sqlite3_prepare_v2(handle, (QStringLiteral("EXPLAIN QUERY PLAN ") + sql).toUtf8().constData(), -1, &plan,
                               nullptr) == SQLITE_OK) {
            while (sqlite3_step(plan) == SQLITE_ROW) {
                steps << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
            }
        }
        sqlite3_finalize(plan);
        benchmark::AddCustomContext(QStringLiteral("plan_%1").arg(++n, 2, 10, QLatin1Char('0')).toStdString(),
                                    (sql + QStringLiteral(" => ") + steps.join(QStringLiteral("; "))).toStdString());
    }
    sqlite3_close(handle);
}

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runWidgetBenchmarks(argc, argv, [] {
        try {
            tovrin::addCountQueryPlans();
        } catch (const std::exception& error) {
            benchmark::AddCustomContext("plans", std::string("not read: ") + error.what());
        }
    });
}
