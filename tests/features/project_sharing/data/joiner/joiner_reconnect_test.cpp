// The joiner after a dropped connection: seeded pauses, the resume point it reports, the file phase,
// giving up, and tries that time out.

#include "features/project_sharing/data/joiner/joiner_reconnect_handler.h"
#include "features/project_sharing/data/joiner/joiner_test_owner.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Checks the pause before each reconnect try as a pure function, then the whole reconnect against
// a server that closes the connection, stops, or is replaced by one that never answers the
// upgrade. The loopback tests wait until the joiner is connected and the owner has its client id,
// drop the link, and read the outcome from the resume request, the events and the log. A fixed
// jitter seed makes the pauses repeatable, so a test can work out the same ones for itself.
TEST(JoinerReconnectDelayTest, SeededDrawsStayInsideEachAttemptsBounds) {
    // The bounds are 0.6 and 1.4 times a middle value that doubles: 2000, 4000 and 8000 ms. The
    // first attempt thus lies between 1200 and 2800 ms.
    const std::chrono::milliseconds low[] = {1200ms, 2400ms, 4800ms};
    const std::chrono::milliseconds high[] = {2800ms, 5600ms, 11200ms};
    for (quint32 seed = 1; seed <= 200; ++seed) {
        test::JoinerSeededJitter jitter(seed);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const auto delay = JoinerReconnectHandler::delayFor(attempt, jitter.next());
            EXPECT_GE(delay, low[attempt - 1]) << "seed " << seed;
            EXPECT_LE(delay, high[attempt - 1]) << "seed " << seed;
        }
    }
    EXPECT_EQ(JoinerReconnectHandler::delayFor(1, 0.0), 1200ms);
    // Spread evenly over the range, this draw gives 11199.99 ms, so the expected 11200 needs
    // rounding; cutting off the fraction would give 11199.
    EXPECT_EQ(JoinerReconnectHandler::delayFor(3, 0.999999), 11200ms);
    // A draw of 0.5 lands on the middle value of the second attempt.
    EXPECT_EQ(JoinerReconnectHandler::delayFor(2, 0.5), 4000ms);
}

class JoinerReconnectTest : public test::JoinerLoopbackFixture {
protected:
    void SetUp() override {
        // Set before the base set-up, so that anything built there already draws from seed 7, the
        // seed the pause test replays.
        jitter = std::make_shared<test::JoinerSeededJitter>(7);
        JoinerLoopbackFixture::SetUp();
        startServer();
        admitJoins();
    }
    QList<WsSyncMessage> resumeRequests() const { return ownerGot(QStringLiteral("transfer_resume_request")); }
};

TEST_F(JoinerReconnectTest, ADropBeforeAnyChunkResumesFromNothing) {
    QString first;
    installOwnerScript([this, &first](const WsSyncMessage& message, const QString& client) {
        // Only the first connection is remembered, because its id is what the test closes later.
        if (message.type() == QLatin1String("ready_to_receive") && first.isEmpty()) {
            first = client;
        } else if (message.type() == QLatin1String("transfer_resume_request")) {
            send(client, WsSyncMessage::resumeAccepted(now(), QString(), 0));
        }
    });
    joinAndConfirm(offer());
    ASSERT_TRUE(runUntil([&] { return !first.isEmpty(); }, 3s));
    test::await(server->closeClient(first, 1001, QStringLiteral("gone")));
    ASSERT_TRUE(runUntil([this] { return !resumeRequests().isEmpty(); }, 10s));
    const Json& request = *resumeRequests()[0].payload();
    EXPECT_EQ(request["last_table"], "");
    // -1 stands for no chunk imported; 0 would claim that the first chunk is already in.
    EXPECT_EQ(request["last_chunk_index"], -1);
    EXPECT_EQ(request["imported_rows"], 0);
    EXPECT_EQ(request["access_code"], "ABC234");
    EXPECT_EQ(request["device_id"], "JOINER");
    // Attempt 1 of 3, and just one event: the first try succeeded.
    EXPECT_EQ(eventsOf<ReconnectingEvent>(), (std::vector<ReconnectingEvent>{ReconnectingEvent{1, 3}}));
    ASSERT_TRUE(runUntil([this] { return has<TransferResumedEvent>(); }, 3s));
    EXPECT_FALSE(has<OwnerDisconnectedEvent>());
}

TEST_F(JoinerReconnectTest, ADropAfterChunkFiveWithChunkFourFailingResumesAfterChunkThree) {
    import->failingOnce = {4};
    QString first;
    installOwnerScript([this, &first](const WsSyncMessage& message, const QString& client) {
        if (message.type() == QLatin1String("ready_to_receive") && first.isEmpty()) {
            first = client;
            // Chunks 0 to 5 of 10 are sent, the import fails on 4, and the script leaves the
            // request for 4 unanswered, so the snapshot stands still there.
            for (qint64 index = 0; index <= 5; ++index) {
                send(client, WsSyncMessage::dbSyncChunk(now(), test::joinerChunk(index, 10)));
            }
        }
    });
    joinAndConfirm(offer());
    // The retry request proves that the failure of chunk 4 has been handled; closing earlier could
    // cut the stream at another place.
    ASSERT_TRUE(runUntil([this] { return !ownerGot(QStringLiteral("chunk_retry")).isEmpty(); }, 5s));
    test::await(server->closeClient(first, 1001, QStringLiteral("gone")));
    ASSERT_TRUE(runUntil([this] { return !resumeRequests().isEmpty(); }, 10s));
    const Json& request = *resumeRequests()[0].payload();
    // The resume point is the last chunk applied in order. Chunk 5 was sent too, but reporting it
    // would make the owner skip 4.
    EXPECT_EQ(request["last_chunk_index"], 3);
    EXPECT_EQ(request["last_table"], "nodes");
    // Four chunks of two rows each.
    EXPECT_EQ(request["imported_rows"], 8);
    EXPECT_EQ(import->applied, (QList<qint64>{0, 1, 2, 3}));
}

TEST_F(JoinerReconnectTest, SeededPausesPrecedeEachTryAndAllFailingEndsWithTheEarlierCopyBack) {
    QString first;
    installOwnerScript([&first](const WsSyncMessage& message, const QString& client) {
        if (message.type() == QLatin1String("ready_to_receive")) {
            first = client;
        }
    });
    joinAndConfirm(offer());
    ASSERT_TRUE(runUntil([&] { return !first.isEmpty(); }, 3s));
    // The owner goes away entirely: every try is refused.
    test::await(server->stop());
    // Even the longest pauses, 2.8, 5.6 and 11.2 s, add up to 19.6 s, so the limit leaves plenty
    // of time for the tries themselves.
    ASSERT_TRUE(runUntil([this] { return has<OwnerDisconnectedEvent>(); }, 60s));
    EXPECT_EQ(eventsOf<OwnerDisconnectedEvent>()[0].reason, QStringLiteral("Connection lost — could not reconnect"));
    ASSERT_EQ(eventsOf<ReconnectingEvent>().size(), 3u);
    // The pauses logged are the seeded ones, each inside its bounds.
    test::JoinerSeededJitter replay(7);
    const std::chrono::milliseconds low[] = {1200ms, 2400ms, 4800ms};
    const std::chrono::milliseconds high[] = {2800ms, 5600ms, 11200ms};
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const auto delay = JoinerReconnectHandler::delayFor(attempt, replay.next());
        EXPECT_GE(delay, low[attempt - 1]);
        EXPECT_LE(delay, high[attempt - 1]);
        EXPECT_EQ(
            logs.withMessage(QStringLiteral("Reconnect attempt %1 — waiting %2ms").arg(attempt).arg(delay.count()))
                .size(),
            1)
            << attempt;
        EXPECT_EQ(logs.messages().filter(QStringLiteral("Reconnect attempt %1 failed: ").arg(attempt)).size(), 1)
            << attempt;
    }
    // Giving up drops the unfinished import, and it is never finalized.
    EXPECT_GE(import->aborted, 1);
    EXPECT_EQ(import->finalized, 0);
}

TEST_F(JoinerReconnectTest, ATimedOutTryClosesItsHalfOpenConnection) {
    QString first;
    installOwnerScript([&first](const WsSyncMessage& message, const QString& client) {
        if (message.type() == QLatin1String("ready_to_receive")) {
            first = client;
        }
    });
    joinAndConfirm(offer());
    ASSERT_TRUE(runUntil([&] { return !first.isEmpty(); }, 3s));
    test::await(server->stop());
    // What answers now takes the connection and never the upgrade.
    QTcpServer silent;
    // Listens on the port the server has just left, so the joiner's next try reaches this socket.
    // It has to be up before the first pause ends, which is at least 1.2 s.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
    std::vector<QTcpSocket*> taken;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            taken.push_back(socket);
        }
    });
    ASSERT_TRUE(runUntil([&] { return !taken.empty(); }, 10s, 50ms));
    // The TCP connection succeeds, so the try can't fail by refusal; only the joiner's own time
    // limit ends it.
    ASSERT_TRUE(runUntil([&] { return !logs.withMessage(QStringLiteral("Reconnect attempt 1 timed out")).isEmpty(); },
                         6s, 50ms));
    // The peer's side sees the end of the connection.
    EXPECT_TRUE(test::runEventLoopUntil(
        [&] {
            // Takes in whatever the joiner has sent, so that unread data doesn't stand in the way
            // of seeing the close.
            taken.front()->readAll();
            return taken.front()->state() == QAbstractSocket::UnconnectedState;
        },
        3s));
}

} // namespace
} // namespace tovrin
