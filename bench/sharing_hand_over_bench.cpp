// A whole project hand-over between two devices, one in each of two network namespaces joined by the
// veth pair lan0 (the owner, 10.77.0.1, measures and reports) and lan1 (the joiner, 10.77.0.2): the
// owner's and the joiner's real handlers, export, import and file transfer, each on a data folder of its
// own. The project: 10,000 nodes with details (70,002 rows) and 50 photos of 4 MiB (200 MiB).
//
// 1. Raw copy (baseline): the same 200 MiB read from the owner's photo files and written over one TCP
//    connection to the joiner, which writes them into files; from the owner's first byte to the joiner's
//    last file closed.
// 2. Share: from the joiner's "ready_to_receive" to its completion. Counters: the file phase's time
//    (first file announced to completion) and its MiB/s, "ratio" (the raw copy's time over the file
//    phase's; target >= 0.5), the whole share's time, and the snapshot's rows per second (ready to the
//    first file announced, rows as the owner counted them).
// 3. Resumed share: the same, with the joiner's connection aborted once in the middle of the file phase;
//    "chunks_sent_again" counts the chunks (snapshot and file) that reached the joiner twice (target <= 1).
//
// Both sides read one monotonic clock (steady_clock is shared across network namespaces) and meet through
// files in the folder they share. Where no namespace can be made the program says so and measures nothing.

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/retry_jitter.h"
#include "core/domain/services/runtime/system_clock.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/infrastructure/storage/shared_prefs_sync_session_key_store.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/detach.h"
#include "core/util/isolate_runner.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/domain/services/network_info_service.h"
#include "features/project_sharing/data/joiner/joiner_sync_handler.h"
#include "features/project_sharing/data/owner/owner_sync_handler.h"
#include "features/project_sharing/data/repositories/invite_repository_impl.h"
#include "features/project_sharing/data/services/database_import_service_impl.h"
#include "features/project_sharing/data/services/project_import_backup.h"
#include "features/project_sharing/data/services/qr_payload_generator.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"
#include "netns_bench_launch.h"
#include "netns_rendezvous.h"
#include "qt_benchmark_main.h"
#include "snapshot_bench_project.h"
#include "support/stub_discovery_repository.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

using namespace tovrin;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One program plays three roles, picked in main: the first start relaunches it into the two
// namespaces, where one process runs the benchmarks as the owner and the other answers as the
// joiner. A benchmark opens a numbered session by writing a mark that holds the kind of run; the
// joiner waits for those numbers in sequence, runs the receiving half and writes a "-done" mark
// with its results. Further marks ("-listening", "-offer") make one side wait until the other is
// ready. The raw copy has to run before the shares, because they take their ratio from the time it
// leaves in a global.
constexpr int kPhotos = 50;
constexpr qint64 kPhotoBytes = 4 * 1024 * 1024;
constexpr quint16 kRawPort = 47211;
constexpr int kServerPort = 8765;
const char* const kAddressA = "10.77.0.1";
const char* const kAddressB = "10.77.0.2";
const QString kOwnerDevice = QStringLiteral("01JD0000000000000000000001");
const QString kJoinerDevice = QStringLiteral("01JF0000000000000000000002");
const QString kJoinerUser = QStringLiteral("01JJ0000000000000000000003");
// The kinds travel as the content of a session's mark and the joiner compares them whole, so
// "share" and "share-cut" stay distinct. A kind it doesn't know would be run as a plain share,
// since only the raw copy and the cut are tested for.
const QByteArray kSessionRaw = "raw";
const QByteArray kSessionShare = "share";
const QByteArray kSessionCut = "share-cut";

using bench::isMarked;
using bench::mark;
using bench::markContent;
using bench::nowNanoseconds;
using bench::serveUntil;

// Runs a coroutine to its end from plain code by serving events meanwhile, so the sockets and
// timers it waits on keep working. The result is empty if the limit passes first, which callers
// test as a failure of its own.
template <typename T>
std::optional<T> finish(QCoro::Task<T> task, milliseconds limit = seconds(60)) {
    std::optional<T> result;
    // The lambda captures nothing and takes the task and the result's address as parameters:
    // parameters are kept in the coroutine's frame, whereas captures would live in the lambda
    // object.
    auto wrapper = [](QCoro::Task<T> inner, std::optional<T>* out) -> QCoro::Task<void> {
        out->emplace(co_await std::move(inner));
    }(std::move(task), &result);
    serveUntil([&] { return result.has_value(); }, limit);
    return result;
}

// The bytes depend on n alone, so the joiner can make photo n again and compare it with what
// arrived, without seeing the owner's file. Changing the formula is harmless as long as both
// processes run the same program.
QByteArray photoBytes(int n) {
    QByteArray bytes(kPhotoBytes, Qt::Uninitialized);
    // Unsigned arithmetic wraps by definition, so both sides get the same sequence. The seed
    // differs by photo: n = 0 mixes in 1, n = 1 mixes in 7920.
    quint32 state = 2166136261u ^ static_cast<quint32>(n * 7919 + 1);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        state = state * 16777619u + 0x9E3779B9u;
        // The top byte is taken because the low bits of such a multiply-and-add sequence repeat
        // after a few steps: the lowest bit has a period of 2 at most.
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Stands for either device: the owner's invites and the joiner's import each get one with their
// own id and name, so nothing is looked up on the machine, which both processes share.
class FixedIdentity final : public DeviceIdentityService {
public:
    FixedIdentity(QString id, QString name) : m_id(std::move(id)), m_name(std::move(name)) {}
    DeviceId getDeviceId() override { return DeviceId(m_id); }
    QString getDeviceName() override { return m_name; }

private:
    QString m_id;
    QString m_name;
};

// Gives the payload generator the owner's end of the veth pair as the one local address, whatever
// other interfaces the namespace has.
class FixedAddressNetworkInfo final : public NetworkInfoService {
public:
    QCoro::Task<QStringList> resolveLocalIps() override { co_return QStringList{QString::fromLatin1(kAddressA)}; }
};

// Discovery as far as sharing asks it: the server already listens, and nobody else has the project.
class SharingOnlyDiscovery final : public test::StubDiscoveryRepository {
public:
    QCoro::Task<void> ensureServerListening(QString) override { co_return; }
    QCoro::Task<FailureOr<QList<Peer>>> getPeersWithProject(QString) override { co_return Right(QList<Peer>{}); }
};

// Ids in sequence for the server: the prefix and 22 padded digits make 26 characters, and the
// first one ends in 1 because the counter is raised before use.
class BenchIds final : public IdGenerator {
public:
    QString generate() override { return QStringLiteral("01BS%1").arg(++m_next, 22, 10, QLatin1Char('0')); }

private:
    int m_next = 0;
};

// ---- the owner (lan0): the project, its photos, and the benchmarks

struct OwnerDevice {
    // The members are initialised before this body runs, so the project's folder and database and
    // the server can be used here. Photo n hangs on node n through three rows (media entry, image,
    // link), 150 rows in one transaction. A photo that cannot be written is reported and the
    // set-up goes on.
    OwnerDevice() {
        const DateTime at = DateTime::utc(2026, 1, 12, 8, 30);
        const QString images = project.folder.filePath(QStringLiteral("images"));
        QDir().mkpath(images);
        const QString userId = bench::snapshotBenchId('u', 1);
        project.database->transaction([&] {
            for (int n = 0; n < kPhotos; ++n) {
                const QString mediaId = bench::snapshotBenchId('m', n);
                const QString imageId = bench::snapshotBenchId('f', n);
                const QString relative = QStringLiteral("images/") + imageId + QStringLiteral(".jpg");
                QFile file(project.folder.filePath(relative));
                const QByteArray bytes = photoBytes(n);
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                    std::fprintf(stderr, "sharing_hand_over_bench: cannot write %s\n", qPrintable(file.fileName()));
                }
                // The raw copy later reads these same files in this order, so both measurements
                // move the same bytes.
                photoPaths << file.fileName();
                project.database->insert(db::MediaDatasCompanion::insert(
                    mediaId, userId, bench::snapshotBenchId('n', n), QStringLiteral("Photos"), at, at));
                project.database->insert(db::ImagesCompanion::insert(imageId, relative, at, at));
                project.database->insert(
                    db::MediaDataImagesCompanion::insert(bench::snapshotBenchId('l', n), mediaId, imageId));
            }
        });
        const std::optional<int> port = finish(server->start(kServerPort));
        // An empty optional also compares unequal to the port, so a start that ran into the time
        // limit is reported here as well.
        if (port != kServerPort) {
            std::fprintf(stderr, "sharing_hand_over_bench: the server could not listen on %d\n", kServerPort);
        }
    }

    // One share: a fresh offer for the joiner, served until it is complete.
    bool share(const QString& session) {
        // A new handler for each share keeps the state of one session out of the next, while the
        // server, the keys and the project are shared by all of them.
        auto handler = std::make_shared<OwnerSyncHandler>(server, invites, generator, project.service, files, keys,
                                                          random, scheduler, wall);
        const auto offer = finish(handler->generateQrPayload(kOwnerDevice, QStringLiteral("Owner PC"),
                                                             project.projectId, QStringLiteral("Plant")));
        if (!offer || offer->isLeft()) {
            std::fprintf(stderr, "sharing_hand_over_bench: no offer\n");
            return false;
        }
        bool complete = false;
        bool failed = false;
        // Subscribed before the offer is published below, so that no event of a quick joiner is
        // missed. The flags only ever go from false to true, and an error outweighs a completion
        // seen earlier or later.
        Subscription listening = handler->listenForJoiner().listen([&](const InitialSyncEvent& event) {
            complete = complete || std::holds_alternative<SyncCompleteEvent>(event);
            failed = failed || std::holds_alternative<SyncErrorEvent>(event);
        });
        mark(session + QStringLiteral("-offer"), offer->right().toQrString().toUtf8());
        // The joiner's "-done" also ends this wait: a join that fails on the far side may raise no
        // event here, and the owner would otherwise sit out the 300 seconds.
        serveUntil([&] { return complete || failed || isMarked(session + QStringLiteral("-done")); }, seconds(300));
        // The owner can be complete before the joiner has compared its files and written its
        // counters. Waiting for the mark keeps events served until then and lets the caller read
        // the counters straight after this returns.
        serveUntil([&] { return isMarked(session + QStringLiteral("-done")); }, seconds(30));
        listening.cancel();
        finish(handler->stopSharing(true));
        return complete && !failed;
    }

    // The photos' bytes over one TCP connection to the joiner's copy receiver; seconds, or none.
    std::optional<double> rawCopy(const QString& session) {
        if (!serveUntil([&] { return isMarked(session + QStringLiteral("-listening")); }, seconds(30))) {
            return std::nullopt;
        }
        QTcpSocket socket;
        // Taken before the connect, so setting up the connection and reading the photos from disk
        // are part of the baseline's time.
        const qint64 start = nowNanoseconds();
        socket.connectToHost(QHostAddress(QString::fromLatin1(kAddressB)), kRawPort);
        if (!socket.waitForConnected(10000)) {
            return std::nullopt;
        }
        for (const QString& path : photoPaths) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                return std::nullopt;
            }
            while (!file.atEnd()) {
                socket.write(file.read(SyncFileTransferService::kChunkSize));
                // The socket sends while events are served, so this wait both moves the data and
                // bounds the memory: the next piece is read once fewer than four chunks are
                // queued. Without it the whole 200 MiB could pile up in the socket's buffer.
                serveUntil([&] { return socket.bytesToWrite() < 4 * SyncFileTransferService::kChunkSize; },
                           seconds(30));
            }
        }
        serveUntil([&] { return socket.bytesToWrite() == 0; }, seconds(30));
        // An empty send buffer doesn't mean that the far side has written its files, so the end
        // time is the one the joiner puts in its mark. With a start of 5,000,000,000 ns and a mark
        // of 7,500,000,000 ns the copy took 2.5 s.
        if (!serveUntil([&] { return isMarked(session + QStringLiteral("-done")); }, seconds(60))) {
            return std::nullopt;
        }
        socket.close();
        return static_cast<double>(markContent(session + QStringLiteral("-done")).toLongLong() - start) / 1e9;
    }

    // The order of the members matters: they are initialised from top to bottom, and later ones
    // are built from earlier ones, such as the server from the clock and the scheduler, the
    // generator from the server and the invites, and the keys from the folder above them.
    bench::SnapshotBenchProject project;
    QStringList photoPaths;
    std::shared_ptr<SystemWallClock> wall = std::make_shared<SystemWallClock>();
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<SystemSecureRandom> random = std::make_shared<SystemSecureRandom>();
    std::shared_ptr<WebSocketServerServiceImpl> server = createWebSocketServerService(
        std::make_shared<SystemClock>(wall), wall, scheduler, std::make_shared<BenchIds>());
    std::shared_ptr<InviteRepositoryImpl> invites = std::make_shared<InviteRepositoryImpl>(
        random, std::make_shared<FixedIdentity>(kOwnerDevice, QStringLiteral("Owner PC")), wall);
    std::shared_ptr<QrPayloadGenerator> generator = std::make_shared<QrPayloadGenerator>(
        server, std::make_shared<FixedAddressNetworkInfo>(), std::make_shared<SharingOnlyDiscovery>(), invites, wall);
    std::shared_ptr<SyncFileTransferService> files =
        std::make_shared<SyncFileTransferService>(project.database, project.storage, std::make_shared<IsolateRunner>(),
                                                  std::make_shared<InMemoryPreferenceStore>());
    QTemporaryDir keyFolder;
    std::shared_ptr<SharedPrefsSyncSessionKeyStore> keys = std::make_shared<SharedPrefsSyncSessionKeyStore>(
        std::make_shared<InMemoryPreferenceStore>(), random, keyFolder.path());
};

// Built on the first call, which comes after requestSession has marked the session. The joiner is
// then already waiting, so making the project and its photos has to fit into its limits: 30 s for
// the copy's connection, 120 s for an offer. The joiner's process doesn't call this and so builds
// no project.
OwnerDevice& owner() {
    static OwnerDevice device;
    return device;
}

// Counts on across the benchmarks of the process. The joiner waits for s1, s2 and so on without
// skipping, so a gap or a restart in the numbers would leave the two sides waiting for different
// sessions.
int g_session = 0;

QString requestSession(const QByteArray& kind) {
    const QString session = QStringLiteral("s%1").arg(++g_session);
    mark(session, kind);
    return session;
}

// Finds one "name value" line in the joiner's report. The empty piece after the last line break
// has a single part and is passed over; a name that isn't there gives -1, which can't be mistaken
// for the 1 that "complete" must have.
double readCounter(const QString& session, const char* name) {
    const QByteArray content = markContent(session + QStringLiteral("-done"));
    for (const QByteArray& line : content.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2 && parts[0] == name) {
            return parts[1].toDouble();
        }
    }
    return -1;
}

// Handed from the raw copy to the shares. It stays empty when the copy is filtered out or fails,
// and the shares then leave out the ratio and the target.
std::optional<double> g_rawSeconds;

void BM_RawTcpCopy(benchmark::State& state) {
    for (auto _ : state) {
        const QString session = requestSession(kSessionRaw);
        g_rawSeconds = owner().rawCopy(session);
        if (!g_rawSeconds) {
            state.SkipWithError("the raw copy did not finish");
            return;
        }
        state.SetIterationTime(*g_rawSeconds);
    }
    // The sizes come to 200 MiB, so a copy of 2.5 s gives 80 MiB/s.
    state.counters["MiB_per_s"] = static_cast<double>(kPhotos * kPhotoBytes) / (1 << 20) / *g_rawSeconds;
}
BENCHMARK(BM_RawTcpCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void shareOnce(benchmark::State& state, const QByteArray& kind) {
    for (auto _ : state) {
        const QString session = requestSession(kind);
        // Both sides must agree: the owner saw the completion without an error, and the joiner
        // reported it with its three points in time. Only then do the counters below exist.
        if (!owner().share(session) || readCounter(session, "complete") != 1) {
            state.SkipWithError("the share did not complete");
            return;
        }
        // The two phases meet at the first announced file, so database_s and files_s add up to
        // whole_s, apart from rounding.
        const double whole = readCounter(session, "whole_s");
        const double files = readCounter(session, "files_s");
        const double database = readCounter(session, "database_s");
        state.SetIterationTime(whole);
        state.counters["files_s"] = files;
        state.counters["files_MiB_per_s"] = static_cast<double>(kPhotos * kPhotoBytes) / (1 << 20) / files;
        state.counters["rows_per_s"] = readCounter(session, "rows") / database;
        state.counters["rows"] = readCounter(session, "rows");
        state.counters["chunks_sent_again"] = readCounter(session, "twice");
        // A photo that arrived damaged lowers this number below 50 but doesn't fail the benchmark,
        // so it has to be read along with the speed.
        state.counters["files_whole"] = readCounter(session, "files_whole");
        // The first connection is not a reconnect: two successful dials, as after one cut, give 1.
        state.counters["reconnects"] = readCounter(session, "connections") - 1;
        if (g_rawSeconds) {
            // With a raw copy of 2 s and a file phase of 3.2 s the ratio is 0.625 and the target
            // counts as met; a file phase of 5 s gives 0.4 and a 0.
            state.counters["ratio"] = *g_rawSeconds / files;
            state.counters["meets_50pct_target"] = *g_rawSeconds / files >= 0.5 ? 1 : 0;
        }
    }
}

void BM_Share(benchmark::State& state) {
    shareOnce(state, kSessionShare);
}
BENCHMARK(BM_Share)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ShareResumedInTheFilePhase(benchmark::State& state) {
    shareOnce(state, kSessionCut);
}
BENCHMARK(BM_ShareResumedInTheFilePhase)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- the joiner (lan1)

// The joiner's dialer: counts the chunks that arrive, notes when the file phase starts, and aborts the
// connection once after `cutAfterFileChunks` file chunks.
class CountingDialer final : public LanDialer {
public:
    CountingDialer(std::shared_ptr<LanDialer> inner, std::optional<int> cutAfterFileChunks)
        : m_inner(std::move(inner)), m_cutAfter(cutAfterFileChunks) {}

    QCoro::Task<std::unique_ptr<TcpConnection>> connectSocket(QString host, quint16 port, QString purpose,
                                                              milliseconds timeout) override {
        return m_inner->connectSocket(std::move(host), port, std::move(purpose), timeout);
    }
    QCoro::Task<std::unique_ptr<QWebSocket>> connectWebSocket(QString url,
                                                              std::optional<milliseconds> timeout) override {
        auto dialling = m_inner->connectWebSocket(std::move(url), timeout);
        std::unique_ptr<QWebSocket> socket = co_await std::move(dialling);
        // A dial that yields no socket is not counted. The listener is attached before the socket
        // is handed on, so it sees the frames from the first one and runs ahead of slots connected
        // later. It holds a bare pointer to this dialer, which therefore has to outlive its
        // sockets.
        if (socket) {
            ++connections;
            QWebSocket* raw = socket.get();
            QObject::connect(raw, &QWebSocket::textMessageReceived, raw,
                             [this, raw](const QString& text) { take(text, raw); });
        }
        co_return socket;
    }

    // Adds up the arrivals beyond the first: a chunk seen once adds 0, one seen three times adds
    // 2. An entry is made on arrival, so no count is below 1.
    int twice() const {
        int count = 0;
        for (const auto& [index, times] : dbChunks) {
            count += times - 1;
        }
        for (const auto& [key, times] : fileChunks) {
            count += times - 1;
        }
        return count;
    }

    // Keyed by the chunk's index alone, so the count holds as long as an index is used once in the
    // whole snapshot. File chunks need the file's id as well, since their numbers are kept per
    // file.
    std::map<qint64, int> dbChunks;
    std::map<std::pair<QString, qint64>, int> fileChunks;
    std::optional<qint64> firstFileAt;
    int connections = 0;

private:
    void take(const QString& text, QWebSocket* socket) {
        // Only the head of a frame is read: its type and the chunk's numbers come before the data.
        const QStringView head = QStringView(text).left(200);
        if (head.contains(u"\"db_sync_chunk\"")) {
            const WsSyncMessage message = WsSyncMessage::fromJson(text, DateTime());
            ++dbChunks[(*message.payload())["chunk_index"].get<qint64>()];
        } else if (head.contains(u"\"sharing_file_begin\"")) {
            // Kept from the first announcement, so files announced later, or again after a
            // reconnect, don't move the start of the file phase.
            if (!firstFileAt) {
                firstFileAt = nowNanoseconds();
            }
        } else if (head.contains(u"\"sharing_file_chunk\"")) {
            const WsSyncMessage message = WsSyncMessage::fromJson(text, DateTime());
            const Json& payload = *message.payload();
            ++fileChunks[{payload["file_id"].get<QString>(), payload["chunkIndex"].get<qint64>()}];
            // The map's size counts distinct chunks, so repeated ones don't bring the cut forward.
            // The flag belongs to the dialer and not to the socket, so the connection made after
            // the cut is left alone.
            if (m_cutAfter && !m_cut && static_cast<int>(fileChunks.size()) >= *m_cutAfter) {
                m_cut = true;
                // Put off to the next turn of the event loop, so the handler still gets the frame
                // being delivered before the socket is aborted. With the socket as context, the
                // timer is dropped if the socket is gone by then.
                QTimer::singleShot(0, socket, [socket] { socket->abort(); });
            }
        }
    }

    std::shared_ptr<LanDialer> m_inner;
    std::optional<int> m_cutAfter;
    bool m_cut = false;
};

// One join into a fresh data folder; the counters as "name value" lines.
QByteArray runJoin(const QString& session, bool cut) {
    // Declared first and so removed last, after the database and the storage that work in it. A
    // new folder for each join means that no photo or chunk of an earlier session can be taken as
    // already present.
    QTemporaryDir folder;
    auto database = std::make_shared<test::MigratedDatabase>(folder.filePath(QStringLiteral("db.sqlite")));
    const DateTime at = DateTime::utc(2026, 1, 12, 8, 30);
    database->insert(db::UsersCompanion::insert(kJoinerUser, QStringLiteral("Joiner"), QStringLiteral("joi"),
                                                QStringLiteral("joiner@example.com"), at, at));
    const QString root = folder.path();
    auto storage = std::make_shared<ImageStorageService>([root]() -> QCoro::Task<QString> { co_return root; });
    bench::awaitVoid(storage->initialize());
    auto wall = std::make_shared<SystemWallClock>();
    auto scheduler = std::make_shared<QtScheduler>();
    auto random = std::make_shared<SystemSecureRandom>();
    // The cut comes at 50 * 4 / 2 = 100 distinct file chunks, which is halfway when a photo
    // travels as four chunks. Change the 4 together with the photo or chunk size.
    auto dialer = std::make_shared<CountingDialer>(createLanDialer(scheduler),
                                                   cut ? std::optional<int>(kPhotos * 4 / 2) : std::nullopt);
    JoinerSyncHandlerDeps deps;
    deps.import = createDatabaseImportService(
        database, std::make_shared<SystemClock>(wall), std::make_shared<IsolateRunner>(), storage,
        std::make_shared<FixedIdentity>(kJoinerDevice, QStringLiteral("Joiner PC")),
        std::make_shared<ProjectImportBackup>(database, root));
    deps.discovery = std::make_shared<SharingOnlyDiscovery>();
    deps.files = std::make_shared<SyncFileTransferService>(database, storage, std::make_shared<IsolateRunner>(),
                                                           std::make_shared<InMemoryPreferenceStore>());
    deps.keys = std::make_shared<SharedPrefsSyncSessionKeyStore>(std::make_shared<InMemoryPreferenceStore>(), random,
                                                                 folder.filePath(QStringLiteral("keys")));
    deps.dialer = dialer;
    deps.scheduler = scheduler;
    deps.wallClock = wall;
    deps.jitter = std::make_shared<SharedRetryJitter>();
    auto handler = std::make_shared<JoinerSyncHandler>(deps);

    if (!serveUntil([&] { return isMarked(session + QStringLiteral("-offer")); }, seconds(120))) {
        std::fprintf(stderr, "sharing_hand_over_bench: no offer from the owner\n");
        // Failures are reported in the same format as results: the caller writes this into the
        // "-done" mark, so the owner stops waiting and reads a 0 for "complete".
        return "complete 0\n";
    }
    const FailureOr<QrPayload> offer =
        handler->parseQrCode(QString::fromUtf8(markContent(session + QStringLiteral("-offer"))));
    if (offer.isLeft()) {
        return "complete 0\n";
    }
    std::optional<qint64> readyAt;
    std::optional<qint64> completeAt;
    qint64 rows = 0;
    bool failed = false;
    Subscription listening =
        handler->connectAndJoin(kJoinerDevice, QStringLiteral("Joiner PC"), kJoinerUser, offer.right())
            .listen([&](const InitialSyncEvent& event) {
                // Only the first acceptance starts the clock and confirms; one that comes again
                // after a reconnect falls through without effect. The time is taken before the
                // confirmation is sent, so the owner's whole reply is measured.
                if (std::holds_alternative<JoinAcceptedEvent>(event) && !readyAt) {
                    readyAt = nowNanoseconds();
                    detach(handler->confirmReadyToReceive(), QStringLiteral("bench confirm"));
                } else if (const auto* complete = std::get_if<SyncCompleteEvent>(&event)) {
                    completeAt = nowNanoseconds();
                    rows = complete->rows;
                } else if (const auto* error = std::get_if<SyncErrorEvent>(&event)) {
                    std::fprintf(stderr, "sharing_hand_over_bench: the join failed: %s (%s)\n",
                                 qPrintable(error->message), qPrintable(error->error.value_or(QString())));
                    failed = true;
                } else if (const auto* lost = std::get_if<OwnerDisconnectedEvent>(&event)) {
                    std::fprintf(stderr, "sharing_hand_over_bench: the owner went: %s\n", qPrintable(lost->reason));
                    failed = true;
                } else if (std::holds_alternative<ConnectionTimeoutEvent>(event)) {
                    std::fprintf(stderr, "sharing_hand_over_bench: the owner could not be reached\n");
                    failed = true;
                }
            });
    serveUntil([&] { return completeAt.has_value() || failed; }, seconds(300));
    // The callback refers to local variables of this function and to the handler, so it is
    // cancelled before the handler is torn down.
    listening.cancel();
    int whole = 0;
    for (int n = 0; n < kPhotos; ++n) {
        QFile file(
            folder.filePath(QStringLiteral("images/") + bench::snapshotBenchId('f', n) + QStringLiteral(".jpg")));
        // Done after the completion was timed, so making and comparing 200 MiB doesn't count in
        // the share's time. A missing file, or one that differs in a single byte, adds 0.
        whole += file.open(QIODevice::ReadOnly) && file.readAll() == photoBytes(n) ? 1 : 0;
    }
    finish(handler->cancelJoin());
    handler.reset();
    // The phases can't be told apart without all three times, so a join that completed but saw no
    // file announced is reported as not complete.
    if (!completeAt || !readyAt || !dialer->firstFileAt) {
        std::fprintf(stderr,
                     "sharing_hand_over_bench: the join did not complete (accepted %d, files %d, complete %d)\n",
                     readyAt ? 1 : 0, dialer->firstFileAt ? 1 : 0, completeAt ? 1 : 0);
        return "complete 0\n";
    }
    // The names are the ones shareOnce asks readCounter for, with one space before the value; a
    // name changed on one side only would read as -1.
    QByteArray out = "complete 1\n";
    out += "whole_s " + QByteArray::number(static_cast<double>(*completeAt - *readyAt) / 1e9, 'g', 10) + '\n';
    out +=
        "files_s " + QByteArray::number(static_cast<double>(*completeAt - *dialer->firstFileAt) / 1e9, 'g', 10) + '\n';
    out +=
        "database_s " + QByteArray::number(static_cast<double>(*dialer->firstFileAt - *readyAt) / 1e9, 'g', 10) + '\n';
    out += "rows " + QByteArray::number(rows) + '\n';
    out += "twice " + QByteArray::number(dialer->twice()) + '\n';
    out += "connections " + QByteArray::number(dialer->connections) + '\n';
    out += "files_whole " + QByteArray::number(whole) + '\n';
    return out;
}

// The copy receiver of the baseline: every byte into files of the photos' size; the mark carries the time
// the last file was closed.
void runRawReceiver(const QString& session) {
    QTemporaryDir folder;
    QTcpServer server;
    if (!server.listen(QHostAddress(QString::fromLatin1(kAddressB)), kRawPort)) {
        std::fprintf(stderr, "sharing_hand_over_bench: the copy port cannot be bound\n");
        return;
    }
    QTcpSocket* socket = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { socket = server.nextPendingConnection(); });
    // Written once the port is bound, because the owner connects as soon as it sees the mark. If
    // the binding failed there is no mark, and the owner gives up after 30 s.
    mark(session + QStringLiteral("-listening"));
    if (!serveUntil([&] { return socket != nullptr; }, seconds(30))) {
        return;
    }
    qint64 received = 0;
    int index = 0;
    std::unique_ptr<QFile> file;
    const auto drain = [&] {
        while (socket->bytesAvailable() > 0 && index < kPhotos) {
            if (!file) {
                file = std::make_unique<QFile>(folder.filePath(QStringLiteral("copy-%1.jpg").arg(index)));
                file->open(QIODevice::WriteOnly);
            }
            // A read stops at the end of the current file, so none spans two photos: with
            // 4,000,000 bytes received, at most 194,304 more are taken. The rest stays in the
            // socket for the next turn of the loop, which opens the next file.
            const QByteArray bytes = socket->read(std::min<qint64>(kPhotoBytes - received, 1 << 20));
            file->write(bytes);
            received += bytes.size();
            if (received == kPhotoBytes) {
                file->close();
                file.reset();
                received = 0;
                ++index;
            }
        }
    };
    QObject::connect(socket, &QTcpSocket::readyRead, drain);
    // Bytes that came in before the slot was connected have already been signalled, and if they
    // were the last ones no further signal would follow, so they are fetched by hand once.
    drain();
    serveUntil([&] { return index == kPhotos; }, seconds(120));
    mark(session + QStringLiteral("-done"), QByteArray::number(nowNanoseconds()));
}

int runJoinerSide(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const auto ownerGone = [] { return isMarked(QStringLiteral("a-done")); };
    for (int n = 1;; ++n) {
        const QString session = QStringLiteral("s%1").arg(n);
        // Ends when the owner has finished or when no new session appears within 600 s. The
        // owner's mark is checked again because the wait ends in the same way for either mark.
        if (!serveUntil([&] { return ownerGone() || isMarked(session); }, seconds(600)) || ownerGone()) {
            return 0;
        }
        const QByteArray kind = markContent(session);
        if (kind == kSessionRaw) {
            runRawReceiver(session);
        } else {
            // The raw receiver writes its own mark, as that carries its end time; for a share the
            // mark is written here, whatever way the join ended.
            mark(session + QStringLiteral("-done"), runJoin(session, kind == kSessionCut));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const QString side = qEnvironmentVariable(test::kSideVariable);
    // No side set means the program was started by hand: it measures nothing in this process and
    // returns what the relaunch returns.
    if (side.isEmpty()) {
        QCoreApplication application(argc, argv);
        return bench::relaunchInNetworkNamespaces("sharing_hand_over_bench", argc, argv, true);
    }
    if (side == QLatin1String("lan1")) {
        return runJoinerSide(argc, argv);
    }
    // The guard writes the mark on leaving main, after the benchmarks have returned, and so
    // releases the joiner from its wait for a next session. Without it the joiner would stay for
    // up to 600 s.
    const auto done = qScopeGuard([] { mark(QStringLiteral("a-done")); });
    return bench::runBenchmarks(argc, argv);
}
