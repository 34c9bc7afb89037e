// Pair requests, answers and revocations as they arrive: acknowledgement and the automatic declines, the
// one pending request and its 60 s, the clients of the last requests, answers once per request id and only
// from the asked device, and revocations only from their real sender.

#include "core/domain/services/runtime/system_clock.h"
#include "core/util/completer.h"
#include "features/changelog_sync/data/pairing/pair_request_handler_impl.h"
#include "features/changelog_sync/data/pairing/pair_response_handler_impl.h"
#include "features/changelog_sync/data/pairing/pair_revoked_handler_impl.h"
#include "features/changelog_sync/data/pairing/pairing_sender_check.h"
#include "features/changelog_sync/data/pairing/pairing_test_doubles.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kPairPeerA = QStringLiteral("device-a");
const QString kPairProject = QStringLiteral("project-p");
const QString kPairClientA = QStringLiteral("client-a");
const QString kPairClientAttacker = QStringLiteral("client-attacker");
// The constructor registers this address for device-a with the discovery double; the other address
// below is not registered there.
const QString kPairAddressA = QStringLiteral("10.77.0.2");
const QString kPairAddressAttacker = QStringLiteral("10.77.0.66");
// Sent in an accepted answer and then searched for in the log entries, so it must be a text that
// would not turn up there by chance.
const QString kPairHandlersKey = QStringLiteral("c2VjcmV0LXBhaXIta2V5LW9mLXRoaXJ0eS10d28tYnl0ZXM=");

// Every request carries the same requested time, so the 60 s in the tests can only come from the
// handler's clock, not from the frame. Address and port are optional; without them the request is
// still valid.
WsMessage pairRequestFrame(const QString& requestId, std::optional<QString> fromIp = std::nullopt,
                           std::optional<qint64> fromPort = std::nullopt) {
    return WsChangelogMessage::pairRequest(DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000, true), kPairPeerA,
                                           kPairProject, requestId, fromIp, fromPort)
        .envelope();
}

class PairHandlersTest : public ::testing::Test {
protected:
    PairHandlersTest() {
        discovery->accepted.insert(kPairPeerA + QLatin1Char('@') + kPairAddressA);
        addresses.insert(kPairClientA, kPairAddressA);
        addresses.insert(kPairClientAttacker, kPairAddressAttacker);
        // Looks the address up at the moment of the check, so entries added later count too. A
        // client that is not in the map, such as an "in-band:" one, gives nullopt.
        senders = std::make_shared<PairingSenderCheck>(discovery, [this](const QString& clientId) {
            const auto found = addresses.constFind(clientId);
            return found == addresses.cend() ? std::nullopt : std::optional<QString>(*found);
        });
        requests = std::make_shared<PairRequestHandlerImpl>(
            clock,
            [this](PairRequestHandlerImpl::Response response) -> QCoro::Task<bool> {
                // Recorded before any hold, so answers counts the deliveries that were started,
                // not those that finished.
                answers << response;
                if (holdAnswers) {
                    // A copy keeps the completer usable while this coroutine is suspended, even if
                    // the test resets holdAnswers in the meantime.
                    const Completer<void> hold = *holdAnswers;
                    co_await hold.future();
                }
                co_return true;
            },
            [this](QString clientId, WsMessage message) -> QCoro::Task<void> {
                toClients << std::make_pair(clientId, message);
                co_return;
            });
        responses = std::make_shared<PairResponseHandlerImpl>(senders);
        revocations = std::make_shared<PairRevokedHandlerImpl>(senders);
    }

    // Listening is optional because it changes the outcome: without a listener the handler
    // declines a request by itself.
    void listenToRequests() {
        requestSubscription = requests->events().listen([this](const PairRequestEvent& e) { requestEvents << e; });
    }
    // Awaiting brings an exception from the handler into the test, and the flush runs work still
    // pending on the scheduler before the lists are read.
    void handle(auto& handler, const QString& clientId, const WsMessage& message) {
        test::await(handler->handle(clientId, message));
        scheduler->flush();
    }

    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    // Reads the scheduler's wall clock, so advance() also moves the time by which the handler
    // judges a pending request stale.
    std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(scheduler->wallClock());
    std::shared_ptr<test::PairingDiscovery> discovery = std::make_shared<test::PairingDiscovery>();
    QHash<QString, QString> addresses;
    std::shared_ptr<PairingSenderCheck> senders;
    std::shared_ptr<PairRequestHandlerImpl> requests;
    std::shared_ptr<PairResponseHandlerImpl> responses;
    std::shared_ptr<PairRevokedHandlerImpl> revocations;
    QList<PairRequestHandlerImpl::Response> answers;
    // While set, each answer hangs until the completer completes; while empty, answers finish at
    // once.
    std::optional<Completer<void>> holdAnswers;
    QList<std::pair<QString, WsMessage>> toClients;
    QList<PairRequestEvent> requestEvents;
    // Declared last and so destroyed first, before the handler it listens to and the list its
    // callback fills.
    Subscription requestSubscription;
};

TEST_F(PairHandlersTest, ARequestWithoutRequestedAtIsNeitherAcknowledgedNorPublished) {
    // With a listener present, an empty event list really means the request was dropped, not that
    // nobody could have received it.
    listenToRequests();
    // Complete except for requested_at; that one gap is enough to drop the request before it is
    // acknowledged.
    Json payload{{"from_device_id", kPairPeerA}, {"project_id", kPairProject}, {"request_id", "r1"}};
    handle(requests, kPairClientA, WsMessage(QStringLiteral("pair_request"), payload, clock->now()));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Received pair_request with missing fields")).size(), 1);
    EXPECT_TRUE(toClients.isEmpty());
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(requestEvents.isEmpty());
}

TEST_F(PairHandlersTest, WithNobodyListeningARequestIsAcknowledgedThenDeclinedNoUiListener) {
    // Two routes are used: the acknowledgement goes to the client that sent the frame, while the
    // decline is addressed to the device, address and port named in the request.
    handle(requests, kPairClientA, pairRequestFrame(QStringLiteral("r1"), kPairAddressA, 8765));
    ASSERT_EQ(toClients.size(), 1);
    EXPECT_EQ(toClients.first().first, kPairClientA);
    EXPECT_EQ(toClients.first().second.type(), QStringLiteral("pair_request_ack"));
    EXPECT_EQ((*toClients.first().second.payload())["request_id"].get<QString>(), QStringLiteral("r1"));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers.first().reason, QStringLiteral("no_ui_listener"));
    EXPECT_FALSE(answers.first().accepted);
    EXPECT_EQ(answers.first().toDeviceId, kPairPeerA);
    EXPECT_EQ(answers.first().toIp, kPairAddressA);
    EXPECT_EQ(answers.first().toPort, 8765);
    // A declined request does not stay pending, so it cannot block the next one.
    EXPECT_FALSE(requests->pendingRequestId());
}

TEST_F(PairHandlersTest, AFloodOfRequestsDialsAtMostFourAutomaticAnswersAtOnce) {
    // With no listener each request is declined automatically, and the hold keeps those declines
    // in delivery so that they pile up.
    holdAnswers.emplace();
    for (int index = 1; index <= 6; ++index) {
        handle(requests, kPairClientA, pairRequestFrame(QStringLiteral("r%1").arg(index), kPairAddressAttacker, 8765));
    }
    // All six are acknowledged, four declines start, and the remaining two are skipped with a log
    // entry each: 4 + 2 = 6.
    EXPECT_EQ(toClients.size(), 6);
    EXPECT_EQ(answers.size(), 4);
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("Automatic pair_response skipped — too many still being delivered")).size(), 2);
    // Completing releases all four held answers and must come before the reset; a reset alone
    // would leave them suspended for good.
    holdAnswers->complete();
    scheduler->flush();
    holdAnswers.reset();
    handle(requests, kPairClientA, pairRequestFrame(QStringLiteral("r7"), kPairAddressAttacker, 8765));
    // The fifth answer, for r7, shows that finished deliveries free their places.
    EXPECT_EQ(answers.size(), 5);
}

TEST_F(PairHandlersTest, AnotherRequestWithin60sIsDeclinedAndAfterThatReplacesTheStaleOne) {
    listenToRequests();
    handle(requests, kPairClientA, pairRequestFrame(QStringLiteral("r1")));
    ASSERT_EQ(requestEvents.size(), 1);
    EXPECT_EQ(requestEvents.first(), (PairRequestEvent{QStringLiteral("r1"), kPairPeerA, kPairProject, {}, {}}));

    // Time line of this test: r1 at 0 s, r2 declined at 30 s, r1 repeated at 30 s, r2 declined at
    // 90 s, r3 accepted at 91 s.
    scheduler->advance(30s);
    handle(requests, kPairClientA, pairRequestFrame(QStringLiteral("r2")));
    // The declined request is acknowledged too; only the event is withheld.
    EXPECT_EQ(toClients.size(), 2);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers.first().reason, QStringLiteral("queued_request_in_progress"));
    EXPECT_EQ(requests->pendingRequestId(), QStringLiteral("r1"));
    EXPECT_EQ(requestEvents.size(), 1);

    // The pending id itself passes, is published again and starts its 60 s again.
    handle(requests, kPairClientA, pairRequestFrame(QStringLiteral("r1")));
    EXPECT_EQ(requestEvents.size(), 2);
    // Now 90 s after the first r1 but exactly 60 s after its repeat. The decline below shows both
    // that the repeat restarted the time and that 60 s itself still counts as pending.
    scheduler->advance(60s);
    handle(requests, kPairClientA, pairRequestFrame(QStringLiteral("r2")));
    EXPECT_EQ(answers.size(), 2);
    EXPECT_EQ(requests->pendingRequestId(), QStringLiteral("r1"));

    // 61 s after the repeat, the marker of r1 is stale and r3 takes its place.
    scheduler->advance(1s);
    handle(requests, kPairClientA, pairRequestFrame(QStringLiteral("r3")));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Clearing stale pending pair_request marker")).size(), 1);
    EXPECT_EQ(requests->pendingRequestId(), QStringLiteral("r3"));
    // Published in all: r1, r1 again and r3. The two r2 requests never got that far.
    EXPECT_EQ(requestEvents.size(), 3);

    // Settling an id that is no longer pending has no effect, so a late answer to r1 cannot clear
    // the marker of r3.
    requests->markRequestSettled(QStringLiteral("r1"));
    EXPECT_EQ(requests->pendingRequestId(), QStringLiteral("r3"));
    requests->markRequestSettled(QStringLiteral("r3"));
    EXPECT_FALSE(requests->pendingRequestId());
}

TEST_F(PairHandlersTest, TheClientsOfTheLastEightRequestsAreRemembered) {
    listenToRequests();
    for (int index = 1; index <= 9; ++index) {
        const QString id = QStringLiteral("r%1").arg(index);
        handle(requests, QStringLiteral("client-%1").arg(index), pairRequestFrame(id));
        // No time passes in this loop, so without settling, the next request would be declined as
        // queued. Settling ends the pending state but does not forget which client asked.
        requests->markRequestSettled(id);
    }
    // Nine requests for eight places: the ninth pushes out r1, and r2 to r9 remain.
    EXPECT_FALSE(requests->clientIdForRequest(QStringLiteral("r1")));
    EXPECT_EQ(requests->clientIdForRequest(QStringLiteral("r2")), QStringLiteral("client-2"));
    EXPECT_EQ(requests->clientIdForRequest(QStringLiteral("r9")), QStringLiteral("client-9"));
}

TEST_F(PairHandlersTest, AnAnswerCountsOnceAndOnlyFromTheAskedDevice) {
    QList<PairResponseEvent> events;
    Subscription subscription = responses->events().listen([&](const PairResponseEvent& e) { events << e; });
    // An answer is weighed against the device registered here for its request id, so this has to
    // come before the frames.
    responses->expectResponse(QStringLiteral("r1"), kPairPeerA);
    const WsMessage accepted =
        WsChangelogMessage::pairResponse(clock->now(), QStringLiteral("r1"), true, kPairHandlersKey).envelope();

    // Forged: another address, another in-band peer, a request this device never sent.
    handle(responses, kPairClientAttacker, accepted);
    // An "in-band:" client id carries the device id itself and has no entry in addresses. device-x
    // is not the device that was asked.
    handle(responses, QStringLiteral("in-band:device-x"), accepted);
    handle(
        responses, kPairClientA,
        WsChangelogMessage::pairResponse(clock->now(), QStringLiteral("r-unknown"), true, kPairHandlersKey).envelope());
    // The refused answers must not use up r1 either: the genuine one below still has to count.
    EXPECT_TRUE(events.isEmpty());

    // In-band from the target, then the same answer by dial-back.
    handle(responses, QStringLiteral("in-band:") + kPairPeerA, accepted);
    // This client's address is accepted for device-a, so the answer is ignored only because r1 has
    // already been handled.
    handle(responses, kPairClientA, accepted);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first(), (PairResponseEvent{QStringLiteral("r1"), true, std::nullopt, kPairHandlersKey}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Duplicate pair_response ignored (already handled)")).size(), 1);

    // Each entry is searched as its full JSON, so a key in the attached data would be found as
    // well as one in the message text.
    for (const LogEntry& entry : logs.entries()) {
        EXPECT_FALSE(entry.toJson().dump().find(kPairHandlersKey.toStdString()) != std::string::npos)
            << entry.message.toStdString();
    }
}

TEST_F(PairHandlersTest, AfterThirtyThreeAnswersTheFirstIdIsPublishedAgain) {
    QList<PairResponseEvent> events;
    Subscription subscription = responses->events().listen([&](const PairResponseEvent& e) { events << e; });
    // Indexes 0 to 33 make 34 answers, but the ids repeat after 33: r0 to r32, then 33 % 33 = 0
    // gives r0 again.
    for (int index = 0; index <= 33; ++index) {
        const QString id = QStringLiteral("r%1").arg(index % 33);
        // Registered anew each round, because an answer to a request this device did not send is
        // dropped.
        responses->expectResponse(id, kPairPeerA);
        handle(responses, kPairClientA,
               WsChangelogMessage::pairResponse(clock->now(), id, false, std::nullopt, QStringLiteral("user_rejected"))
                   .envelope());
    }
    // 34 events for 34 answers: the second r0 was not treated as a duplicate.
    ASSERT_EQ(events.size(), 34);
    EXPECT_EQ(events.last().requestId, QStringLiteral("r0"));
    EXPECT_EQ(events.last().reason, QStringLiteral("user_rejected"));
}

TEST_F(PairHandlersTest, ARevocationCountsOnlyFromItsSender) {
    QList<PairRevokedEvent> events;
    Subscription subscription = revocations->events().listen([&](const PairRevokedEvent& e) { events << e; });
    const WsMessage revoked = WsChangelogMessage::pairRevoked(clock->now(), kPairPeerA, kPairProject).envelope();
    handle(revocations, kPairClientAttacker, revoked);
    EXPECT_TRUE(events.isEmpty());
    // The check was asked about the device named in the frame, the address of the client that
    // delivered it and the frame type.
    EXPECT_EQ(discovery->senderChecks, QStringList{kPairPeerA + QStringLiteral("@10.77.0.66 pair_revoked")});

    handle(revocations, kPairClientA, revoked);
    ASSERT_EQ(events.size(), 1);
    // The reason is not passed above; pairRevoked fills in "switched" by itself.
    EXPECT_EQ(events.first(), (PairRevokedEvent{kPairPeerA, kPairProject, QStringLiteral("switched")}));
}

TEST_F(PairHandlersTest, MalformedPairFramesAreLoggedAndDroppedWithoutFailing) {
    listenToRequests();
    // With r1 registered, the answers below are dropped for their form and not because nobody
    // expected them.
    responses->expectResponse(QStringLiteral("r1"), kPairPeerA);
    struct Case {
        const char* label;
        const char* type;
        std::optional<Json> payload;
        const char* line;
    };
    // An absent required field is logged as missing, while a present one of the wrong JSON type is
    // logged as dropped. This covers fields that may be left out as well: a request needs no
    // from_port, but the text "80" in it drops the whole request.
    const QList<Case> cases{
        {"request without payload", "pair_request", std::nullopt, "Received pair_request with no payload"},
        {"request id as a number", "pair_request",
         Json{{"from_device_id", "device-a"}, {"project_id", "p"}, {"request_id", 5}, {"requested_at", 1}},
         "Dropping pair_request with a field of the wrong type"},
        {"port as text", "pair_request",
         Json{{"from_device_id", "device-a"},
              {"project_id", "p"},
              {"request_id", "r"},
              {"requested_at", 1},
              {"from_port", "80"}},
         "Dropping pair_request with a field of the wrong type"},
        {"answer without accepted", "pair_response", Json{{"request_id", "r1"}},
         "Received pair_response with missing fields"},
        {"accepted as text", "pair_response", Json{{"request_id", "r1"}, {"accepted", "yes"}},
         "Dropping pair_response with a field of the wrong type"},
        {"key as a number", "pair_response", Json{{"request_id", "r1"}, {"accepted", true}, {"pair_key", 1}},
         "Dropping pair_response with a field of the wrong type"},
        {"revocation without reason", "pair_revoked",
         Json{{"from_device_id", "device-a"}, {"project_id", "p"}, {"revoked_at", 1}},
         "Received pair_revoked with missing fields"},
        {"revocation with a list as project", "pair_revoked",
         Json{{"from_device_id", "device-a"}, {"project_id", Json::array()}, {"reason", "switched"}, {"revoked_at", 1}},
         "Dropping pair_revoked with a field of the wrong type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared for each case, since several share the same log line and the check below expects
        // exactly one.
        logs.clear();
        const WsMessage message(QString::fromLatin1(c.type), c.payload, clock->now());
        const QString type = QString::fromLatin1(c.type);
        // The frame type picks the handler, and anything that is neither a request nor an answer
        // goes to the revocation handler.
        if (type == QStringLiteral("pair_request")) {
            EXPECT_NO_THROW(handle(requests, kPairClientA, message));
        } else if (type == QStringLiteral("pair_response")) {
            EXPECT_NO_THROW(handle(responses, kPairClientA, message));
        } else {
            EXPECT_NO_THROW(handle(revocations, kPairClientA, message));
        }
        EXPECT_EQ(logs.withMessage(QString::fromUtf8(c.line)).size(), 1);
    }
    // No malformed request was acknowledged or published, although a listener was present
    // throughout.
    EXPECT_TRUE(toClients.isEmpty());
    EXPECT_TRUE(requestEvents.isEmpty());
}

} // namespace
} // namespace tovrin
