// The state holders' share of a project hand-over: the work the share dialog's holder and the join
// screen's holder do for one progress event of the transfer (the event through the holder's stream, its
// next state, and that state to a listener, as the screen listens), against importing one chunk of 100
// rows on the joining device, in the same run. The chunks are the snapshot benchmarks' project's, exported,
// written as payload text and read back as they arrive; only their import is timed. Counters: each
// holder's time per event, the import's time per chunk, and "share_ratio" and "join_ratio" (a holder's
// time per event as a share of one chunk's import; the target is at most 0.02).
//
// The holders run over the unit tests' stand-ins for the sessions, in virtual time: the join holder's
// events come 20 ms apart on its clock, so it shows a state at most every 100 ms, as on a fast transfer.
// The state holders' observers are the release build's, as in the program.

#include "core/presentation/state/observers/bloc_config_impl.h"
#include "core/presentation/state/observers/observer_config.h"
#include "core/util/isolate_runner.h"
#include "core/util/json.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "features/permission/domain/usecases/open_app_settings.h"
#include "features/project_sharing/data/services/database_import_service_impl.h"
#include "features/project_sharing/domain/usecases/initial_sync_usecases.h"
#include "features/project_sharing/presentation/state/join_project_test_doubles.h"
#include "features/project_sharing/presentation/state/share_project_cubit.h"
#include "features/project_sharing/presentation/state/share_test_doubles.h"
#include "qt_benchmark_main.h"
#include "snapshot_bench_project.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/fixed_device_identity.h"
#include "support/fixed_peer_provider.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace tovrin;
using bench::snapshotBenchId;
using bench::SnapshotBenchProject;

// Progress events each holder handles per iteration.
constexpr int kHoldersBenchEvents = 2000;
// Chunks imported per iteration: each of 100 rows (the first holds the user and the project too).
constexpr int kHoldersBenchChunks = 200;
constexpr std::chrono::milliseconds kHoldersBenchEventSpacing{20};

DbSyncProgress holdersBenchProgress(qint64 done, const DateTime& startedAt) {
    return DbSyncProgress{kHoldersBenchEvents, done, done * 100, QStringLiteral("nodes"), startedAt};
}

// One share dialog's holder over the session's stand-in, with a joiner admitted and the offer shown.
struct HoldersBenchShare {
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
    std::shared_ptr<test::ShareFakeRepository> repository =
        std::make_shared<test::ShareFakeRepository>(clock, scheduler);
    std::shared_ptr<test::ShareFakePermissions> permissions = std::make_shared<test::ShareFakePermissions>();
    std::unique_ptr<ShareProjectCubit> cubit;
    qint64 statesSeen = 0;
    Subscription listener;

    HoldersBenchShare() {
        ShareProjectCubit::Deps deps;
        deps.generateQrPayload = std::make_shared<GenerateQrPayload>(repository);
        deps.listenForJoiner = std::make_shared<ListenForJoiner>(repository);
        deps.stopSharing = std::make_shared<StopSharing>(repository);
        deps.completion = std::make_shared<test::ShareFakeCompletion>();
        deps.diagnostics = std::make_shared<test::ShareFakeDiagnostics>();
        deps.peerProvider = std::make_shared<test::FixedPeerProvider>();
        deps.inboundContacts = std::make_shared<test::ShareFakeInboundContacts>();
        deps.lifecycle = std::make_shared<test::ShareFakeLifecycle>();
        deps.permissionState = std::make_shared<LocalNetworkPermissionState>();
        deps.gateTelemetry = std::make_shared<LocalNetworkGateTelemetry>(clock);
        deps.openAppSettings = std::make_shared<OpenAppSettings>(permissions);
        deps.scheduler = scheduler;
        deps.wallClock = clock;
        cubit = std::make_unique<ShareProjectCubit>(std::move(deps));
        listener = cubit->stream().listen([this](const ShareProjectState&) { ++statesSeen; });
        test::await(cubit->startSharing(QStringLiteral("owner-1"), QStringLiteral("Owner"), QStringLiteral("user-1"),
                                        QStringLiteral("project-p"), QStringLiteral("Pump station")));
        repository->requestJoin(JoinerRequestedEvent{QStringLiteral("joiner-1"), QStringLiteral("Joiner laptop"),
                                                     std::nullopt, clock->now()});
        test::drainEventLoop();
    }

    ~HoldersBenchShare() {
        listener.cancel();
        cubit->close();
        test::drainEventLoop();
    }

    // Every event, one turn of the loop each, as they arrive from the session; the seconds taken.
    double handleEvents() {
        const DateTime startedAt = clock->now();
        const auto start = bench::StopWatch::now();
        for (int i = 1; i <= kHoldersBenchEvents; ++i) {
            repository->events->add(ChunkProgressEvent{holdersBenchProgress(i, startedAt)});
            test::drainEventLoop();
        }
        const double taken = bench::seconds(bench::StopWatch::now() - start);
        const auto* syncing = cubit->state().as<ShareProjectSyncing>();
        if (syncing == nullptr || syncing->progress.overallChunkOffset != kHoldersBenchEvents) {
            std::abort();
        }
        return taken;
    }
};

// One join screen's holder, past the owner's acceptance and the user's confirmation: receiving.
struct HoldersBenchJoin {
    test::JoinTestRig rig;
    qint64 statesSeen = 0;
    Subscription listener;

    HoldersBenchJoin() {
        listener = rig.cubit->stream().listen([this](const JoinProjectState&) { ++statesSeen; });
        rig.scanUntilAccepted(rig.offer());
        rig.confirm();
        if (!rig.cubit->state().is<JoinProjectSyncing>()) {
            std::abort();
        }
    }

    ~HoldersBenchJoin() {
        listener.cancel();
        rig.cubit->close();
        test::drainEventLoop();
    }

    // Every event 20 ms after the one before on the holder's clock; the seconds taken, the clock's
    // moves included.
    double handleEvents() {
        const DateTime startedAt = rig.now();
        const auto start = bench::StopWatch::now();
        for (int i = 1; i <= kHoldersBenchEvents; ++i) {
            rig.scheduler->advance(kHoldersBenchEventSpacing);
            rig.repository->raise(ChunkProgressEvent{holdersBenchProgress(i, startedAt)});
            test::drainEventLoop();
        }
        // The last progress is always shown.
        rig.scheduler->advance(std::chrono::milliseconds(100));
        test::drainEventLoop();
        const double taken = bench::seconds(bench::StopWatch::now() - start);
        const auto* syncing = rig.cubit->state().as<JoinProjectSyncing>();
        if (syncing == nullptr || syncing->progress.overallChunkOffset != kHoldersBenchEvents) {
            std::abort();
        }
        return taken;
    }
};

// A fresh joining device's database, ready for the project's chunks.
struct HoldersBenchJoiner {
    QTemporaryDir folder;
    std::shared_ptr<test::MigratedDatabase> database =
        std::make_shared<test::MigratedDatabase>(folder.filePath(QStringLiteral("joiner.sqlite")));
    std::shared_ptr<DatabaseImportServiceImpl> importer;

    explicit HoldersBenchJoiner(const QString& projectId) {
        const QString userId = snapshotBenchId('j', 1);
        const DateTime at = DateTime::utc(2026, 1, 12, 8, 30);
        database->insert(db::UsersCompanion::insert(userId, QStringLiteral("Joiner"), QStringLiteral("joi"),
                                                    QStringLiteral("joiner@example.com"), at, at));
        auto storage =
            std::make_shared<ImageStorageService>([path = folder.path()]() -> QCoro::Task<QString> { co_return path; });
        bench::awaitVoid(storage->initialize());
        importer = std::make_shared<DatabaseImportServiceImpl>(
            database, std::make_shared<test::FakeHybridClock>(), std::make_shared<IsolateRunner>(), storage,
            std::make_shared<test::FixedDeviceIdentity>(snapshotBenchId('d', 2), QStringLiteral("Joiner")),
            std::make_shared<ProjectImportBackup>(database, folder.path()));
        if (bench::await(importer->prepareForImport(userId, projectId)).isLeft()) {
            std::abort();
        }
    }
};

// The first chunks of the project, exported and read back from their payload text, as they arrive.
std::vector<DbSyncChunk> holdersBenchChunks(SnapshotBenchProject& owner) {
    std::vector<DbSyncChunk> chunks;
    std::unique_ptr<ProjectSnapshotReader> reader = owner.service->exportProject(owner.projectId);
    while (static_cast<int>(chunks.size()) < kHoldersBenchChunks) {
        std::optional<DbSyncChunk> chunk = reader->next();
        if (!chunk) {
            std::abort();
        }
        const QByteArray wire = toJsonBytes(*chunk->sharedPayload());
        chunks.push_back(DbSyncChunk::fromPayload(std::make_shared<const Json>(parseJson(wire))));
    }
    return chunks;
}

// The chunks imported one after another; the seconds their imports took and the rows stored.
std::pair<double, qint64> holdersBenchImport(const QString& projectId, std::vector<DbSyncChunk> chunks) {
    HoldersBenchJoiner joiner(projectId);
    double taken = 0;
    qint64 rows = 0;
    for (DbSyncChunk& chunk : chunks) {
        const auto start = bench::StopWatch::now();
        const FailureOr<qint64> imported = bench::await(joiner.importer->importChunk(std::move(chunk)));
        taken += bench::seconds(bench::StopWatch::now() - start);
        if (imported.isLeft()) {
            std::abort();
        }
        rows += imported.right();
    }
    return {taken, rows};
}

void BM_SharingHoldersPerEventAgainstOneChunkImport(benchmark::State& state) {
    SnapshotBenchProject owner;
    double shareSeconds = 0;
    double joinSeconds = 0;
    double importSeconds = 0;
    qint64 importedRows = 0;
    qint64 shareStates = 0;
    qint64 joinStates = 0;
    qint64 iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<DbSyncChunk> chunks = holdersBenchChunks(owner);
        auto share = std::make_unique<HoldersBenchShare>();
        auto join = std::make_unique<HoldersBenchJoin>();
        const qint64 shareBefore = share->statesSeen;
        const qint64 joinBefore = join->statesSeen;
        state.ResumeTiming();

        const auto [imported, rows] = holdersBenchImport(owner.projectId, std::move(chunks));
        importSeconds += imported;
        importedRows += rows;
        shareSeconds += share->handleEvents();
        joinSeconds += join->handleEvents();

        state.PauseTiming();
        shareStates += share->statesSeen - shareBefore;
        joinStates += join->statesSeen - joinBefore;
        share.reset();
        join.reset();
        state.ResumeTiming();
        ++iterations;
    }
    const double events = static_cast<double>(kHoldersBenchEvents * iterations);
    const double chunks = static_cast<double>(kHoldersBenchChunks * iterations);
    const double perChunk = importSeconds / chunks;
    const double sharePerEvent = shareSeconds / events;
    const double joinPerEvent = joinSeconds / events;
    state.counters["import_us_per_chunk"] = perChunk * 1e6;
    state.counters["rows_per_chunk"] = static_cast<double>(importedRows) / chunks;
    state.counters["share_us_per_event"] = sharePerEvent * 1e6;
    state.counters["join_us_per_event"] = joinPerEvent * 1e6;
    state.counters["share_ratio"] = perChunk > 0 ? sharePerEvent / perChunk : 0;
    state.counters["join_ratio"] = perChunk > 0 ? joinPerEvent / perChunk : 0;
    state.counters["share_states_per_event"] = static_cast<double>(shareStates) / events;
    state.counters["join_states_per_event"] = static_cast<double>(joinStates) / events;
}
BENCHMARK(BM_SharingHoldersPerEventAgainstOneChunkImport)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    // Every state change goes through the observers a release build installs, as in the program.
    return tovrin::bench::runBenchmarks(
        argc, argv, [] { tovrin::BlocConfigImpl::instance().initialize(tovrin::ObserverConfig::kProduction); });
}
