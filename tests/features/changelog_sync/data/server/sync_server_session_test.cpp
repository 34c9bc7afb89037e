// The server's streaming session against a scripted client over a real loopback WebSocket, the server's
// timers in virtual time.

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/files/file_phase_fixture.h"
#include "features/changelog_sync/data/server/sync_server_handler_impl.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/fixed_device_identity.h"
#include "support/in_memory_pinned_device_storage.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Runs whole sync sessions against the server's handler: a test stores records in the device's
// database, sets the client's script, and calls run(), which starts acceptSyncRequest() and pumps
// until an outcome is there. The handler's frames leave through the channel and the loopback
// socket to ScriptedSyncClient, which records them and replies. The replies come back through
// onFrame, where the fixture turns them into the handler's deliver calls. Both ends share one
// thread's event loop, so nothing moves between them unless a test pumps it. Socket traffic takes
// real time, while the handler's timers move only when the fake scheduler is advanced.
const QString kSessClient = QStringLiteral("c1");
const QString kSessServerId = QStringLiteral("server-device-01");
const QString kSessPeer = QStringLiteral("peer-device-01");
const QString kSessProject = test::ulid('p');
const QString kSessOtherProject = test::ulid('q');
const QString kSessSessionId = QStringLiteral("abc123-xyz");
// The signing test checks the accept against this key and against another of the same 32 bytes in
// length, so only the content can tell them apart.
const QByteArray kSessPairKey = QByteArray(32, 'k');

// The server's end of one loopback connection, known as client "c1".
class LoopbackSessionServer {
public:
    LoopbackSessionServer() {
        // Port 0 lets the system pick a free port, so test runs side by side do not collide; url()
        // reads the chosen one back.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        // This runs from the event loop some time after the client connects, so m_socket stays
        // null until then and readers check it first.
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            QWebSocket* socket = m_server.nextPendingConnection();
            // Goes with the server: nothing else deletes an accepted socket.
            socket->setParent(&m_server);
            applyWsTransportLimits(*socket);
            m_socket = socket;
            QObject::connect(socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
                // onFrame is empty until the fixture's constructor body sets it; a frame that came
                // earlier would be dropped here.
                if (onFrame) {
                    onFrame(WsChangelogMessage::fromJson(text, DateTime::utc(2026, 3, 5)));
                }
            });
            // Feeds the stream handed out as channel().clientDisconnected, under the same client
            // id the tests pass to the handler.
            QObject::connect(socket, &QWebSocket::disconnected, [this] { m_disconnects.add(kSessClient); });
        });
    }

    // The callbacks capture this server, so it must outlive whoever holds the channel. They ignore
    // the client id they are given, since there is one connection.
    SyncServerChannel channel() {
        SyncServerChannel channel;
        // There is no suspension point in the body, so the frame is handed to the socket before
        // the call returns and frames keep the order in which they were sent.
        channel.sendToClient = [this](QString, WsMessage message) -> QCoro::Task<void> {
            // Without a socket the send does nothing and still completes normally: the sender gets
            // no error from it and has to learn of the loss from the disconnect.
            if (m_socket) {
                m_socket->sendTextMessage(message.toJson());
            }
            co_return;
        };
        channel.sendRawJsonToClient = [this](QString, QString json) -> QCoro::Task<void> {
            if (m_socket) {
                m_socket->sendTextMessage(json);
            }
            co_return;
        };
        channel.disconnectClient = [this](QString) -> QCoro::Task<void> {
            if (m_socket) {
                m_socket->close();
            }
            co_return;
        };
        // Reads the live socket state rather than a flag, so a socket that still exists but is
        // closing already counts as gone.
        channel.isClientConnected = [this](const QString&) {
            return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
        };
        channel.clientDisconnected = m_disconnects.stream();
        return channel;
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort())); }
    bool connected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

    std::function<void(const WsChangelogMessage&)> onFrame;

private:
    // Before the server: its sockets report their end while it is destroyed.
    StreamController<QString> m_disconnects;
    QWebSocketServer m_server{QStringLiteral("session"), QWebSocketServer::NonSecureMode};
    // Clears itself if the socket is destroyed, which turns the null checks above into a real
    // guard instead of a test of a dangling pointer.
    QPointer<QWebSocket> m_socket;
};

// The peer: records every frame and answers as its script says.
class ScriptedSyncClient {
public:
    // Returns once this end is connected. The server's end may still be waiting to accept, which
    // is why the fixture makes a second wait of its own.
    explicit ScriptedSyncClient(const QUrl& url) {
        applyWsTransportLimits(m_socket);
        // Connected before the socket is opened, so that not even the first frame can be missed.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) { take(text); });
        m_socket.open(url);
        EXPECT_TRUE(test::runEventLoopUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 10s));
    }

    QList<WsChangelogMessage> frames;
    // When false, batches are still recorded in frames but get no answer, and batchRecords does
    // not count them.
    bool ackBatches = true;
    // The batch index to put in every acknowledgement instead of the batch's own.
    std::optional<qint64> ackIndexOverride;
    // The image id to put in every file acknowledgement instead of the file's own.
    std::optional<QString> fileAckOverride;
    // Sum of the batchSize values of the batches answered so far. A test that runs two sessions
    // resets it in between.
    qint64 batchRecords = 0;

    // Gives the matching frames in the order they arrived; an empty list means none of that type
    // came.
    QList<WsChangelogMessage> ofType(const char* type) const {
        QList<WsChangelogMessage> found;
        for (const WsChangelogMessage& frame : frames) {
            if (frame.type() == QLatin1String(type)) {
                found.append(frame);
            }
        }
        return found;
    }
    // Only starts the close. The server sees it later, when the event loop has carried the close
    // across.
    void hangUp() { m_socket.close(); }

private:
    // Called once for each text frame. The frame is recorded before any reply goes out, so a test
    // also sees the frames that the script leaves unanswered.
    void take(const QString& text) {
        const WsChangelogMessage frame = WsChangelogMessage::fromJson(text, DateTime::utc(2026, 3, 5));
        frames.append(frame);
        const Json& payload = *frame.payload();
        // A fixed time for parsing and replying keeps the frames independent of the day the test
        // runs.
        const DateTime at = DateTime::utc(2026, 3, 5);
        if (frame.type() == QLatin1String("batch_changelog") && ackBatches) {
            const qint64 size = payload["batchSize"].get<qint64>();
            batchRecords += size;
            // The acknowledgement claims the whole batch as applied. With batchIndex 0 and
            // batchSize 1 it carries 0 and 1; with ackIndexOverride at 5 it carries 5 and 1.
            reply(
                WsChangelogMessage::batchAck(at, ackIndexOverride.value_or(payload["batchIndex"].get<qint64>()), size));
        } else if (frame.type() == QLatin1String("file_begin")) {
            // Resuming at chunk 0 asks for the file from its start, as a peer that holds none of
            // it would.
            reply(WsChangelogMessage::fileResume(at, payload["imageId"].get<QString>(), 0));
        } else if (frame.type() == QLatin1String("file_chunk") &&
                   payload["chunkIndex"].get<qint64>() + 1 == payload["totalChunks"].get<qint64>()) {
            // Sent for the last chunk alone. Chunk indexes count from zero, so a file of one chunk
            // is acknowledged at index 0, because 0 + 1 equals totalChunks.
            reply(WsChangelogMessage::fileAck(at, fileAckOverride.value_or(payload["imageId"].get<QString>())));
        }
    }
    void reply(const WsChangelogMessage& message) { m_socket.sendTextMessage(message.toJson()); }

    QWebSocket m_socket;
};

// Member order matters here: the handler is built from server.channel() and the client from
// server.url(), so the server comes before both. Destruction runs in reverse, so the client goes
// first, then the handler, then the server its callbacks point into.
class SyncServerSessionTest : public ::testing::Test {
protected:
    SyncServerSessionTest() {
        // Stands between socket and handler and passes on three kinds of reply; other frames are
        // ignored. It is set after the client has connected, which loses nothing because no
        // session has sent a frame to reply to.
        server.onFrame = [this](const WsChangelogMessage& frame) {
            const Json* payload = frame.payload();
            if (frame.type() == QLatin1String("batch_ack")) {
                handler->deliverBatchAck(kSessClient, (*payload)["batchIndex"].get<qint64>(),
                                         (*payload)["applied"].get<qint64>());
            } else if (frame.type() == QLatin1String("file_ack")) {
                handler->deliverFileAck(kSessClient, (*payload)["imageId"].get<QString>());
            } else if (frame.type() == QLatin1String("file_resume")) {
                handler->deliverFileResume(kSessClient, (*payload)["imageId"].get<QString>(),
                                           (*payload)["fromChunkIndex"].get<qint64>());
            }
        };
        // The client may report itself connected before the server has taken the socket. Without
        // this wait a session could start with m_socket still null and its first frames would
        // vanish.
        EXPECT_TRUE(test::runEventLoopUntil([&] { return server.connected(); }, 10s));
    }

    // A peer that last synced on 1 March 2026. Records dated 4 March are therefore new to it by
    // time, while those from February need a resume hash or the backfill to be sent.
    ParsedSyncRequest request(int schema = 3) {
        ParsedSyncRequest r;
        r.projectId = kSessProject;
        r.lastSyncedAt = DateTime::utc(2026, 3, 1);
        r.peerDeviceId = kSessPeer;
        r.peerSchemaVersion = schema;
        r.peerSessionId = kSessSessionId;
        return r;
    }

    // Stores one record and returns it as an entry, so a test can use its hash. The index is the
    // record's position within its origin.
    ChangelogEntry storeRecord(const QString& origin, qint64 index, const DateTime& at,
                               const QString& projectId = kSessProject,
                               const QString& objectType = QStringLiteral("nodes"),
                               const QString& objectId = test::ulid('n')) {
        test::ChangeRecordBuilder builder;
        // The id is built from the first letters of the origin and the project plus the index.
        // Origins used together in one project must begin with different letters, or equal indexes
        // would give equal ids.
        builder.id(test::numberedId(origin.left(1) + projectId.left(1), index))
            .project(projectId)
            .device(origin, index)
            .object(objectType, objectId)
            .hash(QStringLiteral("%1-%2-%3")
                      .arg(origin.left(1), projectId.left(1))
                      .arg(index)
                      .leftJustified(64, QLatin1Char('h')))
            .at(at);
        device.database->insert(builder.row());
        return builder.entry();
    }

    // Runs the session to its end: real time for the sockets, virtual seconds for the server's timers.
    FailureOr<SyncAcceptOutcome> run(const ParsedSyncRequest& r,
                                     std::optional<SyncAcceptSigning> signing = std::nullopt,
                                     std::function<void()> whileWaiting = {}) {
        // Shared between run() and the coroutine, because a session that never finishes outlives
        // this call and must still have somewhere to write.
        auto out = std::make_shared<std::optional<FailureOr<SyncAcceptOutcome>>>();
        // The lambda captures nothing and takes both arguments by value, so they live in the
        // coroutine's own frame after run() has returned.
        auto driver = [](QCoro::Task<FailureOr<SyncAcceptOutcome>> task,
                         std::shared_ptr<std::optional<FailureOr<SyncAcceptOutcome>>> result) -> QCoro::Task<void> {
            result->emplace(co_await std::move(task));
        };
        detach(driver(handler->acceptSyncRequest(kSessClient, r, signing), out));
        // At most 200 rounds, which is 200 virtual seconds but only about 6 real ones at 30 ms
        // each. That leaves ample room for the 45 s acknowledgement timeout.
        for (int step = 0; step < 200 && !*out; ++step) {
            // Real time goes first in each round, so a reply already on its way over the socket
            // gets its chance before a virtual second passes and a timer can fire.
            test::runEventLoopUntil([&] { return out->has_value(); }, 30ms);
            // The hook runs once in every round that is still unfinished, so a hook meant to act
            // once must remember that it did.
            if (!*out && whileWaiting) {
                whileWaiting();
            }
            // Checked again because the hook may have ended the session; time must not move on
            // after that.
            if (!*out) {
                scheduler->advance(1s);
            }
        }
        EXPECT_TRUE(out->has_value());
        // The condition is never true, so this pumps for the full 50 ms.
        test::runEventLoopUntil([] { return false; }, 50ms); // the last frames reach the client
        // An unfinished session comes back as a failure, so the caller's assertions fail instead
        // of reading an empty result.
        return out->value_or(FailureOr<SyncAcceptOutcome>(Left(Failure(QStringLiteral("did not finish")))));
    }

    // Keeps the object's own iteration order, so comparing with a list checks the order of the
    // keys as well as their names.
    std::vector<std::string> keysOf(const Json& object) {
        std::vector<std::string> keys;
        for (auto it = object.begin(); it != object.end(); ++it) {
            keys.push_back(it.key());
        }
        return keys;
    }

    test::LogCapture logs;
    std::shared_ptr<test::InlineIsolateRunner> runner = std::make_shared<test::InlineIsolateRunner>();
    test::FilePhaseDevice device{QStringLiteral("session-server"), runner};
    std::shared_ptr<test::FakeHybridClock> clock = std::make_shared<test::FakeHybridClock>();
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<PinnedDeviceStorage> pins = test::inMemoryPinnedDeviceStorage(clock);
    LoopbackSessionServer server;
    // Built on the same database, files, pins, clock and scheduler that the fixture holds, so
    // tests can prepare state beforehand and look at it afterwards.
    std::unique_ptr<SyncServerHandlerImpl> handler = std::make_unique<SyncServerHandlerImpl>(
        server.channel(), createChangelogDatasource(device.database),
        std::make_shared<test::FixedDeviceIdentity>(kSessServerId, QStringLiteral("Server")), pins, device.files, clock,
        scheduler);
    ScriptedSyncClient client{server.url()};
};

TEST_F(SyncServerSessionTest, SchemaOneIsRejectedAndDisconnected) {
    const FailureOr<SyncAcceptOutcome> result = run(request(1));
    ASSERT_TRUE(result.isLeft());
    EXPECT_EQ(result.left().errorMessage(), QStringLiteral("Unsupported peer schema version: 1 (supported: 2-3)"));
    // One frame in total: the refusal comes instead of an accept, not after one.
    ASSERT_EQ(client.frames.size(), 1);
    EXPECT_EQ(client.frames[0].type(), QStringLiteral("sync_reject"));
    EXPECT_EQ((*client.frames[0].payload())["code"], "schema_mismatch");
    // Closing takes a round trip between the two sockets, so the end of the connection has to be
    // waited for.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return !server.connected(); }, 5s));
}

// A peer newer than the server is not refused: 7 lies above the supported range of 2 to 3, and the
// session settles on 3.
TEST_F(SyncServerSessionTest, SchemaSevenIsAcceptedAtThreeSignedForTheRequestsSession) {
    storeRecord(test::paddedId(QStringLiteral("a-origin")), 1, DateTime::utc(2026, 3, 4));
    const FailureOr<SyncAcceptOutcome> result = run(request(7), SyncAcceptSigning{kSessSessionId, kSessPairKey});
    ASSERT_TRUE(result.isRight());
    const QList<WsChangelogMessage> accepts = client.ofType("sync_accept");
    ASSERT_EQ(accepts.size(), 1);
    const Json& payload = *accepts[0].payload();
    // The list fixes the exact keys and their order, so adding, dropping or moving a field in the
    // accept fails here.
    EXPECT_EQ(keysOf(payload),
              (std::vector<std::string>{"device_id", "schema_version", "changelog_count", "negotiated_schema_version",
                                        "min_supported_schema_version", "max_supported_schema_version", "vclock",
                                        "vclock_backfill_supported", "logical_action_count", "session_id"}));
    EXPECT_EQ(payload["negotiated_schema_version"], 3);
    EXPECT_EQ(payload["device_id"], kSessServerId.toStdString());
    EXPECT_TRUE(accepts[0].isValidAcceptFor(kSessSessionId, kSessPairKey));
    // Each of the two refusals changes one input, first the session and then the key, which shows
    // that the signature depends on both.
    EXPECT_FALSE(accepts[0].isValidAcceptFor(QStringLiteral("other-session"), kSessPairKey));
    EXPECT_FALSE(accepts[0].isValidAcceptFor(kSessSessionId, QByteArray(32, 'x')));
    const QList<WsChangelogMessage> completes = client.ofType("sync_complete");
    ASSERT_EQ(completes.size(), 1);
    EXPECT_EQ((*completes[0].payload())["items_synced"], 1);
    EXPECT_EQ((*completes[0].payload())["direction"], "B→A");
}

TEST_F(SyncServerSessionTest, AnEmptyProjectAcceptsWithoutAVclockAndCompletesWithNothing) {
    const FailureOr<SyncAcceptOutcome> result = run(request());
    ASSERT_TRUE(result.isRight());
    // Nothing to send is a success with zero counts, and the client is still told that the session
    // is complete.
    EXPECT_EQ(result.right(), (SyncAcceptOutcome{0, 0}));
    ASSERT_EQ(client.ofType("sync_accept").size(), 1);
    EXPECT_FALSE(client.ofType("sync_accept")[0].payload()->contains("vclock"));
    EXPECT_TRUE(client.ofType("batch_changelog").isEmpty());
    ASSERT_EQ(client.ofType("sync_complete").size(), 1);
    EXPECT_EQ((*client.ofType("sync_complete")[0].payload())["items_synced"], 0);
}

TEST_F(SyncServerSessionTest, AKnownResumeHashSendsWhatFollowsAndAnUnknownOneEverythingFromTheEpoch) {
    QList<ChangelogEntry> stored;
    for (int i = 1; i <= 5; ++i) {
        // The records lie one second apart, so what follows a given one is clear from their times
        // too.
        stored << storeRecord(test::paddedId(QStringLiteral("a-origin")), i, DateTime::utc(2026, 2, 1, 10, 0, i));
    }
    ParsedSyncRequest known = request();
    known.lastSyncedAt = DateTime::utc(2026, 3, 1); // after every record: time alone would send nothing
    // The third of five records. The fourth and fifth follow it, hence the two records expected
    // below.
    known.lastAppliedHash = stored[2].hash;
    ASSERT_TRUE(run(known).isRight());
    EXPECT_EQ(client.batchRecords, 2);

    // The second session runs on the same connection, so what the first one left behind has to be
    // cleared before counting again.
    client.frames.clear();
    client.batchRecords = 0;
    ParsedSyncRequest unknown = known;
    // No stored hash can match, as each of them starts with its origin's letter and this one is
    // all z.
    unknown.lastAppliedHash = QString(64, QLatin1Char('z'));
    ASSERT_TRUE(run(unknown).isRight());
    EXPECT_EQ(client.batchRecords, 5);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Resume hash not found, forcing full resync from epoch cursor")).size(),
              1);
}

TEST_F(SyncServerSessionTest, AnUnacknowledgedBatchEndsTheSessionAfter45SecondsWithTheSocketOpen) {
    storeRecord(test::paddedId(QStringLiteral("a-origin")), 1, DateTime::utc(2026, 3, 4));
    client.ackBatches = false;
    const std::chrono::milliseconds started = scheduler->elapsed();
    const FailureOr<SyncAcceptOutcome> result = run(request());
    ASSERT_TRUE(result.isLeft());
    EXPECT_EQ(result.left().errorMessage(), QStringLiteral("Failed to accept sync request: Batch ACK timeout"));
    // run() moves time in whole seconds, so the end is checked as a range, from 45 s to just under
    // 47 s, rather than as an exact value.
    EXPECT_GE(scheduler->elapsed() - started, 45s);
    EXPECT_LT(scheduler->elapsed() - started, 47s);
    // One batch and no more: the handler does not send it again while it waits.
    EXPECT_EQ(client.ofType("batch_changelog").size(), 1);
    EXPECT_TRUE(client.ofType("sync_complete").isEmpty());
    EXPECT_TRUE(server.connected());
    // The wait must be taken out of the map when it times out, or a late acknowledgement would
    // find an entry for a session that is over.
    EXPECT_TRUE(handler->pendingAcks().batchAcks->empty());
}

TEST_F(SyncServerSessionTest, AnAcknowledgementForAnotherBatchChangesNothing) {
    storeRecord(test::paddedId(QStringLiteral("a-origin")), 1, DateTime::utc(2026, 3, 4));
    // The reply is well formed and arrives in time, but names batch 5, so the one batch that was
    // sent stays unacknowledged.
    client.ackIndexOverride = 5;
    const FailureOr<SyncAcceptOutcome> result = run(request());
    ASSERT_TRUE(result.isLeft());
    EXPECT_EQ(client.ofType("batch_changelog").size(), 1);
    EXPECT_TRUE(client.ofType("sync_complete").isEmpty());
    // The peer's sync time must not move forward on a failed session, or the next one would skip
    // records the peer never confirmed.
    EXPECT_EQ(pins->getPeerLastSyncedAt(kSessProject, kSessPeer), std::nullopt);
}

TEST_F(SyncServerSessionTest, ADisconnectFailsTheWaitAtOnceAndASecondDisconnectChangesNothing) {
    storeRecord(test::paddedId(QStringLiteral("a-origin")), 1, DateTime::utc(2026, 3, 4));
    client.ackBatches = false;
    const std::chrono::milliseconds started = scheduler->elapsed();
    bool hungUp = false;
    const FailureOr<SyncAcceptOutcome> result = run(request(), std::nullopt, [&] {
        // Hanging up only after the batch has arrived puts the disconnect inside the
        // acknowledgement wait; the flag keeps later rounds from doing it again.
        if (!hungUp && !client.ofType("batch_changelog").isEmpty()) {
            hungUp = true;
            client.hangUp();
        }
    });
    ASSERT_TRUE(result.isLeft());
    EXPECT_EQ(result.left().errorMessage(),
              QStringLiteral("Failed to accept sync request: Peer disconnected before ACK"));
    // Far below 45 s, which shows that the disconnect ended the wait and not the timeout.
    EXPECT_LT(scheduler->elapsed() - started, 10s);
    // The first disconnect came through the channel's stream when the socket closed. This direct
    // call is the second, and it finds nothing left to fail.
    handler->clientDisconnected(kSessClient);
    EXPECT_TRUE(handler->pendingAcks().batchAcks->empty());
    EXPECT_TRUE(handler->pendingAcks().fileAcks->empty());
}

TEST_F(SyncServerSessionTest, AClientGoneBeforeItsFirstBatchFailsTheSessionAtOnceInsteadOfAtTheTimeout) {
    storeRecord(test::paddedId(QStringLiteral("a-origin")), 1, DateTime::utc(2026, 3, 4));
    client.hangUp();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !server.connected(); }, 5s));
    // The disconnect is handled before the session registers any wait.
    handler->clientDisconnected(kSessClient);
    const std::chrono::milliseconds started = scheduler->elapsed();
    const FailureOr<SyncAcceptOutcome> result = run(request());
    ASSERT_TRUE(result.isLeft());
    // The same error as for a disconnect during the wait, although here no wait existed yet when
    // the client went.
    EXPECT_EQ(result.left().errorMessage(),
              QStringLiteral("Failed to accept sync request: Peer disconnected before ACK"));
    EXPECT_LT(scheduler->elapsed() - started, 2s);
    EXPECT_TRUE(handler->pendingAcks().batchAcks->empty());
}

TEST_F(SyncServerSessionTest, BackfillOfThreeOriginsMissing3000EachSends5000) {
    const QStringList origins{test::paddedId(QStringLiteral("x-origin")), test::paddedId(QStringLiteral("y-origin")),
                              test::paddedId(QStringLiteral("z-origin"))};
    // One transaction around the 9000 inserts spares a commit for each row.
    device.database->transaction([&] {
        for (const QString& origin : origins) {
            for (int i = 1; i <= 3000; ++i) {
                // Dated before the peer's last sync, so the time cursor alone would select none of
                // them and only the backfill can.
                storeRecord(origin, i, DateTime::utc(2026, 2, 1));
            }
        }
    });
    ParsedSyncRequest r = request();
    r.lastSyncedAt = DateTime::utc(2026, 3, 1);
    r.vclockBackfill = true;
    // Index 0 for each origin says that the peer has none of its records, so all 3000 of each are
    // missing.
    r.peerVclock = SyncVclock{{origins[0], 0}, {origins[1], 0}, {origins[2], 0}};
    const FailureOr<SyncAcceptOutcome> result = run(r);
    ASSERT_TRUE(result.isRight());
    EXPECT_EQ(client.batchRecords, 5000);
    // Reading an origin that was never counted gives 0, which is how the third origin is checked
    // below.
    std::map<QString, int> perOrigin;
    for (const WsChangelogMessage& batch : client.ofType("batch_changelog")) {
        for (const Json& record : (*batch.payload())["changelogs"]) {
            ++perOrigin[record["origin_device_id"].get<QString>()];
        }
    }
    // The limit of 5000 covers all origins together and is used up in order: 3000 for the first,
    // the remaining 2000 for the second, nothing for the third.
    EXPECT_EQ(perOrigin[origins[0]], 3000);
    EXPECT_EQ(perOrigin[origins[1]], 2000);
    EXPECT_EQ(perOrigin[origins[2]], 0);
    const Json& complete = *client.ofType("sync_complete")[0].payload();
    EXPECT_EQ(complete["vclock_backfill_sent"], 5000);
    // Backfilled records count towards items_synced as well, so both figures are 5000.
    EXPECT_EQ(complete["items_synced"], 5000);
}

// ---- hostile clients: nothing sent, nothing changed ----

TEST_F(SyncServerSessionTest, RepairIdsOfAnotherProjectsImagesAreNotServed) {
    const QString foreign = test::ulid('f');
    // The device does hold the image, so it is the project check and not a missing file that keeps
    // it from being sent.
    device.addImage(foreign, QByteArray(100, 'a'), QStringLiteral("foreign.jpg"));
    storeRecord(test::paddedId(QStringLiteral("a-origin")), 1, DateTime::utc(2026, 3, 4), kSessOtherProject,
                QStringLiteral("image"), foreign);
    ParsedSyncRequest r = request();
    // Asks for the image by id in a session for kSessProject, while its only record belongs to the
    // other project.
    r.requestedImageIds = {foreign};
    // The unknown id is passed over without failing the session, which still completes.
    ASSERT_TRUE(run(r).isRight());
    EXPECT_TRUE(client.ofType("file_begin").isEmpty());
    EXPECT_TRUE(client.ofType("file_chunk").isEmpty());
    EXPECT_EQ(client.ofType("sync_complete").size(), 1);
}

TEST_F(SyncServerSessionTest, AFileAckNamingAnotherImageDoesNotAcknowledgeTheFile) {
    const QString image = test::ulid('i');
    device.addImage(image, QByteArray(100, 'a'), QStringLiteral("pump.jpg"));
    storeRecord(test::paddedId(QStringLiteral("a-origin")), 1, DateTime::utc(2026, 3, 4), kSessProject,
                QStringLiteral("image"), image);
    // The client acknowledges after the last chunk as usual, but under an id the server is not
    // waiting for.
    client.fileAckOverride = test::ulid('o');
    const FailureOr<SyncAcceptOutcome> result = run(request());
    // A file that fails does not fail the session. The records went through, and the completion
    // message carries the error flag instead.
    ASSERT_TRUE(result.isRight());
    ASSERT_EQ(client.ofType("file_begin").size(), 1);
    const Json& complete = *client.ofType("sync_complete")[0].payload();
    EXPECT_EQ(complete["has_file_transfer_errors"], true);
}

} // namespace
} // namespace tovrin
