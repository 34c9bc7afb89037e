// The owner's database stream end to end: a 10,000-node project with details (70,002 rows, see
// snapshot_bench_project.h) streamed by the owner's sharing handler through the real WebSocket server to
// a loopback client on a thread of its own that only counts frames, from "ready_to_receive" until the
// client holds "db_sync_complete"; against the baseline of the export and the frames' encoding alone
// (every chunk read and written as frame text, nothing sent), in the same run. The application's logging
// runs as it does in the program. Counters: rows per second of both, "ratio" (the baseline's time as a
// share of the stream's; the target is at least 0.5), "ratio_cpu" (the same by the main thread's processor
// time, which a loaded machine stretches less), the chunks and the megabytes of frame text.

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/system_clock.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/isolate_runner.h"
#include "core/util/secure_random.h"
#include "core/util/subscription.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/domain/services/network_info_service.h"
#include "features/project_sharing/data/owner/owner_sync_handler.h"
#include "features/project_sharing/data/repositories/invite_repository_impl.h"
#include "features/project_sharing/data/services/qr_payload_generator.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"
#include "qt_benchmark_main.h"
#include "snapshot_bench_project.h"
#include "support/in_memory_session_key_store.h"
#include "support/stub_discovery_repository.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

namespace {

using namespace tovrin;
using bench::SnapshotBenchProject;

constexpr int kOwnerStreamBenchFirstPort = 28765;

class OwnerStreamBenchIdentity final : public DeviceIdentityService {
public:
    DeviceId getDeviceId() override { return DeviceId(bench::snapshotBenchId('d', 1)); }
    QString getDeviceName() override { return QStringLiteral("Owner PC"); }
};

class OwnerStreamBenchNetwork final : public NetworkInfoService {
public:
    QCoro::Task<QStringList> resolveLocalIps() override { co_return QStringList{QStringLiteral("127.0.0.1")}; }
};

// Runs the main thread's event loop until `done` holds (checked whenever the client posts news, and every
// 50 ms); false after `limit`.
bool ownerStreamBenchRunUntil(QEventLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto start = bench::StopWatch::now();
    while (!done()) {
        if (bench::StopWatch::now() - start > limit) {
            return false;
        }
        QTimer::singleShot(std::chrono::milliseconds(50), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A joiner that only counts and acknowledges what it is sent, on a thread of its own: the frames, and when it saw the
// answer to its join and the stream's end. Each piece of news quits the main thread's waiting loop.
class OwnerStreamBenchClient {
public:
    explicit OwnerStreamBenchClient(QEventLoop& mainLoop) : m_mainLoop(mainLoop) {
        m_thread.start();
        m_socket = new QWebSocket();
        m_socket->moveToThread(&m_thread);
        QObject::connect(m_socket, &QWebSocket::textMessageReceived, m_socket,
                         [this](const QString& text) { take(text); });
        QObject::connect(m_socket, &QWebSocket::connected, m_socket, [this] {
            connected = true;
            news();
        });
    }
    ~OwnerStreamBenchClient() {
        QMetaObject::invokeMethod(
            m_socket, [socket = m_socket] { delete socket; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    OwnerStreamBenchClient(const OwnerStreamBenchClient&) = delete;
    OwnerStreamBenchClient& operator=(const OwnerStreamBenchClient&) = delete;

    void open(int port) {
        const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(port));
        QMetaObject::invokeMethod(m_socket, [socket = m_socket, url] { socket->open(url); });
    }
    void send(const WsSyncMessage& message) {
        QMetaObject::invokeMethod(m_socket,
                                  [socket = m_socket, text = message.toJson()] { socket->sendTextMessage(text); });
    }

    std::atomic<bool> connected{false};
    std::atomic<bool> accepted{false};
    std::atomic<bool> complete{false};
    std::atomic<qint64> chunkFrames{0};
    std::atomic<qint64> frameChars{0};
    // When the stream's end arrived.
    bench::StopWatch::time_point completeAt;

private:
    void take(const QString& text) {
        static const QString chunkStart = QStringLiteral("{\"type\":\"db_sync_chunk\"");
        static const QString completeStart = QStringLiteral("{\"type\":\"db_sync_complete\"");
        static const QString acceptedStart = QStringLiteral("{\"type\":\"join_accepted\"");
        frameChars += text.size();
        if (text.startsWith(chunkStart)) {
            // A fresh stream comes in index order; acknowledged as soon as seen, as a joiner that
            // applies at once does, so the owner's window never holds the stream up.
            const qint64 index = chunkFrames++;
            m_socket->sendTextMessage(
                WsSyncMessage::chunkReceived(DateTime::utc(2026, 12, 18), index, QString()).toJson());
        } else if (text.startsWith(completeStart)) {
            completeAt = bench::StopWatch::now();
            complete = true;
            news();
        } else if (text.startsWith(acceptedStart)) {
            accepted = true;
            news();
        }
    }
    void news() { QMetaObject::invokeMethod(&m_mainLoop, &QEventLoop::quit, Qt::QueuedConnection); }

    QEventLoop& m_mainLoop;
    QThread m_thread;
    QWebSocket* m_socket = nullptr;
};

struct OwnerStreamBenchOwner {
    explicit OwnerStreamBenchOwner(SnapshotBenchProject& project) {
        port = bench::await(server->start(kOwnerStreamBenchFirstPort));
        handler = std::make_shared<OwnerSyncHandler>(
            server, invites,
            std::make_shared<QrPayloadGenerator>(server, std::make_shared<OwnerStreamBenchNetwork>(),
                                                 std::make_shared<test::StubDiscoveryRepository>(), invites, wall),
            project.service,
            std::make_shared<SyncFileTransferService>(project.database, project.storage,
                                                      std::make_shared<IsolateRunner>(),
                                                      std::make_shared<InMemoryPreferenceStore>()),
            std::make_shared<test::InMemorySessionKeyStore>(), std::make_shared<SystemSecureRandom>(), scheduler, wall);
    }
    ~OwnerStreamBenchOwner() { bench::awaitVoid(server->stop()); }

    std::shared_ptr<SystemWallClock> wall = std::make_shared<SystemWallClock>();
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<WebSocketServerServiceImpl> server = std::make_shared<WebSocketServerServiceImpl>(
        std::make_shared<SystemClock>(wall), wall, scheduler,
        std::make_shared<UlidGenerator>(wall, std::make_shared<SystemSecureRandom>()),
        WebSocketServerConfig{QHostAddress(QHostAddress::LocalHost), kOwnerStreamBenchFirstPort,
                              kOwnerStreamBenchFirstPort + 20});
    std::shared_ptr<InviteRepositoryImpl> invites = std::make_shared<InviteRepositoryImpl>(
        std::make_shared<SystemSecureRandom>(), std::make_shared<OwnerStreamBenchIdentity>(), wall);
    std::shared_ptr<OwnerSyncHandler> handler;
    int port = 0;
};

struct OwnerStreamBenchBaseline {
    qint64 chunks = 0;
    qint64 rows = 0;
    qint64 chars = 0;
};

// The export and the frames' text alone.
OwnerStreamBenchBaseline ownerStreamBenchExportAndEncode(SnapshotBenchProject& project) {
    OwnerStreamBenchBaseline out;
    const SystemWallClock wall;
    std::unique_ptr<ProjectSnapshotReader> reader = project.service->exportProject(project.projectId);
    while (std::optional<DbSyncChunk> chunk = reader->next()) {
        const QString text = WsSyncMessage::dbSyncChunk(wall.now(), *chunk).toJson();
        out.chars += text.size();
        out.rows += static_cast<qint64>(chunk->rows().size());
        ++out.chunks;
    }
    return out;
}

void BM_OwnerStreamAgainstExportAndEncoding(benchmark::State& state) {
    QTemporaryDir logFolder;
    bench::ApplicationLogging logging(logFolder.path());
    SnapshotBenchProject project;
    OwnerStreamBenchOwner owner(project);
    QEventLoop loop;
    double baselineSeconds = 0;
    double baselineCpuSeconds = 0;
    double streamSeconds = 0;
    double streamCpuSeconds = 0;
    qint64 iterations = 0;
    OwnerStreamBenchBaseline baseline;
    const auto runBaseline = [&] {
        const auto start = bench::StopWatch::now();
        const double cpuStart = bench::threadCpuSeconds();
        baseline = ownerStreamBenchExportAndEncode(project);
        baselineCpuSeconds += bench::threadCpuSeconds() - cpuStart;
        baselineSeconds += bench::seconds(bench::StopWatch::now() - start);
        if (baseline.rows != project.rows) {
            std::abort();
        }
    };
    for (auto _ : state) {
        // Every other run measures the baseline first, so that neither side always finds the heap warm.
        const bool baselineFirst = iterations % 2 == 0;
        if (baselineFirst) {
            runBaseline();
        }

        state.PauseTiming();
        const FailureOr<QrPayload> offer = bench::await(owner.handler->generateQrPayload(
            bench::snapshotBenchId('d', 1), QStringLiteral("Owner PC"), project.projectId, QStringLiteral("Plant")));
        if (offer.isLeft()) {
            std::abort();
        }
        const Subscription events = owner.handler->listenForJoiner().listen([](const InitialSyncEvent&) {});
        auto client = std::make_unique<OwnerStreamBenchClient>(loop);
        client->open(owner.port);
        if (!ownerStreamBenchRunUntil(
                loop, [&] { return client->connected.load(); }, std::chrono::seconds(10))) {
            std::abort();
        }
        client->send(WsSyncMessage::joinRequest(owner.wall->now(), offer.right().accessCode,
                                                bench::snapshotBenchId('d', 2), QStringLiteral("Joiner PC"),
                                                project.projectId));
        if (!ownerStreamBenchRunUntil(
                loop, [&] { return client->accepted.load(); }, std::chrono::seconds(10))) {
            std::abort();
        }
        state.ResumeTiming();

        const auto streamStart = bench::StopWatch::now();
        const double cpuStart = bench::threadCpuSeconds();
        client->send(WsSyncMessage::readyToReceive(owner.wall->now()));
        if (!ownerStreamBenchRunUntil(
                loop, [&] { return client->complete.load(); }, std::chrono::seconds(120))) {
            std::abort();
        }
        streamCpuSeconds += bench::threadCpuSeconds() - cpuStart;
        streamSeconds += bench::seconds(client->completeAt - streamStart);

        state.PauseTiming();
        const qint64 framesCounted = client->chunkFrames.load();
        if (bench::await(owner.handler->stopSharing(true)).isLeft()) {
            std::abort();
        }
        client.reset();
        logging.flush();
        state.ResumeTiming();

        if (!baselineFirst) {
            runBaseline();
        }
        if (framesCounted != baseline.chunks) {
            std::abort();
        }
        ++iterations;
    }
    const double rows = static_cast<double>(project.rows * iterations);
    state.counters["stream_rows_per_s"] = streamSeconds > 0 ? rows / streamSeconds : 0;
    state.counters["export_encode_rows_per_s"] = baselineSeconds > 0 ? rows / baselineSeconds : 0;
    state.counters["ratio"] = streamSeconds > 0 ? baselineSeconds / streamSeconds : 0;
    // The owner's own work: the main thread's processor time, which a loaded machine stretches less.
    state.counters["ratio_cpu"] = streamCpuSeconds > 0 ? baselineCpuSeconds / streamCpuSeconds : 0;
    state.counters["chunks"] = static_cast<double>(baseline.chunks);
    state.counters["frame_text_mb"] = static_cast<double>(baseline.chars) / (1024.0 * 1024.0);
    state.counters["load_average"] = bench::loadAverage();
}
BENCHMARK(BM_OwnerStreamAgainstExportAndEncoding)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
