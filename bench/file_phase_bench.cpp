// The file phase of a sync session against a raw copy of the same bytes, in the same run:
// - file phase: 20 images of 12 MiB sent by the client's file phase (announce, resume point, 1 MiB chunks as
//   base64 frames, acknowledgement) over a loopback WebSocket to a receiver that writes them through the
//   chunked receiver into its storage folder;
// - baseline: the same 240 MiB read from the same files and written over a loopback TCP connection to a
//   receiver that writes them into files.
// Counters: MB/s of both, "ratio" (file phase as a share of the raw copy; target >= 0.5) and
// "stall_ms", the longest time the event loop did not run a 5 ms timer during the file phase (target <= 50).

#include "bench_support.h"
#include "core/domain/services/runtime/system_clock.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/detach.h"
#include "core/util/isolate_runner.h"
#include "features/changelog_sync/data/files/sync_file_frame_receiver.h"
#include "features/changelog_sync/data/files/sync_send_operations_file_transfers.h"
#include "features/changelog_sync/data/network/frame_queue.h"
#include "qt_benchmark_main.h"
#include "support/migrated_database.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <deque>

namespace {

using namespace tovrin;
using namespace std::chrono_literals;

constexpr int kBenchFiles = 20;
// A whole number of chunks, so no transfer ends on a short chunk. The raw copy uses this same
// length to cut its byte stream into files.
constexpr qint64 kBenchFileBytes = 12 * SyncFileTransferService::kChunkSize;

// Zero-pads the number to 25 digits after the "F", so every id has 26 characters and differs only
// in its last digits.
QString benchFileId(int n) {
    return QStringLiteral("F%1").arg(n, 25, 10, QLatin1Char('0'));
}

// One side of the transfer, with its own folder, database and storage. Members initialise in
// declaration order, so database and storage must stay above files, which is built from them. The
// folder must exist before construction, because SQLite creates the database file but not its
// directory.
struct BenchDevice {
    explicit BenchDevice(const QString& folderPath)
        : folder(folderPath),
          database(std::make_shared<test::MigratedDatabase>(folderPath + QStringLiteral("/db.sqlite"))),
          storage(std::make_shared<ImageStorageService>([f = folderPath]() -> QCoro::Task<QString> { co_return f; })),
          files(std::make_shared<SyncFileTransferService>(database, storage, std::make_shared<IsolateRunner>(),
                                                          std::make_shared<InMemoryPreferenceStore>())) {
        bench::awaitVoid(storage->initialize());
    }
    // Inserts only the database row. Putting a file at the relative path is left to the caller.
    void addImage(const QString& id, const QString& relative) {
        const DateTime at = DateTime::utc(2026, 3, 5, 9);
        database->insert(db::ImagesCompanion::insert(id, relative, at, at));
    }
    QString folder;
    std::shared_ptr<test::MigratedDatabase> database;
    std::shared_ptr<ImageStorageService> storage;
    std::shared_ptr<SyncFileTransferService> files;
};

// The receiving peer: frames go one at a time through the file frame receiver; replies go back.
class BenchReceiver {
public:
    BenchReceiver(std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<Clock> clock)
        : m_receiver(std::move(files), std::move(clock), std::make_shared<SystemWallClock>()) {
        // Port 0 lets the system pick a free port, so url() has to ask the server for the real
        // one.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            // The socket is a child of the server and is deleted with it, so nothing here frees
            // it.
            m_socket = m_server.nextPendingConnection();
            applyWsTransportLimits(*m_socket);
            QObject::connect(m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
                m_pending.push_back(text);
                if (!m_busy) {
                    // Set before the coroutine starts. A drain that finished without suspending
                    // would clear the flag first, and setting it afterwards would leave it true
                    // with nothing running, so later frames would only pile up.
                    m_busy = true;
                    detach(drain(), QStringLiteral("bench receiver"));
                }
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort())); }

private:
    // Works through the queue until it is empty. Frames that arrive while handle() is suspended
    // are only appended, and the same loop picks them up, which keeps frames and their replies in
    // arrival order.
    QCoro::Task<void> drain() {
        while (!m_pending.empty()) {
            // Copied, not referenced, because pop_front() destroys the element while the text is
            // still needed.
            const QString text = m_pending.front();
            m_pending.pop_front();
            const WsChangelogMessage frame = WsChangelogMessage::fromJson(text, DateTime::utc(2026, 3, 5, 9));
            const QList<WsChangelogMessage> replies = co_await m_receiver.handle(frame, QStringLiteral("bench"));
            for (const WsChangelogMessage& reply : replies) {
                m_socket->sendTextMessage(reply.toJson());
            }
        }
        // Nothing suspends between the last empty check and this line, so a handler on the same
        // thread cannot queue a frame in between and leave it stranded.
        m_busy = false;
    }

    QWebSocketServer m_server{QStringLiteral("bench"), QWebSocketServer::NonSecureMode};
    SyncFileFrameReceiver m_receiver;
    QWebSocket* m_socket = nullptr;
    std::deque<QString> m_pending;
    bool m_busy = false;
};

// The raw copy: every file's bytes over one TCP connection, written into files on the other side.
double rawCopySeconds(const QStringList& sources, const QString& targetFolder) {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, server.serverPort());
    sender.waitForConnected(5000);
    // No event loop is running yet, so the pending connection has to be waited for explicitly
    // before it can be taken.
    server.waitForNewConnection(5000);
    QTcpSocket* receiving = server.nextPendingConnection();
    const qint64 total = kBenchFileBytes * sources.size();
    qint64 received = 0;
    int fileIndex = 0;
    QFile target;
    QEventLoop loop;
    QObject::connect(receiving, &QTcpSocket::readyRead, [&] {
        while (receiving->bytesAvailable() > 0) {
            if (!target.isOpen()) {
                target.setFileName(targetFolder + QStringLiteral("/raw%1").arg(fileIndex));
                target.open(QIODevice::WriteOnly);
            }
            // TCP keeps no file boundaries, so each read is capped at what the current file still
            // lacks. With 11.5 of 12 MiB written, at most 0.5 MiB is read, and the bytes after it
            // open the next file.
            const qint64 room = kBenchFileBytes - target.size();
            const QByteArray bytes = receiving->read(std::min<qint64>(room, 1 << 20));
            target.write(bytes);
            received += bytes.size();
            if (target.size() == kBenchFileBytes) {
                target.close();
                ++fileIndex;
            }
        }
        if (received == total) {
            loop.quit();
        }
    });
    const auto start = bench::StopWatch::now();
    int next = 0;
    QFile source;
    auto feed = [&] {
        // Bounds the unsent data, as the socket would otherwise buffer all files in memory. The
        // first call queues four 1 MiB blocks and stops at 4 MiB; each bytesWritten signal then
        // tops it up.
        while (sender.bytesToWrite() < 4 * (1 << 20) && next < sources.size()) {
            if (!source.isOpen()) {
                source.setFileName(sources[next]);
                source.open(QIODevice::ReadOnly);
            }
            const QByteArray bytes = source.read(1 << 20);
            sender.write(bytes);
            if (source.atEnd()) {
                source.close();
                ++next;
            }
        }
    };
    QObject::connect(&sender, &QTcpSocket::bytesWritten, feed);
    // Starts the cycle: bytesWritten fires only after something has been sent.
    feed();
    loop.exec();
    return bench::seconds(bench::StopWatch::now() - start);
}

void BM_FilePhaseVsRawTcpCopy(benchmark::State& state) {
    for (auto _ : state) {
        // Declared first so it is destroyed last, after the databases and files inside it are
        // closed.
        QTemporaryDir scratch;
        QDir(scratch.path()).mkpath(QStringLiteral("source"));
        QDir(scratch.path()).mkpath(QStringLiteral("target"));
        QDir(scratch.path()).mkpath(QStringLiteral("raw"));
        BenchDevice source(scratch.path() + QStringLiteral("/source"));
        BenchDevice target(scratch.path() + QStringLiteral("/target"));
        QStringList ids;
        QStringList paths;
        QDir().mkpath(source.folder + QStringLiteral("/images"));
        for (int i = 0; i < kBenchFiles; ++i) {
            ids << benchFileId(i);
            const QString relative = QStringLiteral("images/photo%1.jpg").arg(i);
            QByteArray bytes(kBenchFileBytes, Qt::Uninitialized);
            for (qint64 b = 0; b < bytes.size(); ++b) {
                // A repeatable pattern that shifts with the file index: byte 1 is 131 >> 3 = 16 in
                // file 0 and 138 >> 3 = 17 in file 1.
                bytes[b] = static_cast<char>((b * 131 + i * 7) >> 3);
            }
            QFile file(source.folder + QLatin1Char('/') + relative);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            file.close();
            paths << file.fileName();
            source.addImage(ids.back(), relative);
            // The target knows the same id, but its row names a path that is never written here,
            // so no image bytes are there beforehand.
            target.addImage(ids.back(), QStringLiteral("images/none.jpg"));
        }

        // Finishes before the session is set up, so the two measurements never compete for the
        // event loop.
        const double rawSeconds = rawCopySeconds(paths, scratch.path() + QStringLiteral("/raw"));

        auto wall = std::make_shared<SystemWallClock>();
        auto scheduler = std::make_shared<QtScheduler>();
        auto clock = std::make_shared<SystemClock>(wall);
        BenchReceiver receiver(target.files, clock);
        QWebSocket socket;
        applyWsTransportLimits(socket);
        QEventLoop connected;
        QObject::connect(&socket, &QWebSocket::connected, &connected, &QEventLoop::quit);
        socket.open(receiver.url());
        // The server lives on this thread too, so the loop must run for the handshake to complete
        // on both ends.
        connected.exec();
        FrameQueue frames(scheduler, wall, AppLogger::sync());
        frames.attach(&socket);
        SyncSendOperationsFileTransfers sender(source.files, clock, wall, scheduler);

        // The longest gap between two ticks of a 5 ms timer, less the 5 ms.
        auto last = bench::StopWatch::now();
        bench::StopWatch::duration longest{};
        Timer tick = scheduler->periodic(5ms, [&] {
            const auto now = bench::StopWatch::now();
            longest = std::max(longest, now - last);
            last = now;
        });
        const auto start = bench::StopWatch::now();
        // The receiver runs on this same event loop, so the stall figure includes work that either
        // side does on this thread.
        const FileTransferResult result = bench::await(sender.sendImageFilesToPeer(&socket, &frames, ids));
        const double phaseSeconds = bench::seconds(bench::StopWatch::now() - start);
        tick.cancel();
        // The rates below assume all files arrived, so a partial transfer is reported as an error
        // instead of a misleading speed.
        if (result.filesAcked != kBenchFiles) {
            state.SkipWithError("not every file was acknowledged");
            return;
        }
        const double megabytes = static_cast<double>(kBenchFileBytes) * kBenchFiles / 1e6;
        state.counters["phase_MBps"] = megabytes / phaseSeconds;
        state.counters["raw_MBps"] = megabytes / rawSeconds;
        // Both phases move the same bytes, so the ratio of speeds reduces to inverted times: 0.5 s
        // raw against 0.8 s gives 0.625.
        state.counters["ratio"] = rawSeconds / phaseSeconds;
        // Takes off the timer's normal interval: a longest gap of 62 ms counts as a 57 ms stall.
        state.counters["stall_ms"] = std::max(0.0, bench::seconds(longest) * 1000.0 - 5.0);
        socket.close();
    }
}
// The benchmark's own time also covers file creation and the raw copy, so the counters are the
// figures to read. They are assigned, not summed, so with more iterations only the last would
// show.
BENCHMARK(BM_FilePhaseVsRawTcpCopy)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
