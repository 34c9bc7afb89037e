/*
 * Builds one device's end of a sync session and joins it over a real loopback WebSocket to a peer
 * scripted by the test. The peer parses and keeps what the client sends and may answer through a
 * callback; the answers reach the frame queue from which the send and receive operations read.
 * Both operations share the device's database, the pinned device store and one fake scheduler, so
 * tests decide when timeouts pass while socket traffic runs on the real event loop. The client
 * must be connected before the queue is attached, and SetUp does both.
 */
#pragma once

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/shared/changelog_replay/changelog_batch_preprocessor.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"
#include "core/shared/changelog_replay/replay_handler_fixture.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/files/file_phase_fixture.h"
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"
#include "features/changelog_sync/data/memory_pinned_device_storage.h"
#include "features/changelog_sync/data/network/frame_queue.h"
#include "features/changelog_sync/data/services/sync_send_operations_impl.h"
#include "features/changelog_sync/data/services/sync_transfer_operations_impl.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tovrin::test {

// The server end of a sync session, scripted by the test: a loopback WebSocket server that keeps every
// frame the client sends and can answer each one as it arrives.
class ScriptedSyncPeer {
public:
    // The handlers capture this, so the peer must stay at one address for as long as its server
    // lives; it is neither copied nor moved.
    ScriptedSyncPeer() {
        // Port 0 lets the system pick a free port, so parallel runs do not collide and url() has
        // its final value once this has succeeded.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            QWebSocket* socket = m_server.nextPendingConnection();
            // Goes with the server: nothing else deletes an accepted socket.
            socket->setParent(&m_server);
            applyWsTransportLimits(*socket);
            // The latest connection replaces the earlier one as the target of send and sendText,
            // although frames from the earlier socket would still be recorded.
            m_socket = socket;
            QObject::connect(socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
                // The marker is plain text and not JSON, so it must be caught before parsing. It
                // does not appear in received and does not reach onFrame.
                if (text == kDrainMarker) {
                    drained = true;
                    return;
                }
                const WsChangelogMessage frame = WsChangelogMessage::fromJson(text, DateTime::utc(2026, 3, 5, 9));
                // Appended before the callback runs, so a handler that looks into received already
                // finds the frame it is answering.
                received.append(frame);
                if (onFrame) {
                    onFrame(frame);
                }
            });
            // Setting closeCode also marks the end of the connection: receive() stops waiting for
            // the drain marker once it has a value.
            QObject::connect(socket, &QWebSocket::disconnected, [this, socket] {
                closeCode = static_cast<int>(socket->closeCode());
                closeReason = socket->closeReason();
            });
        });
    }

    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort()); }
    quint16 port() const { return m_server.serverPort(); }
    // A failed ASSERT_TRUE returns from this void function, so a send without an accepted socket
    // fails the test here instead of dereferencing null.
    void send(const WsChangelogMessage& frame) {
        ASSERT_TRUE(m_socket);
        m_socket->sendTextMessage(frame.toJson());
    }
    // Sends the text as it stands, past the message class, for frames a test wants to spell out
    // itself. The connection must already have been accepted.
    void sendText(const QString& text) { m_socket->sendTextMessage(text); }
    // Keeps the order of arrival, so index 0 is the first frame of that type. The list is a copy
    // and does not grow when more frames come in.
    QList<WsChangelogMessage> ofType(const char* type) const {
        QList<WsChangelogMessage> found;
        for (const WsChangelogMessage& frame : received) {
            if (frame.type() == QLatin1String(type)) {
                found.append(frame);
            }
        }
        return found;
    }
    // Tests only that the socket object exists, so it stays true after a disconnect; closeCode
    // tells whether the connection has ended.
    bool connected() const { return m_socket != nullptr; }

    // Sent by the test's own side after a run: once the peer reads it, it has read everything before it.
    static inline const QString kDrainMarker = QStringLiteral("drain-marker");
    // receive() resets this before it sends a marker, so a true left from an earlier run cannot
    // end the next wait too soon.
    bool drained = false;

    QList<WsChangelogMessage> received;
    std::function<void(const WsChangelogMessage&)> onFrame;
    std::optional<int> closeCode;
    QString closeReason;

private:
    QWebSocketServer m_server{QStringLiteral("scripted peer"), QWebSocketServer::NonSecureMode};
    QPointer<QWebSocket> m_socket;
};

// Throws inside the replay's transaction once, after the records were written: the transaction must
// roll everything back.
class FailingOnceReplay final : public ChangelogReplayRepository {
public:
    explicit FailingOnceReplay(std::shared_ptr<ChangelogReplayRepository> real) : m_real(std::move(real)) {}
    bool failNext = false;

    QCoro::Task<BatchReplayResult> applyBatchAndPersist(QList<ChangelogEntry> entries, QString projectId,
                                                        Persist persist) override {
        if (failNext) {
            // Cleared before the batch is passed on, so a retry of the same batch reaches the real
            // replay with the unchanged persist step.
            failNext = false;
            // The real persist step runs first, so its writes are already in the transaction when
            // the exception is thrown; throwing earlier would leave the rollback less to undo. The
            // return type is spelled out because a lambda without a return statement would
            // otherwise be deduced as void.
            Persist failing = [persist](db::Database& database, const QList<ChangelogEntry>& stored) -> int {
                persist(database, stored);
                throw db::DatabaseException(QStringLiteral("database or disk is full"), {}, {}, 13);
            };
            co_return co_await m_real->applyBatchAndPersist(std::move(entries), std::move(projectId), failing);
        }
        co_return co_await m_real->applyBatchAndPersist(std::move(entries), std::move(projectId), std::move(persist));
    }
    // Not affected by failNext: the flag stays set until the next applyBatchAndPersist.
    QCoro::Task<BatchReplayResult> applyBatch(QList<ChangelogEntry> entries, QString projectId) override {
        return m_real->applyBatch(std::move(entries), std::move(projectId));
    }
    void markAsApplied(const QString& changelogId) override { m_real->markAsApplied(changelogId); }

private:
    std::shared_ptr<ChangelogReplayRepository> m_real;
};

// One device's side of a sync session over a loopback socket: its database with the real replay, the
// transfer and send operations, and a frame queue on a client socket connected to a scripted peer.
class SyncSessionFixture : public ::testing::Test {
protected:
    static inline const QString kProject = ulid('p');
    static inline const QString kOtherProject = ulid('q');
    static inline const QString kUser = ulid('u');
    static inline const QString kPeer = ulid('e');
    // The device under test. record() uses kPeer as origin unless told otherwise, so tests of the
    // sending side have to pass this one.
    static inline const QString kSelf = ulid('s');
    static inline const DateTime kStored = DateTime::utc(2024, 5, 1, 10);

    void SetUp() override {
        auto& database = *device.database;
        // The user goes in before the projects because each project row refers to kUser.
        database.insert(db::UsersCompanion::insert(kUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                                   QStringLiteral("ada@example.org"), kStored, kStored));
        for (const QString& project : {kProject, kOtherProject}) {
            database.insert(db::ProjectsCompanion::insert(project, QStringLiteral("Plant"), kUser, kStored, kStored));
        }
        client = std::make_unique<QWebSocket>();
        client->open(QUrl(peer.url()));
        // Both ends are awaited: the client can report itself connected before the server has
        // handled the new connection, and peer.send needs the accepted socket.
        ASSERT_TRUE(
            runEventLoopUntil([this] { return client->state() == QAbstractSocket::ConnectedState && peer.connected(); },
                              std::chrono::milliseconds(5000)));
        frames.attach(client.get());
    }

    // Derives the id, local index, time and hash from serial, so records in one test need distinct
    // serials, and a higher serial means a later record. Serial 7 gives 09:00:07 and a hash of 63
    // zeros followed by a 7; the hash is padding to 64 digits and does not depend on the content.
    ChangelogEntry record(int serial, ChangelogActionType action, const QString& objectType, const QString& objectId,
                          const QString& field, std::optional<QString> value, const QString& project = kProject,
                          const QString& origin = kPeer) {
        return ChangeRecordBuilder()
            .id(numberedId('c', serial))
            .project(project)
            .user(kUser)
            .device(origin, serial)
            .action(action)
            .object(objectType, objectId)
            .field(field, std::move(value))
            .at(DateTime::utc(2026, 3, 5, 9, 0, 0).add(std::chrono::seconds(serial)))
            .hash(QStringLiteral("%1").arg(serial, 64, 10, QLatin1Char('0')))
            .entry();
    }
    // The node's two add records (name and type).
    QList<ChangelogEntry> addNode(int serial, const QString& node, const QString& name,
                                  const QString& project = kProject) {
        // Takes up serial and serial + 1, so the next free serial is serial + 2.
        return {record(serial, ChangelogActionType::add, QStringLiteral("nodes"), node, QStringLiteral("name"), name,
                       project),
                record(serial + 1, ChangelogActionType::add, QStringLiteral("nodes"), node, QStringLiteral("type"),
                       QStringLiteral("item"), project)};
    }
    // Starts from an explicit array, so an empty list becomes [] and not null, and a batch built
    // from it still has a size of 0.
    static Json wire(const QList<ChangelogEntry>& entries) {
        Json maps = Json::array();
        for (const ChangelogEntry& entry : entries) {
            maps.push_back(SyncChangelogMapper::toMap(entry));
        }
        return maps;
    }
    // The size is counted from maps and so agrees with the content, while total stays 0 unless the
    // test gives one.
    WsChangelogMessage batch(qint64 index, const Json& maps, qint64 total = 0) const {
        return WsChangelogMessage::batchChangelog(DateTime::utc(2026, 3, 5, 9), index, static_cast<qint64>(maps.size()),
                                                  total, maps);
    }
    WsChangelogMessage complete() const {
        return WsChangelogMessage::serverSyncComplete(DateTime::utc(2026, 3, 5, 9), 0);
    }

    // Runs the receive loop while the peer's script plays; returns its error, if any.
    std::exception_ptr receive(SyncReceiveResult* result = nullptr) {
        // The coroutine's exception surfaces in await, so the try has to enclose it and not just
        // the call that creates the task.
        try {
            SyncReceiveResult got = await(transfer->receiveAndApplyBatches(
                &frames, QPointer<QWebSocket>(client.get()), DateTime::utc(2026, 3, 5, 9), [] { return false; }, kPeer,
                kProject, 3));
            if (result != nullptr) {
                *result = got;
            }
        } catch (...) {
            // Returns without draining, so after an error the peer may not have read the last
            // frames yet; result is left untouched.
            return std::current_exception();
        }
        // Let the acknowledgements reach the peer: the stream keeps its order, so once the marker is read,
        // or the connection's end, so is everything the run sent.
        peer.drained = false;
        if (client->state() == QAbstractSocket::ConnectedState) {
            client->sendTextMessage(ScriptedSyncPeer::kDrainMarker);
        }
        // A closed connection can no longer deliver the marker, so its close code ends the wait as
        // well, and a run that ended in a close does not use up the five seconds.
        runEventLoopUntil([this] { return peer.drained || peer.closeCode.has_value(); }, std::chrono::seconds(5));
        return nullptr;
    }
    // Asks the table itself, so a record written inside a transaction that was rolled back counts
    // as not stored.
    bool stored(const QString& changelogId) {
        return !device.database->customSelect(QStringLiteral("SELECT id FROM changelogs WHERE id = ?"), {changelogId})
                    .empty();
    }
    // No value means that the node has no row, which differs from a row with an empty name.
    std::optional<QString> nodeName(const QString& node) {
        const auto rows = device.database->customSelect(QStringLiteral("SELECT name FROM nodes WHERE id = ?"), {node});
        return rows.empty() ? std::nullopt
                            : std::optional<QString>(rows.front().value(QStringLiteral("name")).toText());
    }
    // The frame must carry a payload that contains key as a number: payload() can be null, and
    // reading through a const Json does not create a missing key.
    static qint64 payloadInt(const WsChangelogMessage& frame, const char* key) {
        return (*frame.payload())[key].get<qint64>();
    }

    // Members are built in declaration order and later ones take earlier ones as arguments, so the
    // order matters: scheduler and device, for example, must precede registry. Destruction runs
    // backwards: frames goes first, then client, then peer, and logs last of all.
    LogCapture logs{std::make_shared<FakeWallClock>(), LogLevel::verbose};
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeHybridClock> clock = std::make_shared<FakeHybridClock>();
    std::shared_ptr<InlineIsolateRunner> runner = std::make_shared<InlineIsolateRunner>();
    FilePhaseDevice device{QStringLiteral("session"), runner};
    std::shared_ptr<FakeOwnerUserIdStorage> owner = std::make_shared<FakeOwnerUserIdStorage>();
    TableHandlerRegistry registry{*device.database, owner, scheduler->wallClock()};
    // The handler lookup goes through this to registry at each call, so the engine must not be
    // used once the fixture is gone.
    std::shared_ptr<ChangelogReplayRepositoryImpl> engine = std::make_shared<ChangelogReplayRepositoryImpl>(
        *device.database, [this](const QString& type) { return registry.getHandler(type); },
        std::make_shared<IsolateChangelogBatchPreprocessor>(runner),
        std::make_shared<HlcClock>(scheduler->wallClock()));
    std::shared_ptr<FailingOnceReplay> replay = std::make_shared<FailingOnceReplay>(engine);
    std::shared_ptr<ChangelogDatasource> datasource = createChangelogDatasource(device.database);
    std::shared_ptr<MemoryPinnedDeviceStorage> store = std::make_shared<MemoryPinnedDeviceStorage>();
    // Receives the failing wrapper and not engine, so setting replay->failNext takes effect on the
    // next batch applied here.
    std::shared_ptr<SyncTransferOperationsImpl> transfer = std::make_shared<SyncTransferOperationsImpl>(
        replay, datasource, store, std::make_shared<SyncChangelogMapper>(clock, AppLogger::sync()), device.files, clock,
        scheduler->wallClock());
    // This and frames get the same scheduler that tests advance, so a wait for an acknowledgement
    // can run out without real time passing.
    std::shared_ptr<SyncSendOperationsImpl> send = std::make_shared<SyncSendOperationsImpl>(
        datasource, store, device.files, clock, scheduler->wallClock(), scheduler);

    ScriptedSyncPeer peer;
    std::unique_ptr<QWebSocket> client;
    FrameQueue frames{scheduler, scheduler->wallClock(), AppLogger::sync()};
};

} // namespace tovrin::test
