// How a joiner reaches the owner: rounds over the offered addresses, the discovery fallback, refusals
// kept with their system error, and a cancel that ends after the next join began.

#include "features/project_sharing/data/joiner/joiner_test_owner.h"

#include <QTcpServer>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Adds silent listeners and a view of the logged attempts to the loopback fixture. Together with
// addresses where nobody listens, this gives the tests the two ways an attempt can fail: an
// immediate refusal or a timeout.
class JoinerConnectTest : public test::JoinerLoopbackFixture {
protected:
    // A listener that takes the connection and never answers the upgrade.
    void silentAt(const QString& address) {
        // Kept in the fixture because a destroyed server stops listening, and its address would
        // then refuse at once instead of staying silent.
        silent.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(silent.back()->listen(QHostAddress(address), static_cast<quint16>(port)));
    }
    // Attempts are counted from the log. The fallback attempt is logged under a different message
    // and is not part of this list.
    QList<LogEntry> attemptsLogged() const {
        return logs.withMessage(QStringLiteral("Initial WebSocket connect attempt"));
    }

    std::vector<std::unique_ptr<QTcpServer>> silent;
};

TEST_F(JoinerConnectTest, AnOfferWithoutConnectAddressesTriesItsPrimaryOnceARoundAndAllRefusedFailsWithTheRefusal) {
    // Nothing listens: every attempt is refused at once.
    join(offer());
    ASSERT_TRUE(runUntil([this] { return has<SyncErrorEvent>(); }, 10s));
    const QList<LogEntry> attempts = attemptsLogged();
    // Stops here on a wrong count, since the loop below indexes entries 0 to 2.
    ASSERT_EQ(attempts.size(), 3);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ((*attempts[round].data)["attempt"], round + 1);
        EXPECT_EQ((*attempts[round].data)["ipAddress"], "127.0.0.1");
    }
    const std::vector<SyncErrorEvent> errors = eventsOf<SyncErrorEvent>();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, QStringLiteral("Failed to connect"));
    ASSERT_TRUE(errors[0].error.has_value());
    // 111 is ECONNREFUSED on Linux, so the system's own reason must survive into the final error.
    EXPECT_TRUE(errors[0].error->contains(QStringLiteral("errno = 111"))) << errors[0].error->toStdString();
    // The event names the round about to start and the total, so three rounds raise two of them: 2
    // of 3 and 3 of 3. The first round is not a retry and raises none.
    EXPECT_EQ(eventsOf<ConnectionRetryingEvent>(),
              (std::vector<ConnectionRetryingEvent>{ConnectionRetryingEvent{2, 3}, ConnectionRetryingEvent{3, 3}}));
    EXPECT_FALSE(has<ConnectionTimeoutEvent>());
    // Discovery is asked once for the whole join, not once per round.
    EXPECT_EQ(discovery->queries, 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Failed to connect to owner")).size(), 1);
}

TEST_F(JoinerConnectTest, ThreeSilentAddressesTake48SecondsThenTheFallbackSkipsTheOffersAddressAndLinkLocal) {
    startServer();
    silentAt(QStringLiteral("127.0.0.2"));
    silentAt(QStringLiteral("127.0.0.3"));
    silentAt(QStringLiteral("127.0.0.4"));
    Peer sameAsOffer;
    sameAsOffer.ipAddress = QStringLiteral("127.0.0.2");
    Peer linkLocal;
    linkLocal.ipAddress = QStringLiteral("169.254.10.1");
    Peer empty;
    Peer owner;
    owner.ipAddress = QStringLiteral("127.0.0.1");
    discovery->peers = {sameAsOffer, linkLocal, empty, owner, owner};
    join(offer({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")}));
    // The limit has to lie above the 48 seconds that the three rounds take before the fallback
    // begins.
    ASSERT_TRUE(runUntil([this] { return has<ConnectionEstablishedEvent>(); }, 60s));

    EXPECT_EQ(attemptsLogged().size(), 9);
    // As many timeouts as attempts: the silent listeners let the connection through, so none of
    // the nine ends in a refusal.
    EXPECT_EQ(logs.withMessage(QStringLiteral("WebSocket connection attempt timed out")).size(), 9);
    const QList<LogEntry> fallback = logs.withMessage(QStringLiteral("Trying mDNS fallback IP"));
    ASSERT_EQ(fallback.size(), 1);
    EXPECT_EQ((*fallback[0].data)["ipAddress"], "127.0.0.1");
    // 3 rounds of 3 attempts of 5 s, and the pauses of 1 s and 2 s.
    EXPECT_EQ(fallback[0].timestamp.difference(attemptsLogged().first().timestamp), std::chrono::seconds(48));
    EXPECT_EQ(eventsOf<ConnectionRetryingEvent>().size(), 2u);
    // The joiner reports the connection before its request has reached the owner, so the arrival
    // needs a wait of its own.
    ASSERT_TRUE(runUntil([this] { return !ownerGot(QStringLiteral("join_request")).isEmpty(); }, 2s));
    const WsSyncMessage request = ownerGot(QStringLiteral("join_request")).first();
    EXPECT_EQ((*request.payload())["access_code"], "ABC234");
    EXPECT_EQ((*request.payload())["project_id"], "P1");
    EXPECT_EQ((*request.payload())["device_id"], "JOINER");
}

TEST_F(JoinerConnectTest, ARefusedFirstAddressIsOneFailedAttemptAndTheSecondIsTried) {
    startServer();
    join(offer({QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.1")}));
    ASSERT_TRUE(runUntil([this] { return has<ConnectionEstablishedEvent>(); }, 10s));
    const QList<LogEntry> failed = logs.withMessage(QStringLiteral("WebSocket connection attempt failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ((*failed[0].data)["ipAddress"], "127.0.0.3");
    EXPECT_EQ((*failed[0].data)["errno"], 111);
    EXPECT_FALSE(has<ConnectionRetryingEvent>());
    EXPECT_FALSE(has<SyncErrorEvent>());
}

TEST_F(JoinerConnectTest, SuccessInTheSecondRoundRaisesRetryingThenEstablished) {
    join(offer());
    // The event is raised before the pause that precedes round 2, which leaves time to start the
    // server. Starting it earlier would let round 1 succeed.
    ASSERT_TRUE(runUntil([this] { return has<ConnectionRetryingEvent>(); }, 10s));
    // The owner's server comes up during the pause after round 1.
    startServer();
    ASSERT_TRUE(runUntil([this] { return has<ConnectionEstablishedEvent>(); }, 10s));
    // Both the count and the order matter: the retry comes first, then the connection. The check
    // also guards the indexing below.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<ConnectionRetryingEvent>(events[0]), (ConnectionRetryingEvent{2, 3}));
    EXPECT_TRUE(std::holds_alternative<ConnectionEstablishedEvent>(events[1]));
    EXPECT_EQ(attemptsLogged().size(), 2);
}

// The second address would work, as the server is running, so reaching it would connect. One
// logged attempt and no connection show that a malformed address ends the whole join, unlike a
// refused one.
TEST_F(JoinerConnectTest, AMalformedAddressEndsTheJoinAtOnce) {
    QrPayload bad = offer({QStringLiteral("not an address"), QStringLiteral("127.0.0.1")});
    startServer();
    join(bad);
    ASSERT_TRUE(runUntil([this] { return has<SyncErrorEvent>(); }, 5s))
        << logs.messages().join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(eventsOf<SyncErrorEvent>()[0].message, QStringLiteral("Failed to connect"));
    EXPECT_TRUE(eventsOf<SyncErrorEvent>()[0].error->contains(QStringLiteral("Malformed owner address")));
    EXPECT_EQ(attemptsLogged().size(), 1);
    EXPECT_FALSE(has<ConnectionEstablishedEvent>());
}

TEST_F(JoinerConnectTest, ACancelThatEndsAfterTheNextJoinStartedLeavesThatJoinAlone) {
    startServer();
    join(offer());
    ASSERT_TRUE(runUntil([this] { return has<ConnectionEstablishedEvent>(); }, 5s));
    import->holdAbort = Completer<void>();
    // A copy that completes the same pending abort, so the test can let the cancel go on later
    // through release.
    Completer<void> release = *import->holdAbort;
    std::optional<FailureOr<Unit>> cancelled;
    // The handler and the result pointer are passed as arguments because a coroutine keeps its
    // parameters in its own frame, while captures would vanish with the temporary lambda. The
    // shared pointer also keeps the joiner alive until the cancel ends.
    detach([](std::shared_ptr<JoinerSyncHandler> joiner, std::optional<FailureOr<Unit>>* out) -> QCoro::Task<void> {
        auto cancelling = joiner->cancelJoin();
        out->emplace(co_await std::move(cancelling));
    }(handler, &cancelled));
    // Lets the cancel run as far as the held abort. The check below proves that it is still
    // pending, without which the overlap with the next join would not be tested.
    test::drainEventLoop();
    ASSERT_FALSE(cancelled.has_value());

    // Drops the first join's connection event; otherwise the wait below could be satisfied by it
    // and not by the second join.
    events.clear();
    join(offer());
    // Released after the second join has begun, so the cancel finishes while a newer session is in
    // place.
    release.complete();
    ASSERT_TRUE(runUntil([&] { return cancelled.has_value() && has<ConnectionEstablishedEvent>(); }, 5s));
    EXPECT_TRUE(cancelled->isRight());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Cancel finished after the next join started — left it alone")).size(),
              1);
    // The session now belongs to the second join. Its channel and open event stream show that the
    // late cancel did not tear them down.
    EXPECT_TRUE(handler->session().channel != nullptr);
    EXPECT_TRUE(handler->session().events != nullptr);
    EXPECT_FALSE(handler->session().events->isClosed());
}

TEST_F(JoinerConnectTest, ConfirmingBeforeAnyConnectionFailsAndSendsNothing) {
    // No join comes first, so there is no channel to use. The handler answers with a failure
    // value, which is checked to be a left before it is read.
    const FailureOr<Unit> confirmed = test::await(handler->confirmReadyToReceive());
    ASSERT_TRUE(confirmed.isLeft());
    EXPECT_EQ(confirmed.left().errorMessage(), QStringLiteral("No active connection to owner"));
}

} // namespace
} // namespace tovrin
