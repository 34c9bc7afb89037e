/*
 * Puts a real OwnerSyncHandler on a running server, with scripted replacements for the export, the
 * network and the identity, so a test can play a whole share. share() makes the offer and
 * subscribes to its events, joiner() opens a socket, and the results gather in two places: frames
 * in the joiner, events in dialog or backgroundEvents. Frames arrive while the event loop runs, so
 * a test has to go through pump(), settle() or advance() before it looks. The handler, the server
 * and the invites share one scheduler clock, which stands still until a test moves it.
 */
#pragma once

// The owner's side of a share over the real WebSocket server on loopback, with scripted joiners as
// plain WebSocket clients; the owner's timers run in virtual time.

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/system_clock.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/data/services/ws_test_peers.h"
#include "features/lan_discovery/domain/services/network_info_service.h"
#include "features/project_sharing/data/owner/owner_sync_handler.h"
#include "features/project_sharing/data/owner/owner_sync_session.h"
#include "features/project_sharing/data/repositories/invite_repository_impl.h"
#include "features/project_sharing/data/services/qr_payload_generator.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"
#include "features/project_sharing/domain/services/database_export_service.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_secure_random.h"
#include "support/in_memory_session_key_store.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/stub_discovery_repository.h"
#include "support/temp_dir.h"

#include <QWebSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tovrin::test {

inline const QString kShareProject = QStringLiteral("proj-share-1");
inline const QString kShareOwnerDevice = QStringLiteral("owner-device");
inline const QString kShareJoinerDevice = QStringLiteral("joiner-device");

// A project's snapshot as tables of made-up rows, cut and numbered as the export cuts them.
class OwnerScriptedExport final : public DatabaseExportService {
public:
    // (wire name, rows) in transfer order.
    QList<QPair<QString, int>> tables;
    // Empty unless a test fills it, so by default the file phase has nothing to send.
    ProjectFileIds fileIds;
    // Called before the reader hands out the chunk of this index.
    std::function<void(qint64 chunkIndex)> beforeChunk;
    // Counts exportProject() calls; asking for statistics does not add to it, though it builds the
    // same chunks.
    int exportsOpened = 0;

    // Works in two passes, because each chunk carries the total and that has to be known before
    // the first one is built. The fixture's tables of 1, 1, 250 and 3 rows give 1 + 1 + 3 + 3 = 8
    // chunks, indexes 0 to 7.
    QList<DbSyncChunk> chunks() const {
        qint64 total = 0;
        for (const auto& [name, rows] : tables) {
            const int size = name == QLatin1String("images") ? 1 : 100;
            // Rounds up: 250 rows make (250 + 99) / 100 = 3 chunks, and a table with no rows makes
            // none, matching the loop below.
            total += (rows + size - 1) / size;
        }
        QList<DbSyncChunk> out;
        // Runs on across the tables: by default users is 0, projects 1, nodes 2 to 4 and images 5
        // to 7.
        qint64 index = 0;
        for (const auto& [name, rows] : tables) {
            const int size = name == QLatin1String("images") ? 1 : 100;
            for (int first = 0; first < rows; first += size) {
                Json list = Json::array();
                for (int row = first; row < std::min(rows, first + size); ++row) {
                    list.push_back(Json{{"id", QStringLiteral("%1-%2").arg(name).arg(row)}});
                }
                // Has to be taken before list is moved away in the next statement.
                const QString checksum = DbSyncChunk::checksumOf(list);
                out.append(DbSyncChunk(name, std::move(list), index++, total, checksum));
            }
        }
        return out;
    }
    qint64 totalRows() const {
        qint64 sum = 0;
        for (const auto& table : tables) {
            sum += table.second;
        }
        return sum;
    }

    // The reader gets its own chunks and its own copy of the hook, so changing tables or
    // beforeChunk later affects the next reader and not one already open.
    std::unique_ptr<ProjectSnapshotReader> exportProject(const QString&) override {
        ++exportsOpened;
        return std::make_unique<Reader>(chunks(), beforeChunk);
    }
    QCoro::Task<FailureOr<ExportStats>> getExportStats(QString) override {
        // Taken from the same chunks() the reader gets, so the announced numbers agree with what
        // is read: 8 chunks and 255 rows by default.
        const ExportStats stats{static_cast<qint64>(chunks().size()), totalRows()};
        co_return FailureOr<ExportStats>::right(stats);
    }
    QCoro::Task<ProjectFileIds> getProjectFileIds(QString) override {
        const ProjectFileIds ids = fileIds;
        co_return ids;
    }

private:
    class Reader final : public ProjectSnapshotReader {
    public:
        Reader(QList<DbSyncChunk> chunks, std::function<void(qint64)> hook)
            : m_chunks(std::move(chunks)), m_hook(std::move(hook)) {}
        // Returns nothing once the chunks are used up, and again on further calls. The hook runs
        // after the position has moved and before the chunk is handed over, so it can act in the
        // middle of a transfer.
        std::optional<DbSyncChunk> next() override {
            if (m_next >= m_chunks.size()) {
                return std::nullopt;
            }
            const DbSyncChunk& chunk = m_chunks[m_next++];
            if (m_hook) {
                m_hook(chunk.chunkIndex());
            }
            return chunk;
        }

    private:
        QList<DbSyncChunk> m_chunks;
        std::function<void(qint64)> m_hook;
        qsizetype m_next = 0;
    };
};

class OwnerShareNetwork final : public NetworkInfoService {
public:
    QCoro::Task<QStringList> resolveLocalIps() override { co_return QStringList{QStringLiteral("192.168.1.20")}; }
};

class OwnerShareDiscovery final : public StubDiscoveryRepository {
public:
    // The fixture's constructor has already started the server, so there is nothing left to do.
    QCoro::Task<void> ensureServerListening(QString) override { co_return; }
};

class OwnerShareIdentity final : public DeviceIdentityService {
public:
    DeviceId getDeviceId() override { return DeviceId(kShareOwnerDevice); }
    QString getDeviceName() override { return QStringLiteral("Owner PC"); }
};

// A joiner as a plain WebSocket client: records every frame and answers the file phase as a joiner does.
class OwnerScriptedJoiner {
public:
    // The message handler is connected before open(), so the first frame cannot be missed. The
    // lambda captures this, so the object must stay where it was created.
    explicit OwnerScriptedJoiner(int port) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) { take(text); });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        EXPECT_TRUE(wsWaitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }));
    }

    void send(const WsSyncMessage& message) { socket.sendTextMessage(message.toJson()); }
    void join(const QString& code, const QString& deviceId = kShareJoinerDevice, qint64 schema = 1) {
        Json payload{{"project_id", kShareProject},
                     {"device_name", "Joiner PC"},
                     {"access_code", code},
                     {"schema_version", schema}};
        // A null id leaves the key out of the request; an empty, non-null one would be sent as an
        // empty string.
        if (!deviceId.isNull()) {
            payload["device_id"] = deviceId;
        }
        send(WsSyncMessage(QStringLiteral("join_request"), payload, DateTime::utc(2026, 12, 17)));
    }
    // abort() drops the connection at once and discards unsent data, so the owner sees a lost
    // joiner and not an orderly goodbye.
    void hangUp() { socket.abort(); }
    bool isOpen() const { return socket.state() == QAbstractSocket::ConnectedState; }

    QList<WsSyncMessage> ofType(const char* type) const {
        QList<WsSyncMessage> found;
        for (const WsSyncMessage& frame : frames) {
            if (frame.type() == QLatin1String(type)) {
                found.append(frame);
            }
        }
        return found;
    }
    QStringList types() const {
        QStringList list;
        for (const WsSyncMessage& frame : frames) {
            list << frame.type();
        }
        return list;
    }
    QList<qint64> chunkIndexes() const {
        QList<qint64> list;
        for (const WsSyncMessage& frame : ofType("db_sync_chunk")) {
            list << (*frame.payload())["chunk_index"].get<qint64>();
        }
        return list;
    }
    // No value means that no join_rejected has come so far, not that the join was accepted.
    std::optional<QString> lastRejection() const {
        const QList<WsSyncMessage> rejections = ofType("join_rejected");
        if (rejections.isEmpty()) {
            return std::nullopt;
        }
        return (*rejections.last().payload())["reason"].get<QString>();
    }

    QList<WsSyncMessage> frames;
    // Turned off, it leaves an announced file unanswered until the test answers by hand.
    bool answerFiles = true;
    // Closes its socket once it holds this many chunks.
    std::optional<int> hangUpAfterChunks;
    // Acknowledges each chunk as it comes, as one applied, up to this index.
    std::optional<qint64> acknowledgeChunksThrough;
    QWebSocket socket;

private:
    void take(const QString& text) {
        const WsSyncMessage frame = WsSyncMessage::fromJson(text, DateTime::utc(2026, 12, 17));
        // Pings are answered but not recorded, so a heartbeat cannot upset tests that compare the
        // exact list of frames.
        if (frame.type() == QLatin1String("ping")) {
            send(WsSyncMessage::pong(DateTime::utc(2026, 12, 17)));
            return;
        }
        // Recorded before the checks below, so the count includes the current frame: with
        // hangUpAfterChunks at 3 the socket drops on the third chunk, which is then not
        // acknowledged.
        frames.append(frame);
        const Json* payload = frame.payload();
        const DateTime at = DateTime::utc(2026, 12, 17);
        if (frame.type() == QLatin1String("db_sync_chunk") && hangUpAfterChunks &&
            ofType("db_sync_chunk").size() >= *hangUpAfterChunks) {
            socket.abort();
        } else if (frame.type() == QLatin1String("db_sync_chunk") && acknowledgeChunksThrough &&
                   (*payload)["chunk_index"].get<qint64>() <= *acknowledgeChunksThrough) {
            send(WsSyncMessage::chunkReceived(at, (*payload)["chunk_index"].get<qint64>(),
                                              (*payload)["table"].get<QString>()));
        } else if (answerFiles && frame.type() == QLatin1String("sharing_file_begin")) {
            send(WsSyncMessage::fileResume(at, (*payload)["file_id"].get<QString>(), 0));
        } else if (answerFiles && frame.type() == QLatin1String("sharing_file_chunk") &&
                   (*payload)["chunkIndex"].get<qint64>() + 1 == (*payload)["totalChunks"].get<qint64>()) {
            // Sent on the last chunk: indexes start at 0, so a file of 3 chunks is acknowledged at
            // index 2 and a file of one chunk at index 0.
            send(WsSyncMessage::fileAck(at, (*payload)["file_id"].get<QString>()));
        }
    }
};

// Everything the owner's handler stands on, real where it touches the network.
class OwnerShareFixture : public ::testing::Test {
public:
    // The set-up is here and not in SetUp(), so a fixture created by hand is ready at once. The
    // server must be listening before joiner() is called, because joiners dial the port stored
    // here.
    OwnerShareFixture() {
        port = await(server->start(ports.first()));
        await(storage->initialize());
        exporter->tables = {{QStringLiteral("users"), 1},
                            {QStringLiteral("projects"), 1},
                            {QStringLiteral("nodes"), 250},
                            {QStringLiteral("images"), 3}};
        connectedIds = server->clientConnected().listen([this](const QString& id) { clientIds << id; });
        handler = std::make_shared<OwnerSyncHandler>(server, invites, generator, exporter, files, keys, keyRandom,
                                                     scheduler, scheduler->wallClock());
    }
    // The order matters. Subscriptions and joiners go first, so that stopping the share reports to
    // no test list or client. The handler is then let go before the server it was given is
    // stopped, and the event loop is drained while the other members still exist.
    ~OwnerShareFixture() override {
        events.cancel();
        background.cancel();
        joiners.clear();
        await(handler->stopSharing());
        // Work of the stopped share notices the stop at its next turn and ends.
        scheduler->advance(std::chrono::seconds(1));
        handler.reset();
        await(server->stop());
        drainEventLoop();
        flushDeletes();
    }

    std::shared_ptr<WebSocketServerServiceImpl> makeServer() {
        // The block's ports are released first, because the server is given the same range, first
        // to last, to listen on.
        ports.releaseAll();
        return std::make_shared<WebSocketServerServiceImpl>(
            std::make_shared<SystemClock>(scheduler->wallClock()), scheduler->wallClock(), scheduler,
            std::make_shared<WsSequenceIds>(),
            WebSocketServerConfig{QHostAddress(QHostAddress::LocalHost), ports.first(), ports.last()});
    }

    // A fresh offer, listened for.
    QrPayload share() {
        // Each call makes a new offer that replaces the one before. Events of successive offers
        // gather in the same dialog list, which is not cleared in between.
        const FailureOr<QrPayload> offer = await(handler->generateQrPayload(
            kShareOwnerDevice, QStringLiteral("Owner PC"), kShareProject, QStringLiteral("Plant")));
        EXPECT_TRUE(offer.isRight());
        listen();
        return offer.right();
    }
    void listen() {
        events = handler->listenForJoiner().listen([this](const InitialSyncEvent& event) { dialog << event; });
    }
    void listenInBackground() {
        background = handler->backgroundSyncNotifications().listen(
            [this](const InitialSyncEvent& event) { backgroundEvents << event; });
    }
    // The joiner is connected but has not asked to join. References stay valid as more are added,
    // since the vector moves the pointers and not the joiners.
    OwnerScriptedJoiner& joiner() {
        joiners.push_back(std::make_unique<OwnerScriptedJoiner>(port));
        return *joiners.back();
    }
    // Real time for the sockets, due virtual timers fired on every look.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return wsWaitUntil(
            [&] {
                // This fires timers already due and does not move the clock, so a timeout in
                // virtual time needs advance().
                scheduler->flush();
                return done();
            },
            limit);
    }
    // Lets whatever is on its way arrive (for asserting that nothing more comes).
    void settle() {
        // The condition is never met, so this takes the full 150 ms of real time and the result is
        // ignored.
        pump([] { return false; }, std::chrono::milliseconds(150));
    }
    void advance(std::chrono::milliseconds by) {
        // Virtual time moves first and real time follows, so that what the fired timers send can
        // reach the sockets.
        scheduler->advance(by);
        settle();
    }
    // Joins, is accepted and has the whole database.
    OwnerScriptedJoiner& admittedJoiner(const QrPayload& offer) {
        OwnerScriptedJoiner& j = joiner();
        j.join(offer.accessCode);
        // Waits for join_accepted and for nothing later; a test that needs the database phase
        // finished sends readyToReceive and waits for db_sync_complete itself.
        EXPECT_TRUE(pump([&] { return !j.ofType("join_accepted").isEmpty(); }));
        return j;
    }
    template <typename E>
    QList<E> eventsOf(const QList<InitialSyncEvent>& list) const {
        QList<E> found;
        for (const InitialSyncEvent& event : list) {
            if (const E* typed = std::get_if<E>(&event)) {
                found << *typed;
            }
        }
        return found;
    }

    // Declared first, so it is in place before the other members are built and outlives them.
    LogCapture logs{std::make_shared<FakeWallClock>(), LogLevel::verbose};
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    WsPortBlock ports{3};
    int port = 0;
    // makeServer() runs during member initialisation and reads scheduler and ports, so both have
    // to be declared above this line.
    std::shared_ptr<WebSocketServerServiceImpl> server = makeServer();
    QString folder = makeTestSubdir(QStringLiteral("owner-share"));
    std::shared_ptr<MigratedDatabase> database = std::make_shared<MigratedDatabase>(MigratedDatabase::kInMemory);
    std::shared_ptr<ImageStorageService> storage =
        std::make_shared<ImageStorageService>([path = folder]() -> QCoro::Task<QString> { co_return path; });
    std::shared_ptr<SyncFileTransferService> files = std::make_shared<SyncFileTransferService>(
        database, storage, std::make_shared<InlineIsolateRunner>(), std::make_shared<InMemoryPreferenceStore>());
    std::shared_ptr<InviteRepositoryImpl> invites = std::make_shared<InviteRepositoryImpl>(
        std::make_shared<FakeSecureRandom>(), std::make_shared<OwnerShareIdentity>(), scheduler->wallClock());
    std::shared_ptr<QrPayloadGenerator> generator =
        std::make_shared<QrPayloadGenerator>(server, std::make_shared<OwnerShareNetwork>(),
                                             std::make_shared<OwnerShareDiscovery>(), invites, scheduler->wallClock());
    std::shared_ptr<OwnerScriptedExport> exporter = std::make_shared<OwnerScriptedExport>();
    std::shared_ptr<InMemorySessionKeyStore> keys = std::make_shared<InMemorySessionKeyStore>();
    std::shared_ptr<FakeSecureRandom> keyRandom =
        std::make_shared<FakeSecureRandom>(std::vector<std::uint8_t>{0xA7, 0x13, 0x5C, 0xE2, 0x09});
    // Built in the constructor body, once the server runs. A test may put in another one, but
    // before it calls share().
    std::shared_ptr<OwnerSyncHandler> handler;
    QStringList clientIds;
    Subscription connectedIds;
    Subscription events;
    Subscription background;
    QList<InitialSyncEvent> dialog;
    QList<InitialSyncEvent> backgroundEvents;
    std::vector<std::unique_ptr<OwnerScriptedJoiner>> joiners;
};

} // namespace tovrin::test
