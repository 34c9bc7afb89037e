// A whole sync run of 100,000 change records from device A to device B over loopback, against replaying
// the same records locally, in the same run.
// - The run: two processes, one per device, each with its own database file, preference file, pair-key
//   store and pins, built from the program's own classes. A's repository dials B's WebSocket server, signs
//   its request, B's request handler verifies and admits it, and A sends its records in batches of 100;
//   B applies each batch through the replay on its database worker and acknowledges it once committed.
//   The time runs from startSync to the end of the run's stream (every batch acknowledged, the socket
//   closed), with A's log lines written out.
// - The local replay: the same records replayed into a fresh database file in one batch, as the replay
//   benchmark does (its log lines written out too); the same in batches of 100 beside it.
// Counters: both rates and "ratio_to_local" (the run's rate as a share of the local one; target >= 0.60);
// "sender_stall_ms" and "receiver_stall_ms", the longest gap between two ticks of a 1 ms timer on each
// device's event loop during the run (target <= 50), each with the CPU its thread used in that gap.
// Each device logs as the application does (logger:1), or not at all (logger:0).

#include "bench_support.h"
#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/runtime/retry_jitter.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/infrastructure/foreground_task/foreground_task_manager_impl.h"
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/shared_prefs_sync_session_key_store.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/isolate_runner.h"
#include "core/util/secure_random.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/no_op_pairing_frame_handlers.h"
#include "features/changelog_sync/data/repositories/sync_repository_impl.h"
#include "features/changelog_sync/data/server/sync_client_state_tracker.h"
#include "features/changelog_sync/data/server/sync_request_handler_impl.h"
#include "features/changelog_sync/data/services/retry_handler.h"
#include "features/changelog_sync/data/services/sync_applied_changes_source_impl.h"
#include "features/lan_discovery/data/network/outbound_peer_link_impl.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "loop_hold_meter.h"
#include "qt_benchmark_main.h"
#include "replay_records.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kSenderDevice = bench::kReplayDevice;
const QString kReceiverDevice = QString(26, QLatin1Char('e'));
// The pair key both devices hold for the project.
const QByteArray kRunPairKey = QByteArray(32, 'k');
// Starts the receiving device's process.
constexpr const char* kPeerSwitch = "--sync-run-peer";
// Lines of the receiving process meant for the benchmark start with this.
constexpr const char* kPeerLinePrefix = "sync-run-peer: ";
// Batches of the local replay beside the one-batch figure, as the run sends them.
constexpr qsizetype kRunBatchSize = 100;

class RunIdentity final : public DeviceIdentityService {
public:
    RunIdentity(QString id, QString name) : m_id(std::move(id)), m_name(std::move(name)) {}
    DeviceId getDeviceId() override { return DeviceId(m_id); }
    QString getDeviceName() override { return m_name; }

private:
    QString m_id;
    QString m_name;
};

// Discovery lists no peer on either device: the run is started with the peer's address, and the server
// judges the requester from its own request.
class UnlistedPeers final : public PeerProvider {
public:
    QList<Peer> currentPeers() const override { return {}; }
    Stream<QList<Peer>> peersStream() const override { return m_lists.stream(); }
    QList<Peer> getPeersWithProject(const QString&) const override { return {}; }

private:
    StreamController<QList<Peer>> m_lists;
};

// What both devices are built from: the program's clocks, database, preferences, pins, pair keys and
// file side, in a folder of the device's own.
struct RunDevice {
    RunDevice(const QString& folderPath, const QString& deviceId)
        : folder(folderPath), wall(std::make_shared<SystemWallClock>()), clock(std::make_shared<HlcClock>(wall)),
          scheduler(std::make_shared<QtScheduler>()), random(std::make_shared<SystemSecureRandom>()),
          identity(std::make_shared<RunIdentity>(deviceId, deviceId.left(1))) {
        QDir().mkpath(folder);
        database = std::make_shared<db::Database>(
            bench::applicationDatabaseOptions(QDir(folder).filePath(QStringLiteral("db.sqlite"))));
        database->connection();
        std::unique_ptr<FilePreferenceStore> store =
            FilePreferenceStore::open(QDir(folder).filePath(QStringLiteral("preferences.json")));
        if (!store) {
            throw std::runtime_error("cannot open the preference file in " + folder.toStdString());
        }
        preferences = std::shared_ptr<PreferenceStore>(std::move(store));
        replay = std::make_shared<WorkerChangelogReplayRepository>(
            database, std::make_shared<OwnerUserIdStorageImpl>(preferences), wall, clock);
        const QString files = QDir(folder).filePath(QStringLiteral("files"));
        QDir().mkpath(files);
        storage = std::make_shared<ImageStorageService>([files]() -> QCoro::Task<QString> { co_return files; });
        bench::awaitVoid(storage->initialize());
        fileTransfers = std::make_shared<SyncFileTransferService>(database, storage, std::make_shared<IsolateRunner>(),
                                                                  preferences, AppLogger::sync());
        keys = std::make_shared<SharedPrefsSyncSessionKeyStore>(preferences, random,
                                                                QDir(folder).filePath(QStringLiteral("keys")));
        pins = createPinnedDeviceStorage(clock, preferences);
        datasource = createChangelogDatasource(database);
        foregroundTasks = std::make_shared<ForegroundTaskManagerImpl>(nullptr);
        foregroundTasks->initialize();
    }

    // Paired with the peer for the project: the pair key stored, the peer pinned, and the project's
    // baseline set before its first record.
    void pairWith(const QString& peerId) {
        bench::awaitVoid(keys->putKey(bench::kReplayProject, peerId, kRunPairKey));
        bench::awaitVoid(pins->pinDeviceForProject(bench::kReplayProject, peerId));
        bench::awaitVoid(
            pins->setLastSyncedAt(bench::kReplayProject, bench::kReplayStart.subtract(std::chrono::seconds(1))));
    }

    SyncRepositoryParts repositoryParts() {
        SyncRepositoryParts parts;
        parts.datasource = datasource;
        parts.replay = replay;
        parts.clock = clock;
        parts.wallClock = wall;
        parts.scheduler = scheduler;
        parts.identity = identity;
        parts.peers = std::make_shared<UnlistedPeers>();
        parts.files = fileTransfers;
        parts.foregroundTasks = foregroundTasks;
        parts.keys = keys;
        parts.metrics = std::make_shared<SyncMetricsRecorderImpl>(wall);
        parts.pins = pins;
        parts.jitter = std::make_shared<SharedRetryJitter>();
        parts.retry = std::make_shared<RetryHandler>(scheduler, parts.jitter, AppLogger::sync());
        parts.random = random;
        parts.appliedChanges = std::make_shared<SyncAppliedChangesSourceImpl>();
        return parts;
    }

    QString folder;
    std::shared_ptr<SystemWallClock> wall;
    std::shared_ptr<HlcClock> clock;
    std::shared_ptr<QtScheduler> scheduler;
    std::shared_ptr<SystemSecureRandom> random;
    std::shared_ptr<RunIdentity> identity;
    std::shared_ptr<db::Database> database;
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<WorkerChangelogReplayRepository> replay;
    std::shared_ptr<ImageStorageService> storage;
    std::shared_ptr<SyncFileTransferService> fileTransfers;
    std::shared_ptr<SharedPrefsSyncSessionKeyStore> keys;
    std::shared_ptr<PinnedDeviceStorage> pins;
    std::shared_ptr<ChangelogDatasource> datasource;
    std::shared_ptr<ForegroundTaskManagerImpl> foregroundTasks;
};

qint64 countRows(db::Database& database, const QString& table) {
    const std::vector<db::SqlRow> rows = database.customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table);
    return rows.empty() ? 0 : rows.front().value(QStringLiteral("n")).toInteger();
}

// A loopback port free a moment ago; the server scans on from it if it was taken meanwhile.
int freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("no loopback port free");
    }
    return probe.serverPort();
}

// ---- the receiving device, in a process of its own ----

// The WebSocket server as the repository's server session sees it, as the program wires it.
SyncServerChannel receiverServerChannel(const std::shared_ptr<WebSocketServerServiceImpl>& server) {
    SyncServerChannel channel;
    channel.sendToClient = [server](QString clientId, WsMessage message) -> QCoro::Task<void> {
        co_await server->sendToClient(std::move(clientId), std::move(message));
    };
    channel.sendRawJsonToClient = [server](QString clientId, QString json) -> QCoro::Task<void> {
        co_await server->sendRawJsonToClient(std::move(clientId), std::move(json));
    };
    channel.disconnectClient = [server](QString clientId) -> QCoro::Task<void> {
        co_await server->disconnectClient(std::move(clientId));
    };
    channel.isClientConnected = [server](const QString& clientId) { return server->isClientConnected(clientId); };
    channel.clientDisconnected = server->clientDisconnected();
    return channel;
}

// The WebSocket server as the request handler sees it.
SyncRequestServerChannel receiverRequestChannel(const std::shared_ptr<WebSocketServerServiceImpl>& server) {
    const SyncServerChannel plain = receiverServerChannel(server);
    SyncRequestServerChannel channel;
    channel.listenIncoming = [server](SyncRequestServerChannel::FrameListener onFrame,
                                      SyncRequestServerChannel::ErrorListener onError) -> Subscription {
        return server->incomingMessages().listen(
            [onFrame = std::move(onFrame)](const IncomingWsMessage& incoming) {
                onFrame(incoming.clientId, incoming.message);
            },
            std::move(onError));
    };
    channel.sendToClient = plain.sendToClient;
    channel.disconnectClient = plain.disconnectClient;
    channel.closeClient = [server](QString clientId, int closeCode, QString reason) -> QCoro::Task<void> {
        co_await server->closeClient(std::move(clientId), closeCode, std::move(reason));
    };
    channel.clientDisconnected = plain.clientDisconnected;
    return channel;
}

void writePeerLine(const std::string& line) {
    std::fputs((kPeerLinePrefix + line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Serves one run: prints its port, then on "report" from standard input prints its longest stall and
// what it stored, and ends.
int runReceivingPeer(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const bool logged = std::strcmp(argv[3], "1") == 0;
    try {
        QDir().mkpath(folder);
        std::optional<bench::ApplicationLogging> logging;
        if (logged) {
            logging.emplace(folder);
        }
        QDir().mkpath(QDir(folder).filePath(QStringLiteral("device")));
        bench::createReplayDatabaseFile(QDir(folder).filePath(QStringLiteral("device/db.sqlite")));
        RunDevice device(QDir(folder).filePath(QStringLiteral("device")), kReceiverDevice);
        device.pairWith(kSenderDevice);

        WebSocketServerConfig config;
        config.listenAddress = QHostAddress(QHostAddress::LocalHost);
        config.firstPort = freeLoopbackPort();
        config.lastPort = config.firstPort + 10;
        auto server = std::make_shared<WebSocketServerServiceImpl>(
            device.clock, device.wall, device.scheduler, std::make_shared<UlidGenerator>(device.wall, device.random),
            config);

        SyncRepositoryParts parts = device.repositoryParts();
        parts.link = std::make_shared<OutboundPeerLinkImpl>(
            createLanDialer(device.scheduler), [] { return std::shared_ptr<DiscoveryRepository>(); }, device.scheduler);
        parts.serverChannel = receiverServerChannel(server);
        parts.clientStates = std::make_shared<SyncClientStateTracker>(device.pins, device.clock);
        SyncRequestHandlerImpl::Dependencies deps;
        deps.server = receiverRequestChannel(server);
        deps.clock = device.clock;
        deps.wallClock = device.wall;
        deps.keys = device.keys;
        deps.clients = parts.clientStates;
        deps.pins = device.pins;
        deps.peers = parts.peers;
        deps.files = device.fileTransfers;
        const std::shared_ptr<SyncRepositoryImpl> repository = createSyncRepository(parts);
        deps.repository = repository;
        deps.localDeviceId = [] { return std::optional<QString>(kReceiverDevice); };
        deps.recordDeclaredPin = [](QString, QString, std::optional<QString>) -> QCoro::Task<void> { co_return; };
        deps.broadcastPinChanged = [](std::optional<QString>, QString) -> QCoro::Task<void> { co_return; };
        deps.pinChanged = std::make_shared<NoOpPinChangedHandler>(QStringLiteral("pin_changed"));
        deps.pairRequest = std::make_shared<NoOpPairRequestHandler>(QStringLiteral("pair_request"));
        deps.pairResponse = std::make_shared<NoOpPairResponseHandler>(QStringLiteral("pair_response"));
        deps.pairRevoked = std::make_shared<NoOpPairRevokedHandler>(QStringLiteral("pair_revoked"));
        deps.log = AppLogger::sync();
        const std::shared_ptr<SyncRequestHandlerImpl> handler = createSyncRequestHandler(std::move(deps));
        handler->start();
        qint64 applied = 0;
        Subscription appliedWatch = handler->onIncomingDataApplied().listen(
            [&applied](const SyncIncomingApplied& incoming) { applied += incoming.applied; });
        const int port = bench::await(server->start(config.firstPort));

        bench::LoopHoldMeter stalls(std::chrono::milliseconds(1));
        stalls.start();
        writePeerLine("port " + std::to_string(port));

        QEventLoop loop;
        bool reportAsked = false;
        QSocketNotifier input(0, QSocketNotifier::Read);
        std::string pending;
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char buffer[256];
            const ssize_t got = ::read(0, buffer, sizeof buffer);
            if (got <= 0) {
                loop.quit(); // the benchmark went away
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            if (pending.find("report\n") != std::string::npos) {
                reportAsked = true;
                loop.quit();
            }
        });
        loop.exec();
        input.setEnabled(false);
        if (!reportAsked) {
            return 1;
        }
        // The last batch is acknowledged once committed; whatever the handler still does ends here.
        QEventLoop idle;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (handler->processorsIdle()) {
                idle.quit();
            }
        });
        poll.start(5);
        idle.exec();
        const double stallMs = stalls.longestMs();
        const double stallCpuMs = stalls.longestCpuMs();
        if (logging) {
            logging->flush();
        }
        writePeerLine("report " + std::to_string(stallMs) + " " + std::to_string(stallCpuMs) + " " +
                      std::to_string(countRows(*device.database, QStringLiteral("changelogs"))) + " " +
                      std::to_string(countRows(*device.database, QStringLiteral("nodes"))) + " " +
                      std::to_string(applied));
        handler->stop();
        bench::awaitVoid(repository->shutdown());
        bench::awaitVoid(server->stop());
    } catch (const std::exception& error) {
        writePeerLine(std::string("error ") + error.what());
        return 1;
    }
    return 0;
}

// ---- the sending device, in the benchmark's process ----

// The receiving process of one run.
class ReceivingPeer {
public:
    ReceivingPeer(const QString& folder, bool logged) {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments(
            {QString::fromLatin1(kPeerSwitch), folder, logged ? QStringLiteral("1") : QStringLiteral("0")});
        // Whatever it writes besides its lines for us goes to a file, never into a pipe no one reads.
        m_process.setStandardErrorFile(QDir(folder).filePath(QStringLiteral("stderr.log")));
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            throw std::runtime_error("the receiving process did not start");
        }
        const QStringList port = expect(QStringLiteral("port"));
        m_port = port.value(1).toInt();
    }
    ~ReceivingPeer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    ReceivingPeer(const ReceivingPeer&) = delete;
    ReceivingPeer& operator=(const ReceivingPeer&) = delete;

    int port() const { return m_port; }

    struct Report {
        double stallMs = 0;
        double stallCpuMs = 0;
        qint64 storedRecords = 0;
        qint64 nodes = 0;
        qint64 applied = 0;
    };
    Report report() {
        m_process.write("report\n");
        const QStringList words = expect(QStringLiteral("report"));
        Report answer;
        answer.stallMs = words.value(1).toDouble();
        answer.stallCpuMs = words.value(2).toDouble();
        answer.storedRecords = words.value(3).toLongLong();
        answer.nodes = words.value(4).toLongLong();
        answer.applied = words.value(5).toLongLong();
        m_process.waitForFinished(30000);
        return answer;
    }

private:
    // The words of the next line for us, which must start with `word`; throws on its "error" line or
    // when it ends first.
    QStringList expect(const QString& word) {
        const QByteArray prefix(kPeerLinePrefix);
        const auto deadline = bench::StopWatch::now() + 120s;
        while (bench::StopWatch::now() < deadline) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (!line.startsWith(prefix)) {
                    continue;
                }
                const QStringList words =
                    QString::fromUtf8(line.mid(prefix.size())).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (words.value(0) == word) {
                    return words;
                }
                throw std::runtime_error("receiving process: " + QString::fromUtf8(line).toStdString());
            }
            if (m_process.state() == QProcess::NotRunning) {
                throw std::runtime_error("the receiving process ended before its \"" + word.toStdString() + "\" line");
            }
            m_process.waitForReadyRead(100);
        }
        throw std::runtime_error("no \"" + word.toStdString() + "\" line from the receiving process");
    }

    QProcess m_process;
    int m_port = 0;
};

// A's database: one migrated file holding the 100,000 records as recorded here, copied for every run.
QString senderDatabaseTemplate(const QList<ChangelogEntry>& entries) {
    static QTemporaryDir folder;
    static const QString file = [&entries] {
        const QString path = folder.filePath(QStringLiteral("sender.sqlite"));
        bench::createReplayDatabaseFile(path);
        db::Database database(bench::applicationDatabaseOptions(path));
        database.insertMany(bench::changelogRowsOf(entries));
        return path;
    }();
    return file;
}

struct RunResult {
    double seconds = 0;
    double stallMs = 0;
    double stallCpuMs = 0;
    ReceivingPeer::Report receiver;
};

// One run from A to a fresh B; the time from startSync to the end of the run's stream.
RunResult timeSyncRun(const QString& folder, const QList<ChangelogEntry>& entries, bool logged,
                      bench::ApplicationLogging* logging) {
    const QString senderFolder = QDir(folder).filePath(QStringLiteral("sender"));
    QDir().mkpath(senderFolder);
    if (!QFile::copy(senderDatabaseTemplate(entries), QDir(senderFolder).filePath(QStringLiteral("db.sqlite")))) {
        throw std::runtime_error("cannot copy the sender's database");
    }
    const QString receiverFolder = QDir(folder).filePath(QStringLiteral("receiver"));
    QDir().mkpath(receiverFolder);
    ReceivingPeer receiver(receiverFolder, logged);

    RunDevice device(senderFolder, kSenderDevice);
    device.pairWith(kReceiverDevice);
    SyncRepositoryParts parts = device.repositoryParts();
    parts.link = std::make_shared<OutboundPeerLinkImpl>(
        createLanDialer(device.scheduler), [] { return std::shared_ptr<DiscoveryRepository>(); }, device.scheduler);
    const std::shared_ptr<SyncRepositoryImpl> repository = createSyncRepository(parts);

    Peer target;
    target.id = DeviceId(kReceiverDevice);
    target.peerName = QStringLiteral("Receiver");
    target.ipAddress = QStringLiteral("127.0.0.1");
    target.port = receiver.port();
    target.projectIds = QStringList{bench::kReplayProject};
    target.lastSeen = device.wall->now();

    RunResult result;
    std::optional<SyncProgress> last;
    QString streamError;
    bool ended = false;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bench::LoopHoldMeter stalls(std::chrono::milliseconds(1));
    stalls.start();
    const auto start = bench::StopWatch::now();
    Subscription run = repository->startSync(target, bench::kReplayProject)
                           .listen([&last](const SyncProgress& value) { last = value; },
                                   [&](std::exception_ptr) {
                                       streamError = QStringLiteral("the run's stream failed");
                                       ended = true;
                                       loop.quit();
                                   },
                                   [&] {
                                       ended = true;
                                       loop.quit();
                                   });
    if (!ended) {
        bound.start(600s);
        loop.exec();
    }
    if (logging != nullptr) {
        logging->flush();
    }
    result.seconds = bench::seconds(bench::StopWatch::now() - start);
    result.stallMs = stalls.longestMs();
    result.stallCpuMs = stalls.longestCpuMs();
    if (!ended) {
        throw std::runtime_error("the run did not end within 600 s");
    }
    if (!streamError.isEmpty()) {
        throw std::runtime_error(streamError.toStdString());
    }
    if (!last || last->phase != SyncPhase::completed) {
        throw std::runtime_error(
            "the run did not complete: " +
            (last ? last->error.value_or(QStringLiteral("no error")) : QStringLiteral("no progress")).toStdString());
    }
    result.receiver = receiver.report();
    if (result.receiver.storedRecords != entries.size()) {
        throw std::runtime_error("the receiver stored " + std::to_string(result.receiver.storedRecords) + " of " +
                                 std::to_string(entries.size()) + " records");
    }
    bench::awaitVoid(repository->shutdown());
    return result;
}

// Seconds to replay and persist the records into a fresh file database in batches of `perBatch` (all in
// one when 0), the log lines it wrote included.
double timeLocalReplay(const QString& path, const QList<ChangelogEntry>& entries, qsizetype perBatch,
                       bench::ApplicationLogging* logging) {
    bench::createReplayDatabaseFile(path);
    bench::ReplayTarget target(path);
    const qsizetype step = perBatch > 0 ? perBatch : std::max<qsizetype>(1, entries.size());
    const auto start = bench::StopWatch::now();
    for (qsizetype offset = 0; offset < entries.size(); offset += step) {
        target.apply(entries.mid(offset, step));
    }
    if (logging != nullptr) {
        logging->flush();
    }
    return bench::seconds(bench::StopWatch::now() - start);
}

void BM_SyncRun(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const bool logged = state.range(1) != 0;
    const QList<ChangelogEntry> entries = bench::makeReplayRecords(records);
    QTemporaryDir folder;
    std::optional<bench::ApplicationLogging> logging;
    if (logged) {
        logging.emplace(folder.path());
    }
    double runTotal = 0;
    double localTotal = 0;
    double batchedTotal = 0;
    double senderStall = 0;
    double senderStallCpu = 0;
    double receiverStall = 0;
    double receiverStallCpu = 0;
    double load = 0;
    int run = 0;
    for (auto _ : state) {
        try {
            ++run;
            load += bench::loadAverage();
            const QString runFolder = folder.filePath(QStringLiteral("run%1").arg(run));
            const RunResult synced = timeSyncRun(runFolder, entries, logged, logging ? &*logging : nullptr);
            runTotal += synced.seconds;
            state.SetIterationTime(synced.seconds);
            if (synced.stallMs > senderStall) {
                senderStall = synced.stallMs;
                senderStallCpu = synced.stallCpuMs;
            }
            if (synced.receiver.stallMs > receiverStall) {
                receiverStall = synced.receiver.stallMs;
                receiverStallCpu = synced.receiver.stallCpuMs;
            }
            localTotal += timeLocalReplay(QDir(runFolder).filePath(QStringLiteral("local.sqlite")), entries, 0,
                                          logging ? &*logging : nullptr);
            batchedTotal += timeLocalReplay(QDir(runFolder).filePath(QStringLiteral("batched.sqlite")), entries,
                                            kRunBatchSize, logging ? &*logging : nullptr);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    state.counters["records_per_s"] = records * run / runTotal;
    state.counters["local_records_per_s"] = records * run / localTotal;
    state.counters["ratio_to_local"] = localTotal / runTotal;
    state.counters["ratio_to_local_batches_of_100"] = batchedTotal / runTotal;
    state.counters["run_ms"] = 1000.0 * runTotal / run;
    state.counters["local_ms"] = 1000.0 * localTotal / run;
    state.counters["local_batches_of_100_ms"] = 1000.0 * batchedTotal / run;
    state.counters["sender_stall_ms"] = senderStall;
    state.counters["sender_stall_cpu_ms"] = senderStallCpu;
    state.counters["receiver_stall_ms"] = receiverStall;
    state.counters["receiver_stall_cpu_ms"] = receiverStallCpu;
    state.counters["load1"] = load / run;
}

BENCHMARK(BM_SyncRun)
    ->ArgNames({"records", "logger"})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], tovrin::kPeerSwitch) == 0) {
        return tovrin::runReceivingPeer(argc, argv);
    }
    return tovrin::bench::runBenchmarks(argc, argv);
}
