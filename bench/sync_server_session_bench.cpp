// The server's streaming session of 100,000 change records to a client on loopback that acknowledges
// every batch at once: acknowledged batches of 100, each a frame on a real WebSocket, against encoding
// and writing the same frames to a bare socket in the same run (target: the session at least 50 % of the
// bare rate), and the longest the event loop went without turning during the session, read by a 1 ms
// ticker (target: at most 50 ms).

#include "bench_support.h"
#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/system_clock.h"
#include "core/domain/services/sync/no_op_pinned_device_storage.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/isolate_runner.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"
#include "features/changelog_sync/data/server/sync_server_handler_impl.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "loop_hold_meter.h"
#include "qt_benchmark_main.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace tovrin {
namespace {

// At 100 records a frame this makes 1,000 frames per pass. The same number sizes the seed data,
// fills the total sent in every bare frame and is checked against the session's totalSent.
constexpr int kServeRecords = 100000;
const QString kServeProject = QString(26, QLatin1Char('p'));
const QString kServeUser = QString(26, QLatin1Char('u'));
// The receiving device. Its letter differs from the seeded origins A, B and C, so leaving out the
// peer's own changes removes no records.
const QString kServePeer = QString(26, QLatin1Char('Z'));
// A fixed time rather than the current one, so the seeded timestamps are the same in every run.
const DateTime kServeStart = DateTime::utc(2026, 3, 5, 9);

// One letter plus 25 zero-padded digits gives 26 characters, as long as the other ids here.
// serveId('c', 42) ends in 42 after 23 zeros, so for one letter, text order matches numeric order.
QString serveId(QChar kind, qint64 n) {
    return QString(kind) + QStringLiteral("%1").arg(n, 25, 10, QLatin1Char('0'));
}

// Three origins interleaved, twenty records a second; none of the peer's own, no files.
void fillServeDatabase(db::Database& database) {
    // The user goes in before the project that names it, and both before the change records that
    // name them.
    database.insert(db::UsersCompanion::insert(kServeUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kServeStart, kServeStart));
    database.insert(
        db::ProjectsCompanion::insert(kServeProject, QStringLiteral("Plant"), kServeUser, kServeStart, kServeStart));
    std::vector<db::ChangelogsCompanion> rows;
    rows.reserve(kServeRecords);
    for (qint64 i = 0; i < kServeRecords; ++i) {
        // Integer division gives twenty consecutive rows the same second, so the timestamp alone
        // can't identify a position in the stream. The last row, 99,999, falls 4,999 seconds after
        // the start.
        const DateTime created = kServeStart.add(std::chrono::seconds(i / 20));
        // Row 61, for example, is three seconds in, comes from origin B (61 % 3 is 1), belongs to
        // node 6 and carries the number 62. Ten consecutive rows change the same node.
        rows.push_back(db::ChangelogsCompanion::insert(
            serveId(QLatin1Char('c'), i), kServeProject, kServeUser, QString(26, QLatin1Char("ABC"[i % 3])),
            QStringLiteral("update"), QStringLiteral("nodes"), serveId(QLatin1Char('n'), i / 10), i + 1,
            QStringLiteral("name"), QString(64, QLatin1Char('h')), created,
            {.beforeValue = QStringLiteral("Pump %1").arg(i), .afterValue = QStringLiteral("Pump %1 (moved)").arg(i)}));
    }
    database.insertMany(rows);
}

// Gives the handler a fixed server identity whose letter matches neither the seeded origins nor
// the peer.
class ServeIdentity final : public DeviceIdentityService {
public:
    DeviceId getDeviceId() override { return DeviceId(QString(26, QLatin1Char('S'))); }
    QString getDeviceName() override { return QStringLiteral("Server"); }
};

// A loopback pair: the server's socket and a client that answers batches when asked to.
class ServeLoopback {
public:
    // Connections are accepted and upgraded as the application's server does it, and the client's socket
    // set up as its dialer sets it up.
    ServeLoopback() {
        // Port 0 lets the system pick a free port, which is read back when the client opens its
        // connection.
        m_listener.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_listener, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is drained. The
            // WebSocket server doesn't listen itself: it gets each TCP socket from here and
            // performs the upgrade.
            while (QTcpSocket* connection = m_listener.nextPendingConnection()) {
                sendWithoutDelay(*connection);
                m_server.handleConnection(connection);
            }
        });
        QObject::connect(&m_client, &QWebSocket::connected, [this] { sendWithoutDelay(m_client); });
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            m_accepted = m_server.nextPendingConnection();
            applyWsTransportLimits(*m_accepted);
            QObject::connect(m_accepted, &QWebSocket::textMessageReceived, [this](const QString& text) {
                // The callback is looked up for each frame, so it can be assigned after the
                // connection is up. The check matters because calling an empty std::function
                // throws.
                if (onServerFrame) {
                    onServerFrame(text);
                }
            });
        });
        applyWsTransportLimits(m_client);
        QObject::connect(&m_client, &QWebSocket::textMessageReceived, [this](const QString& text) {
            ++framesReceived;
            // The flag is tested first, so the bare pass pays for neither the search nor the
            // parsing. The search expects compact JSON with no space after the colon; with other
            // spacing no batch would be acknowledged.
            if (ackBatches && text.contains(QLatin1String("\"type\":\"batch_changelog\""))) {
                const WsChangelogMessage frame = WsChangelogMessage::fromJson(text, kServeStart);
                const Json& payload = *frame.payload();
                // The reply repeats the batch's own index and reports its full size as applied, so
                // batch 7 with 100 records is answered with 7 and 100.
                m_client.sendTextMessage(WsChangelogMessage::batchAck(kServeStart, payload["batchIndex"].get<qint64>(),
                                                                      payload["batchSize"].get<qint64>())
                                             .toJson());
            }
        });
        m_client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_listener.serverPort())));
        // Both ends share this thread, so the event loop has to be turned here for the handshake
        // to progress. The two conditions can come true in either order, and waiting for both is
        // what lets serverSocket() dereference the pointer.
        while (!m_accepted || m_client.state() != QAbstractSocket::ConnectedState) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }

    QWebSocket& serverSocket() { return *m_accepted; }

    bool ackBatches = false;
    qint64 framesReceived = 0;
    std::function<void(const QString&)> onServerFrame;

private:
    QTcpServer m_listener;
    QWebSocketServer m_server{QStringLiteral("bench"), QWebSocketServer::NonSecureMode};
    // Guarded pointer to a socket that the WebSocket server owns; it becomes null if that socket
    // is destroyed.
    QPointer<QWebSocket> m_accepted;
    QWebSocket m_client;
};

// Seeds the database, connects the loopback pair and builds a real session handler on top, then
// times a bare pass and a session pass per iteration. A batch goes from the handler through the
// channel to the server's socket and the client; the acknowledgement returns through onServerFrame
// to deliverBatchAck.
void BM_ServerSessionStream(benchmark::State& state) {
    // Declared before the database so that it is destroyed after it, and the folder is removed
    // last.
    QTemporaryDir folder;
    auto database = std::make_shared<db::Database>(
        bench::applicationDatabaseOptions(folder.filePath(QString::fromLatin1(db::Database::kFileName))));
    fillServeDatabase(*database);
    auto wall = std::make_shared<SystemWallClock>();
    auto clock = std::make_shared<SystemClock>(wall);
    auto scheduler = std::make_shared<QtScheduler>();
    auto storage =
        std::make_shared<ImageStorageService>([path = folder.path()]() -> QCoro::Task<QString> { co_return path; });
    auto files = std::make_shared<SyncFileTransferService>(database, storage, std::make_shared<IsolateRunner>(),
                                                           std::make_shared<InMemoryPreferenceStore>());
    std::shared_ptr<ChangelogDatasource> changelogs = createChangelogDatasource(database);

    // The channel's callbacks keep a reference to this object, so it is declared before the
    // handler that takes them over.
    ServeLoopback loopback;
    // There is a single client, so the callbacks ignore the id. Sending finishes as soon as the
    // frame is handed to the socket, which leaves the acknowledgements to pace the session.
    SyncServerChannel channel;
    channel.sendToClient = [&loopback](QString, WsMessage message) -> QCoro::Task<void> {
        loopback.serverSocket().sendTextMessage(message.toJson());
        co_return;
    };
    channel.sendRawJsonToClient = [&loopback](QString, QString json) -> QCoro::Task<void> {
        loopback.serverSocket().sendTextMessage(json);
        co_return;
    };
    channel.disconnectClient = [](QString) -> QCoro::Task<void> { co_return; };
    channel.isClientConnected = [](const QString&) { return true; };
    SyncServerHandlerImpl handler(std::move(channel), changelogs, std::make_shared<ServeIdentity>(),
                                  std::make_shared<NoOpPinnedDeviceStorage>(wall), files, clock, scheduler);
    loopback.onServerFrame = [&handler](const QString& text) {
        const WsChangelogMessage frame = WsChangelogMessage::fromJson(text, kServeStart);
        if (frame.type() == QLatin1String("batch_ack")) {
            // The id must equal the one given to acceptSyncRequest, since it ties the
            // acknowledgement to the waiting session.
            handler.deliverBatchAck(QStringLiteral("c1"), (*frame.payload())["batchIndex"].get<qint64>(),
                                    (*frame.payload())["applied"].get<qint64>());
        }
    };

    // The same pages the session sends, read once before timing.
    std::vector<QList<ChangelogEntry>> pages;
    {
        std::optional<SyncBaselineCursor> after;
        for (;;) {
            // Starts one second before the first record, so that record is included whether the
            // bound is inclusive or not. The three cursor values are empty for the first page and
            // then move together.
            const QList<ChangelogEntry> page = bench::await(changelogs->getChangelogsSince(
                kServeProject, kServeStart.subtract(std::chrono::seconds(1)), std::nullopt, std::nullopt,
                after ? std::optional<DateTime>(after->timelineTs) : std::nullopt,
                after ? std::optional<QString>(after->originDeviceId) : std::nullopt,
                after ? std::optional<qint64>(after->localIndex) : std::nullopt, ChangelogFilter{kServePeer, {}}));
            // The end is known only from an empty page, so 1,000 full pages take 1,001 queries.
            if (page.isEmpty()) {
                break;
            }
            const ChangelogEntry& last = page.last();
            // The cursor takes time, origin and index from the last entry because timestamps
            // repeat. The time is the received one where present, otherwise the creation time.
            after = SyncBaselineCursor{last.receivedAt.value_or(last.createdAt).toUtc(), last.originDeviceId,
                                       last.localIndex};
            pages.push_back(page);
        }
    }

    double longestStall = 0;
    bench::measureAgainstRaw(state, "session", kServeRecords, [&](int) {
        // Bare: encode each page's frame and write it to the socket, until the client has them all.
        loopback.ackBatches = false;
        // Clears the count left by the previous session pass, which would otherwise end the wait
        // below too early.
        loopback.framesReceived = 0;
        // The bare time covers mapping, encoding and delivery but not the database reads, which
        // were done beforehand. The session's time includes its own reads.
        const auto bareStart = bench::StopWatch::now();
        qint64 index = 0;
        for (const QList<ChangelogEntry>& page : pages) {
            Json records = Json::array();
            for (const ChangelogEntry& entry : page) {
                records.push_back(SyncChangelogMapper::toMap(entry));
            }
            loopback.serverSocket().sendTextMessage(
                WsChangelogMessage::batchChangelog(kServeStart, index++, page.size(), kServeRecords, records).toJson());
        }
        // Sending may only buffer the data, so the loop is turned until the client has counted one
        // frame per page.
        while (loopback.framesReceived < static_cast<qint64>(pages.size())) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        const double bare = bench::seconds(bench::StopWatch::now() - bareStart);

        // The session, every batch acknowledged before the next.
        loopback.ackBatches = true;
        ParsedSyncRequest request;
        request.projectId = kServeProject;
        // The same starting point as the pages read above, so both passes carry the same records.
        request.lastSyncedAt = kServeStart.subtract(std::chrono::seconds(1));
        request.peerDeviceId = kServePeer;
        request.peerSchemaVersion = 3;
        // Covers the session only; the bare pass encodes its frames without returning to the loop
        // and would distort the reading.
        bench::LoopHoldMeter stalls(std::chrono::milliseconds(1));
        stalls.start();
        const auto start = bench::StopWatch::now();
        const FailureOr<SyncAcceptOutcome> outcome =
            bench::await(handler.acceptSyncRequest(QStringLiteral("c1"), request, std::nullopt));
        const double session = bench::seconds(bench::StopWatch::now() - start);
        if (outcome.isLeft()) {
            throw std::runtime_error(outcome.left().errorMessage().toStdString());
        }
        // A session that stopped early would look faster than it is, so a short count aborts the
        // run.
        if (outcome.right().totalSent != kServeRecords) {
            throw std::runtime_error("the session did not stream every record");
        }
        // Keeps the worst stall over all iterations, not an average.
        longestStall = std::max(longestStall, stalls.longestMs());
        return bench::AgainstRaw{session, bare};
    });
    state.counters["longest_loop_stall_ms"] = longestStall;
}
// Manual timing makes the library use the durations measured inside the benchmark, so seeding and
// page reading stay out of the result.
BENCHMARK(BM_ServerSessionStream)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
