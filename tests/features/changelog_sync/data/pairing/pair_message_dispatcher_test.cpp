// Sending the pairing messages: requests acknowledged on their socket with the answer forwarded in-band,
// answers in-band and dialled with redelivery after 5, 15 and 30 s, revocations redelivered after 5, 15
// and 45 s then every 10 s for 600 s unless the peer is pinned again, and an answer with the pairing key
// only where the requester provably is.

#include "core/domain/services/runtime/system_clock.h"
#include "features/changelog_sync/data/pairing/pair_message_dispatcher_impl.h"
#include "features/changelog_sync/data/pairing/pair_response_handler_impl.h"
#include "features/changelog_sync/data/pairing/pairing_sender_check.h"
#include "features/changelog_sync/data/pairing/pairing_test_doubles.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fixed_device_identity.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The local device is device-self and the peer is device-a, and the two run on different ports:
// the peer listens on 8765, while the dispatcher announces 8766 as its own. A test that found 8765
// in a request's from_port would show the two mixed up.
const QString kPairDispatchSelf = QStringLiteral("device-self");
const QString kPairDispatchPeer = QStringLiteral("device-a");
const QString kPairDispatchProject = QStringLiteral("project-p");
const QString kPairDispatchAddress = QStringLiteral("10.77.0.2");
const QString kPairDispatchSecondAddress = QStringLiteral("10.77.0.3");
// Belongs to no peer that discovery lists and appears in no accepted peer@address pair, so a send
// to it can only come from what a request claimed about itself.
const QString kPairDispatchAttacker = QStringLiteral("10.77.0.66");
// Compared as a whole and also searched for in the captured log entries, so it must stay a text
// that no ordinary log line would contain.
const QString kPairDispatchKey = QStringLiteral("c2VjcmV0LXBhaXIta2V5LW9mLXRoaXJ0eS10d28tYnl0ZXM=");

// Takes the first address as the peer's main one and keeps the full list, in order, as candidates.
// The list must not be empty, because first() requires an element.
Peer pairDispatchPeer(QStringList addresses) {
    Peer peer;
    peer.id = DeviceId(kPairDispatchPeer);
    peer.ipAddress = addresses.first();
    peer.candidateIpAddresses = addresses;
    peer.port = 8765;
    return peer;
}

// Builds a real dispatcher, response handler and sender check on top of recording doubles that
// share one virtual clock. A test changes the public-style fields below, starts a send, moves the
// clock and then reads what the sender, the push list and the log recorded.
class PairMessageDispatcherTest : public ::testing::Test {
protected:
    PairMessageDispatcherTest() {
        // By default the peer has one address, and the sender rule believes device-a from exactly
        // that address. Both halves matter: the peer list says where to dial, the accepted pair
        // says whether a connection really is the peer's.
        discovery->peers = {pairDispatchPeer({kPairDispatchAddress})};
        discovery->accepted.insert(kPairDispatchPeer + QLatin1Char('@') + kPairDispatchAddress);
        // The lambdas capture the fixture and look into its maps when they are called, so a test
        // may fill clientAddresses or requestClients after construction. An unknown client gives
        // nullopt, which means there is no address to judge.
        senders = std::make_shared<PairingSenderCheck>(discovery, [this](const QString& clientId) {
            const auto found = clientAddresses.constFind(clientId);
            return found == clientAddresses.cend() ? std::nullopt : std::optional<QString>(*found);
        });
        responses = std::make_shared<PairResponseHandlerImpl>(senders);
        dispatcher = std::make_shared<PairMessageDispatcherImpl>(PairMessageDispatcherImpl::Dependencies{
            discovery, sender,
            std::make_shared<test::FixedDeviceIdentity>(kPairDispatchSelf, QStringLiteral("This device")),
            [this]() -> QCoro::Task<QStringList> { co_return localIps; }, [] { return std::optional<int>(8766); },
            [this](const QString& clientId) { return clientAddresses.contains(clientId); },
            [this](QString clientId, WsMessage message) -> QCoro::Task<void> {
                // An in-band push is recorded and completes at once; it is not counted among the
                // dialled sends, so tests can tell the two routes apart.
                pushed << std::make_pair(clientId, message);
                co_return;
            },
            std::make_shared<SystemClock>(scheduler->wallClock()), scheduler, pins, responses, [this] { return blind; },
            [] { return false; },
            [this](const QString& requestId) -> std::optional<QString> {
                // Maps a request id to the connection it arrived on. With no entry, as in the
                // tests that leave requestClients empty, the dispatcher has no connection to
                // answer on and must dial.
                const auto found = requestClients.constFind(requestId);
                return found == requestClients.cend() ? std::nullopt : std::optional<QString>(*found);
            },
            senders, nullptr});
    }

    // Runs a send as far as it gets without moving virtual time. The returned state has done set
    // if the task finished, and stays open if the task waits for a timer, so check done before
    // reading value. The runner is stored so the task outlives this call.
    std::shared_ptr<test::detail::AwaitState<bool>> start(QCoro::Task<bool> task) {
        auto state = std::make_shared<test::detail::AwaitState<bool>>();
        runners.push_back(test::detail::capture(std::move(task), state));
        scheduler->flush();
        return state;
    }

    // Declared first, so it captures from the start of construction and is destroyed after the
    // dispatcher and the doubles.
    test::LogCapture logs;
    // Must stay above sender and pins, whose default initialisers read it; members are initialised
    // in declaration order.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::PairingDiscovery> discovery = std::make_shared<test::PairingDiscovery>();
    std::shared_ptr<test::PairingRecordingSender> sender = std::make_shared<test::PairingRecordingSender>(scheduler);
    std::shared_ptr<test::PairingPinStore> pins = std::make_shared<test::PairingPinStore>(scheduler->wallClock());
    std::shared_ptr<PairingSenderCheck> senders;
    std::shared_ptr<PairResponseHandlerImpl> responses;
    std::shared_ptr<PairMessageDispatcherImpl> dispatcher;
    QStringList localIps{QStringLiteral("10.77.0.1")};
    QHash<QString, QString> clientAddresses;
    QHash<QString, QString> requestClients;
    QList<std::pair<QString, WsMessage>> pushed;
    // While true, a revocation is not sent at once but goes straight to the redelivery schedule.
    // It is read at call time through a lambda, so a test can set it just before sending.
    bool blind = false;
    // Kept last, so the stored tasks are destroyed before the dispatcher and the doubles they use.
    std::vector<QCoro::Task<void>> runners;
};

TEST_F(PairMessageDispatcherTest, ARequestIsAckAwareAndItsInBandAnswerReachesTheResponseHandler) {
    // The first address refuses and the second takes the message, which forces the dispatcher to
    // walk the candidates in order: two recorded sends, the second one successful.
    sender->reachable = {kPairDispatchSecondAddress};
    discovery->peers = {pairDispatchPeer({kPairDispatchAddress, kPairDispatchSecondAddress})};
    QList<PairResponseEvent> events;
    Subscription subscription = responses->events().listen([&](const PairResponseEvent& e) { events << e; });

    auto sent = start(dispatcher->sendPairRequest(kPairDispatchProject, QStringLiteral("r1"), kPairDispatchPeer));
    ASSERT_TRUE(sent->done);
    EXPECT_TRUE(*sent->value);
    ASSERT_EQ(sender->sends.size(), 2);
    EXPECT_EQ(sender->sends[0].host, kPairDispatchAddress);
    EXPECT_EQ(sender->sends[1].host, kPairDispatchSecondAddress);
    EXPECT_EQ(sender->sends[1].attempts, 2);
    EXPECT_TRUE(sender->sends[1].awaitingAck);
    const Json& payload = *sender->sends[1].message.payload();
    EXPECT_EQ(payload["from_device_id"].get<QString>(), kPairDispatchSelf);
    EXPECT_EQ(payload["from_ip"].get<QString>(), QStringLiteral("10.77.0.1"));
    EXPECT_EQ(payload["from_port"].get<qint64>(), 8766);

    // Plays the peer's answer arriving on the request's own socket by calling the callback that
    // the last ack-aware send handed over. The dispatcher must pass it to the response handler,
    // which publishes it with the key unchanged.
    sender->onOtherFrame(WsChangelogMessage::pairResponse(DateTime::fromMillisecondsSinceEpoch(0), QStringLiteral("r1"),
                                                          true, kPairDispatchKey)
                             .envelope());
    scheduler->flush();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().pairKey, kPairDispatchKey);
    EXPECT_EQ(logs.withMessage(QStringLiteral("pair_response received IN-BAND on the pair_request socket")).size(), 1);
}

TEST_F(PairMessageDispatcherTest, AnAnswerThatReachesNobodyIsRedeliveredAfter5And15And30Seconds) {
    auto sent = start(dispatcher->sendPairResponse(false, QStringLiteral("r1"), kPairDispatchPeer, std::nullopt,
                                                   std::nullopt, std::nullopt, QStringLiteral("user_rejected")));
    // The send completes with false although the answer is not given up: false means nobody took
    // it now, and the redelivery runs on in the background.
    ASSERT_TRUE(sent->done);
    EXPECT_FALSE(*sent->value);
    EXPECT_TRUE(dispatcher->isRedeliveringResponse(QStringLiteral("r1")));
    // A second start for the same request does not add a second schedule.
    auto again = start(dispatcher->sendPairResponse(false, QStringLiteral("r1"), kPairDispatchPeer, std::nullopt,
                                                    std::nullopt, std::nullopt, QStringLiteral("user_rejected")));
    scheduler->advance(120s);
    // The delays add up from one attempt to the next: 5 s, then 5 + 15 = 20 s, then 20 + 30 = 50
    // s. The two entries at 0 ms are the immediate tries of the two calls; a second schedule would
    // have doubled the later times as well.
    EXPECT_EQ(sender->timesTo(kPairDispatchAddress), (QList<std::chrono::milliseconds>{0ms, 0ms, 5s, 20s, 50s}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("pair_response deferred redelivery attempt")).size(), 3);
    EXPECT_EQ(logs.withMessage(QStringLiteral("pair_response dropped after deferred redelivery attempts — requester "
                                              "will time out and can retry the pair_request"))
                  .size(),
              1);
    EXPECT_FALSE(dispatcher->isRedeliveringResponse(QStringLiteral("r1")));
}

TEST_F(PairMessageDispatcherTest, AtMostSixteenAnswersWaitForRedeliveryAtOnce) {
    // None of these answers can be delivered, so each of the first sixteen takes a waiting place
    // and r17 finds none left.
    for (int index = 1; index <= 17; ++index) {
        start(dispatcher->sendPairResponse(false, QStringLiteral("r%1").arg(index), kPairDispatchPeer, std::nullopt,
                                           std::nullopt, std::nullopt, QStringLiteral("no_ui_listener")));
    }
    EXPECT_TRUE(dispatcher->isRedeliveringResponse(QStringLiteral("r16")));
    EXPECT_FALSE(dispatcher->isRedeliveringResponse(QStringLiteral("r17")));
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("pair_response not redelivered — too many answers already waiting")).size(), 1);
    // The last attempt of the schedule falls at 50 s, so after 60 s the waiting answers have run
    // out and r1 has given up its place.
    scheduler->advance(60s);
    EXPECT_FALSE(dispatcher->isRedeliveringResponse(QStringLiteral("r1")));
}

TEST_F(PairMessageDispatcherTest, ARedeliveredAnswerStopsAtItsFirstSuccess) {
    auto sent = start(dispatcher->sendPairResponse(true, QStringLiteral("r1"), kPairDispatchPeer, std::nullopt,
                                                   std::nullopt, kPairDispatchKey));
    EXPECT_FALSE(*sent->value);
    // At 6 s the 5 s attempt has already failed. The address becomes reachable after that, so the
    // attempt at 20 s succeeds and the one due at 50 s must not happen.
    scheduler->advance(6s);
    sender->reachable = {kPairDispatchAddress};
    scheduler->advance(120s);
    EXPECT_EQ(sender->timesTo(kPairDispatchAddress), (QList<std::chrono::milliseconds>{0ms, 5s, 20s}));
    EXPECT_FALSE(dispatcher->isRedeliveringResponse(QStringLiteral("r1")));
}

TEST_F(PairMessageDispatcherTest, ARevocationIsRedeliveredAfter5And15And45sThenEvery10sFor600s) {
    auto sent = start(dispatcher->sendPairRevoked(kPairDispatchProject, QStringLiteral("switched"), kPairDispatchPeer));
    ASSERT_TRUE(sent->done);
    EXPECT_FALSE(*sent->value);
    EXPECT_TRUE(dispatcher->isRedeliveringRevoke(kPairDispatchPeer, kPairDispatchProject));
    scheduler->advance(1000s);
    // The immediate try is followed by attempts at 5, 5 + 15 = 20 and 20 + 45 = 65 s. Polling
    // starts from there: the first poll is at 75 s and the sixtieth at 65 + 600 = 665 s, well
    // inside the 1000 s advanced.
    QList<std::chrono::milliseconds> expected{0ms, 5s, 20s, 65s};
    for (int poll = 1; poll <= 60; ++poll) {
        expected << 65s + poll * 10s;
    }
    EXPECT_EQ(sender->timesTo(kPairDispatchAddress), expected);
    // The last redelivery still carries the original reason, so the message is not thinned out on
    // the way through the schedule.
    EXPECT_EQ((*sender->sends.last().message.payload())["reason"].get<QString>(), QStringLiteral("switched"));
    EXPECT_EQ(logs.withMessage(QStringLiteral("pair_revoked rediscovery redelivery attempt")).size(), 60);
    EXPECT_EQ(logs.withMessage(QStringLiteral("pair_revoked dropped after deferred redelivery attempts — peer will "
                                              "reconcile via its next pin-state probe"))
                  .size(),
              1);
    EXPECT_FALSE(dispatcher->isRedeliveringRevoke(kPairDispatchPeer, kPairDispatchProject));
}

TEST_F(PairMessageDispatcherTest, PinningThePeerAgainEndsTheRevocationsRedelivery) {
    // With blind set the first try is skipped, so no send is recorded at 0 ms, yet the revocation
    // is queued and goes out at 5 s even though blind is still true.
    blind = true;
    auto sent = start(dispatcher->sendPairRevoked(kPairDispatchProject, QStringLiteral("switched"), kPairDispatchPeer));
    EXPECT_FALSE(*sent->value);
    EXPECT_TRUE(sender->sends.isEmpty());
    scheduler->advance(5s);
    EXPECT_EQ(sender->timesTo(kPairDispatchAddress), QList<std::chrono::milliseconds>{5s});
    // Brings the clock to 100 s, between the polls at 95 and 105 s. The new pin is set in that
    // gap, so 95 s is the last send and the poll due at 105 s finds the peer pinned again and
    // cancels the rest.
    scheduler->advance(95s);
    pins->byProject = {{kPairDispatchProject, kPairDispatchPeer}};
    scheduler->advance(600s);
    EXPECT_EQ(sender->timesTo(kPairDispatchAddress), (QList<std::chrono::milliseconds>{5s, 20s, 65s, 75s, 85s, 95s}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("pair_revoked redelivery cancelled — re-paired with the peer")).size(),
              1);
    EXPECT_FALSE(dispatcher->isRedeliveringRevoke(kPairDispatchPeer, kPairDispatchProject));
}

// At quit the redeliveries waiting for their next attempt end at once, and nothing is sent after the
// stop: no redelivery, no new message.
TEST_F(PairMessageDispatcherTest, StopEndsPendingRedeliveriesAndNothingIsSentAfterIt) {
    auto answer = start(dispatcher->sendPairResponse(false, QStringLiteral("r1"), kPairDispatchPeer, std::nullopt,
                                                     std::nullopt, std::nullopt, QStringLiteral("user_rejected")));
    auto revoked =
        start(dispatcher->sendPairRevoked(kPairDispatchProject, QStringLiteral("switched"), kPairDispatchPeer));
    ASSERT_TRUE(answer->done && revoked->done);
    scheduler->advance(30s); // each redelivered twice, at 5 s and 20 s
    ASSERT_TRUE(dispatcher->isRedeliveringResponse(QStringLiteral("r1")));
    ASSERT_TRUE(dispatcher->isRedeliveringRevoke(kPairDispatchPeer, kPairDispatchProject));
    const qsizetype sentBefore = sender->sends.size();
    // Two immediate tries plus two redeliveries for each of the two messages. The next attempts
    // would be due at 50 s for the answer and 65 s for the revocation, so both are still waiting
    // when stop is called.
    ASSERT_EQ(sentBefore, 6);

    dispatcher->stop();
    // Lets the woken waits finish without moving the clock, so the checks below show that the stop
    // ended them and not a timer that ran out.
    scheduler->flush();
    EXPECT_FALSE(dispatcher->isRedeliveringResponse(QStringLiteral("r1")));
    EXPECT_FALSE(dispatcher->isRedeliveringRevoke(kPairDispatchPeer, kPairDispatchProject));
    // A timer left behind would keep the schedule alive past the stop, even if the bookkeeping
    // already said that nothing was waiting.
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    const QList<LogEntry> stopped =
        logs.withMessage(QStringLiteral("PairMessageDispatcher: redeliveries stopped at quit"));
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_EQ(stopped.first().level, LogLevel::info);
    EXPECT_EQ(stopped.first().data.value_or(Json()), (Json{{"pendingResponses", 1}, {"pendingRevocations", 1}}));

    // A different project is used so that the refusal cannot be mistaken for a duplicate of the
    // revocation that was waiting before.
    auto late =
        start(dispatcher->sendPairRevoked(QStringLiteral("project-q"), QStringLiteral("switched"), kPairDispatchPeer));
    ASSERT_TRUE(late->done);
    EXPECT_FALSE(*late->value);
    EXPECT_FALSE(dispatcher->isRedeliveringRevoke(kPairDispatchPeer, QStringLiteral("project-q")));
    scheduler->advance(1000s);
    EXPECT_EQ(sender->sends.size(), sentBefore) << "nothing sent after the stop";
    // The drop lines stand for a schedule that used up its attempts. A stop is a different ending
    // and must not be logged as one.
    EXPECT_TRUE(logs.withMessage(QStringLiteral("pair_response dropped after deferred redelivery attempts — requester "
                                                "will time out and can retry the pair_request"))
                    .isEmpty());
    EXPECT_TRUE(logs.withMessage(QStringLiteral("pair_revoked dropped after deferred redelivery attempts — peer will "
                                                "reconcile via its next pin-state probe"))
                    .isEmpty());
}

// A peer not yet in discovery is looked up again after a pause; the stop ends that pause too.
TEST_F(PairMessageDispatcherTest, StopEndsThePauseBetweenDiscoveryLookUps) {
    discovery->peers.clear();
    auto request = start(dispatcher->sendPairRequest(kPairDispatchProject, QStringLiteral("r1"), kPairDispatchPeer));
    // The request is parked in the pause between look-ups, since start does not advance virtual
    // time.
    EXPECT_FALSE(request->done);
    dispatcher->stop();
    scheduler->flush();
    ASSERT_TRUE(request->done);
    EXPECT_FALSE(*request->value);
    // The clock has not moved, so the request came back because of the stop and not because the
    // pause elapsed.
    EXPECT_EQ(scheduler->elapsed(), 0ms);
    EXPECT_EQ(discovery->refreshes, 1) << "no further look-up after the stop";
    EXPECT_TRUE(sender->sends.isEmpty());
}

TEST_F(PairMessageDispatcherTest, AKeyGoesOnlyToTheRequestersDiscoveredAddressesNeverToAForeignFromIp) {
    // A request "from" A arrived on a connection from the attacker's address, naming the attacker's address.
    requestClients.insert(QStringLiteral("r1"), QStringLiteral("client-attacker"));
    clientAddresses.insert(QStringLiteral("client-attacker"), kPairDispatchAttacker);
    // Both addresses would take a message. The missing send to the foreign one is therefore a
    // decision of the dispatcher and not a failed connection.
    sender->reachable = {kPairDispatchAttacker, kPairDispatchAddress};
    auto sent = start(dispatcher->sendPairResponse(true, QStringLiteral("r1"), kPairDispatchPeer, kPairDispatchAttacker,
                                                   8765, kPairDispatchKey));
    ASSERT_TRUE(sent->done);
    EXPECT_TRUE(*sent->value);
    EXPECT_TRUE(pushed.isEmpty());
    EXPECT_TRUE(sender->timesTo(kPairDispatchAttacker).isEmpty());
    EXPECT_EQ(sender->timesTo(kPairDispatchAddress).size(), 1);

    // The same answer without a key may still be dialled back where the requester said.
    sender->sends.clear();
    auto declined =
        start(dispatcher->sendPairResponse(false, QStringLiteral("r2"), kPairDispatchPeer, kPairDispatchAttacker, 8765,
                                           std::nullopt, QStringLiteral("user_rejected")));
    EXPECT_TRUE(*declined->value);
    EXPECT_EQ(sender->timesTo(kPairDispatchAttacker).size(), 1);

    // Covers the entries of both answers, message and data alike, because a key in a structured
    // field would leak just as much as one in the text.
    for (const LogEntry& entry : logs.entries()) {
        EXPECT_FALSE(entry.toJson().dump().find(kPairDispatchKey.toStdString()) != std::string::npos)
            << entry.message.toStdString();
    }
}

TEST_F(PairMessageDispatcherTest, AKeyRidesInBandOnTheRequestersOwnConnectionAndIsDialledToo) {
    // Here the request's connection comes from device-a's accepted address, which is the evidence
    // that allows a key to travel in-band.
    requestClients.insert(QStringLiteral("r1"), QStringLiteral("client-a"));
    clientAddresses.insert(QStringLiteral("client-a"), kPairDispatchAddress);
    auto sent = start(dispatcher->sendPairResponse(true, QStringLiteral("r1"), kPairDispatchPeer, kPairDispatchAddress,
                                                   8765, kPairDispatchKey));
    EXPECT_TRUE(*sent->value);
    ASSERT_EQ(pushed.size(), 1);
    EXPECT_EQ(pushed.first().first, QStringLiteral("client-a"));
    EXPECT_EQ((*pushed.first().second.payload())["pair_key"].get<QString>(), kPairDispatchKey);
    // Dialled as well; unreachable, but the in-band push already counts, so nothing is redelivered.
    EXPECT_EQ(sender->timesTo(kPairDispatchAddress).size(), 2);
    EXPECT_FALSE(dispatcher->isRedeliveringResponse(QStringLiteral("r1")));
}

} // namespace
} // namespace tovrin
