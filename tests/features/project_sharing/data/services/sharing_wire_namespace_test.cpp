/*
 * Starts a websocket server on port 8765 inside a network namespace, dials it over the LAN address
 * and passes one list of sharing messages in each direction. Listeners on both ends collect the
 * frames in order of arrival, and each is compared by position with what was sent, as an object
 * and as JSON text. The client sends first; the server side then replies to the client id caught
 * when the connection was made. The counts are awaited before the lists are indexed, so a lost
 * frame ends the test instead of reading past the end.
 */
#include "core/domain/services/runtime/system_clock.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/data/services/ws_test_peers.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"
#include "features/project_sharing/data/services/sharing_frame_sender.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

// The real server and a real dialled client over a veth pair: every sharing frame type, both ways.

namespace tovrin {
namespace {

// The same count gives the same rows, so a checksum can be taken from a second call. The accented
// name and the fraction are values that a wrong text encoding or number conversion would change.
Json wireSampleRows(int count) {
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) {
        rows.push_back(Json{{"id", QStringLiteral("n%1").arg(i)}, {"name", "Pump \u00e9"}, {"weight", 1.5}});
    }
    return rows;
}

TEST(SharingWireNamespaceTest, EveryFrameTypeCrossesBothWaysUnchanged) {
    // Has to come first, as the address dialled below belongs to the namespace.
    TOVRIN_IN_NETWORK_NAMESPACE();
    test::LogCapture logs;
    auto scheduler = std::make_shared<test::FakeScheduler>();
    auto server =
        createWebSocketServerService(std::make_shared<SystemClock>(scheduler->wallClock()), scheduler->wallClock(),
                                     scheduler, std::make_shared<test::WsSequenceIds>());
    // The client's URL names 8765 outright, so a server that came up on another port must end the
    // test here.
    ASSERT_EQ(test::await(server->start(8765)), 8765);
    QStringList clients;
    // Both listeners are in place before the client dials, so neither its connection nor its first
    // frame can be missed.
    const Subscription connected = server->clientConnected().listen([&](const QString& id) { clients << id; });
    QList<WsSyncMessage> atOwner;
    const Subscription incoming = server->incomingMessages().listen(
        [&](const IncomingWsMessage& frame) { atOwner << WsSyncMessage::fromWsMessage(frame.message); });

    const std::shared_ptr<LanDialer> dialer = createLanDialer(scheduler);
    std::unique_ptr<QWebSocket> socket =
        test::await(dialer->connectWebSocket(wsUrlFor(QString::fromLatin1(test::kNetnsLan0Address), 8765)));
    ASSERT_TRUE(socket);
    QStringList atJoiner;
    // Connected before the server side sends anything, so positions in atJoiner match those in
    // fromOwner.
    QObject::connect(socket.get(), &QWebSocket::textMessageReceived, socket.get(),
                     [&](const QString& text) { atJoiner << text; });
    // The id is needed later as the address for the replies; clients.front() on an empty list
    // would be invalid.
    ASSERT_TRUE(test::wsWaitUntil([&] { return !clients.isEmpty(); }));

    // Ends in 123456 microseconds, of which a conversion through milliseconds would keep just
    // 123000.
    const DateTime now = DateTime::fromMicrosecondsSinceEpoch(1'714'550'950'123'456, true);
    const QList<WsSyncMessage> fromJoiner = {
        WsSyncMessage::joinRequest(now, QStringLiteral("ABC234"), QStringLiteral("D"), QStringLiteral("Näme"),
                                   QStringLiteral("P")),
        WsSyncMessage::readyToReceive(now),
        WsSyncMessage::chunkReceived(now, 2, QStringLiteral("nodes")),
        WsSyncMessage::chunkRetry(now, 3, QStringLiteral("Checksum mismatch"), QStringLiteral("nodes")),
        WsSyncMessage::readyForFiles(now),
        WsSyncMessage::fileResume(now, QStringLiteral("f1"), 0),
        WsSyncMessage::fileAck(now, QStringLiteral("f1")),
        WsSyncMessage::syncReady(now, std::chrono::milliseconds(1234), 255),
        WsSyncMessage::resumeRequest(now, QStringLiteral("ABC234"), QStringLiteral("D"), 100, 1,
                                     QStringLiteral("nodes")),
        WsSyncMessage::pong(now),
    };
    // Sent without waiting in between; a websocket keeps messages in order, which is what allows
    // the comparison by index.
    for (const WsSyncMessage& message : fromJoiner) {
        socket->sendTextMessage(message.toJson());
    }
    ASSERT_TRUE(test::wsWaitUntil([&] { return atOwner.size() == fromJoiner.size(); }));
    for (qsizetype i = 0; i < fromJoiner.size(); ++i) {
        EXPECT_EQ(atOwner[i], fromJoiner[i]) << fromJoiner[i].toJson().toStdString();
        // Comparing the text as well catches a field that is written differently although the
        // objects count as equal.
        EXPECT_EQ(atOwner[i].toJson(), fromJoiner[i].toJson());
    }

    // Filled by position, so reordering the struct's fields would change what these numbers mean
    // without an error from the compiler where the types agree.
    WsSyncMessage::FileBeginFields begin{
        QStringLiteral("f1"), QStringLiteral("image"), QStringLiteral(".jpg"), 5, 1, 1048576, 3, 1};
    // The order is part of the test: the chunk must stay third, as it is read back from
    // atJoiner[2] below. Its checksum comes from a second, equal set of rows. The last three types
    // are built with the plain constructor and carry no payload.
    const QList<WsSyncMessage> fromOwner = {
        WsSyncMessage::joinAccepted(now, QStringLiteral("P"), QStringLiteral("Plant"), QStringLiteral("Owner"),
                                    QStringLiteral("O1"),
                                    QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")),
        WsSyncMessage::joinRejected(now, JoinRejectionReason::expired),
        WsSyncMessage::dbSyncChunk(now, DbSyncChunk(QStringLiteral("nodes"), wireSampleRows(100), 2, 8,
                                                    DbSyncChunk::checksumOf(wireSampleRows(100)))),
        WsSyncMessage::dbSyncComplete(now, 8, 255, 40),
        WsSyncMessage::fileBegin(now, begin),
        WsSyncMessage::fileChunk(now, QStringLiteral("f1"), 0, 1, QStringLiteral("AAECAwQ=")),
        WsSyncMessage::filesComplete(now, 1),
        WsSyncMessage::resumeAccepted(now, QStringLiteral("nodes"), 2),
        WsSyncMessage::transferStopped(now),
        WsSyncMessage(QString::fromLatin1(sharing_type::transferPause), std::nullopt, now),
        WsSyncMessage(QString::fromLatin1(sharing_type::transferResume), std::nullopt, now),
        WsSyncMessage(QString::fromLatin1(sharing_type::ping), std::nullopt, now),
    };
    // Each send is awaited before the next, so the frames leave in the order of the list.
    for (const WsSyncMessage& message : fromOwner) {
        test::await(sendSharingMessage(server, clients.front(), message));
    }
    ASSERT_TRUE(test::wsWaitUntil([&] { return atJoiner.size() == fromOwner.size(); }));
    for (qsizetype i = 0; i < fromOwner.size(); ++i) {
        EXPECT_EQ(atJoiner[i], fromOwner[i].toJson());
        // An empty DateTime is passed instead of now, so this argument cannot make a lost
        // timestamp look right.
        EXPECT_EQ(WsSyncMessage::fromJson(atJoiner[i], DateTime()), fromOwner[i]);
    }
    // Rebuilds the chunk from the received text alone, without using the rows that were sent.
    const DbSyncChunk chunk = DbSyncChunk::fromPayload(*WsSyncMessage::fromJson(atJoiner[2], DateTime()).payload());
    // The checksum that travelled along must fit the rows as they were parsed here; a changed
    // number or accented letter in any of the 100 rows would break the match.
    EXPECT_EQ(chunk.checksum(), DbSyncChunk::checksumOf(chunk.rows()));
    // The client closes first, then stop() is awaited while the lists that the listeners write to
    // still exist.
    socket->close();
    test::await(server->stop());
}

} // namespace
} // namespace tovrin
