// The pin broadcast: the payload's keys in order, the same state sent twice within 3 s deduplicated unless
// bypassed, pins of two projects as two messages, the circuit after two failures with redelivery every
// 30 s until delivered or dropped, the drain when a target reappears, and the snapshots a new client gets.

#include "core/domain/services/discovery/pin_signal_link.h"
#include "core/domain/services/runtime/system_clock.h"
#include "core/domain/services/sync/pin_changed_outgoing_sender.h"
#include "core/domain/services/sync/pinned_device_id_provider.h"
#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/data/no_op_sync_pin_changed_broadcaster.h"
#include "features/changelog_sync/data/services/sync_pin_changed_broadcaster_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fixed_device_identity.h"
#include "support/fixed_peer_provider.h"
#include "support/fixed_pinned_devices.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kPinSelfDevice = QStringLiteral("device-self");
const QString kPinDeviceA = QStringLiteral("device-a");
const QString kPinDeviceB = QStringLiteral("device-b");
const QString kPinDeviceC = QStringLiteral("device-c");
const QString kPinProjectP = QStringLiteral("project-p");
const QString kPinProjectQ = QStringLiteral("project-q");

// The port equals the one the link reports for this device, and the send tests expect it as the
// destination port.
Peer pinTestPeer(const QString& id, const QString& ip) {
    Peer peer;
    peer.id = DeviceId(id);
    peer.ipAddress = ip;
    peer.port = 8765;
    return peer;
}

// This device's server and discovery as the broadcaster sees them, set by hand.
class FakePinSignalLink final : public PinSignalLink {
public:
    std::optional<int> serverPort() const override { return port; }
    int connectedClientsCount() const override { return static_cast<int>(clients.size()); }
    bool isClientConnected(const QString& clientId) const override { return clients.contains(clientId); }
    // Records the message before waiting, so a test can see it while the flush is held up. The
    // completer is copied first because the test resets the field while this coroutine is still
    // suspended on it.
    QCoro::Task<void> broadcast(WsMessage message) override {
        broadcasts << message;
        if (holdBroadcast) {
            const Completer<void> hold = *holdBroadcast;
            co_await hold.future();
        }
    }
    QCoro::Task<void> sendToClient(QString clientId, WsMessage message) override {
        toClients << std::make_pair(clientId, message);
        co_return;
    }
    Stream<QString> clientConnected() const override { return connects.stream(); }
    QCoro::Task<void> republishNow() override {
        ++republishes;
        co_return;
    }
    // The prepared list is used up by the first refresh. Later refreshes are counted but leave the
    // peers as they are.
    QCoro::Task<void> refreshPeerDiscovery() override {
        ++refreshes;
        if (peersAfterRefresh) {
            peers = *std::exchange(peersAfterRefresh, std::nullopt);
        }
        co_return;
    }
    // Discovery cannot fail here; a peer that is not found is simply missing from the list.
    QCoro::Task<FailureOr<QList<Peer>>> getDiscoveredPeers() override {
        co_return FailureOr<QList<Peer>>::right(peers);
    }
    QStringList advertisedProjectIds() const override { return projects; }
    bool isBlind() const override { return blind; }
    bool hasNoLocalAddress() const override { return false; }

    // Empty stands for a server that is not listening yet, in which case the payload leaves out
    // ws_port.
    std::optional<int> port = 8765;
    QStringList clients;
    QList<Peer> peers;
    QStringList projects;
    bool blind = false;
    // The peers a refresh finds.
    std::optional<QList<Peer>> peersAfterRefresh;
    // While set, a broadcast is recorded and then waits for this completer, which keeps the flush
    // running.
    std::optional<Completer<void>> holdBroadcast;
    // Tests add a client id here to play a new connection. The id must also be put in clients, as
    // the two are not linked.
    StreamController<QString> connects;
    QList<WsMessage> broadcasts;
    QList<std::pair<QString, WsMessage>> toClients;
    int republishes = 0;
    int refreshes = 0;
};

// Records every outgoing send; an address in `reachable` takes it.
class RecordingPinSender final : public PinChangedOutgoingSender {
public:
    struct Sent {
        QString host;
        int port;
        std::optional<int> attempts;
        WsMessage message;
        std::chrono::milliseconds at;
    };
    explicit RecordingPinSender(std::shared_ptr<test::FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    // Every call is recorded, also one that fails. Success depends on the addresses reachable at
    // the time of the call, so with the set left empty all sends fail.
    QCoro::Task<bool> send(QString host, WsMessage message, int port, std::optional<int> attempts) override {
        sends.append(Sent{host, port, attempts, message, m_scheduler->elapsed()});
        co_return reachable.contains(host);
    }
    // Returns a default result and records nothing, so a message sent this way would not appear in
    // sends.
    QCoro::Task<AckAwareSendResult> sendAwaitingAck(QString, QString, QString, std::optional<int>, WsMessage,
                                                    std::function<void(const WsMessage&)>, int) override {
        co_return AckAwareSendResult{};
    }

    QList<Sent> sends;
    // Hosts, not device ids. Tests may change the set midway to bring a target back.
    QSet<QString> reachable;

private:
    std::shared_ptr<test::FakeScheduler> m_scheduler;
};

QStringList pinKeyList(std::initializer_list<const char*> keys) {
    QStringList list;
    for (const char* key : keys) {
        list << QString::fromLatin1(key);
    }
    return list;
}

// Returns the keys in the order the payload iterates them. The expected lists are not
// alphabetical, so the comparison depends on Json keeping insertion order. A message without a
// payload gives an empty list.
QStringList pinPayloadKeys(const WsMessage& message) {
    QStringList keys;
    const Json* payload = message.payload();
    if (payload == nullptr) {
        return keys;
    }
    for (auto it = payload->begin(); it != payload->end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    return keys;
}

// Gives an empty optional for a missing payload or key, so it can be compared directly with an
// expected optional: no new pin means no key.
std::optional<QString> pinPayloadText(const WsMessage& message, const char* key) {
    const Json* payload = message.payload();
    if (payload == nullptr || !payload->contains(key)) {
        return std::nullopt;
    }
    return (*payload)[key].get<QString>();
}

// Has no fallback, unlike pinPayloadText(): the message must have a payload and the key must be in
// it.
qint64 pinPayloadNumber(const WsMessage& message, const char* key) {
    return (*message.payload())[key].get<qint64>();
}

class SyncPinChangedBroadcasterTest : public ::testing::Test {
protected:
    SyncPinChangedBroadcasterTest() { build(); }

    // Separate from the constructor so that a test can replace link or sender and then build
    // again. The broadcaster keeps the objects it was given, so a replacement without a rebuild
    // has no effect on it. A rebuilt one starts with an empty queue and no memory of recent sends.
    void build() {
        broadcaster = std::make_shared<SyncPinChangedBroadcasterImpl>(SyncPinChangedBroadcasterImpl::Dependencies{
            std::make_shared<SystemClock>(scheduler->wallClock()),
            std::make_shared<test::FixedDeviceIdentity>(kPinSelfDevice, QStringLiteral("This device")), link, peers,
            sender, pins, scheduler, AppLogger::sync()});
    }
    // Starts a request and returns its state without moving time. The message leaves 250 ms after
    // the last request for the same project, so callers advance the scheduler before expecting
    // done.
    std::shared_ptr<test::detail::AwaitState<void>> pin(std::optional<QString> newId,
                                                        std::optional<QString> projectId = std::nullopt,
                                                        std::optional<QString> previousId = std::nullopt,
                                                        bool bypass = false) {
        auto state = std::make_shared<test::detail::AwaitState<void>>();
        runners.push_back(test::detail::capture(
            broadcaster->broadcastPinChanged(std::move(newId), std::move(projectId), std::move(previousId), bypass),
            state));
        return state;
    }
    int sendsTo(const QString& host) const {
        int count = 0;
        for (const RecordingPinSender::Sent& sent : sender->sends) {
            count += sent.host == host ? 1 : 0;
        }
        return count;
    }
    QList<std::chrono::milliseconds> sendTimes() const {
        QList<std::chrono::milliseconds> times;
        for (const RecordingPinSender::Sent& sent : sender->sends) {
            times << sent.at;
        }
        return times;
    }

    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<FakePinSignalLink> link = std::make_shared<FakePinSignalLink>();
    std::shared_ptr<test::FixedPeerProvider> peers = std::make_shared<test::FixedPeerProvider>();
    // Takes the scheduler declared above to stamp sends with virtual time, so the order of these
    // members matters.
    std::shared_ptr<RecordingPinSender> sender = std::make_shared<RecordingPinSender>(scheduler);
    std::shared_ptr<test::FixedPinnedDevices> pins = std::make_shared<test::FixedPinnedDevices>();
    std::shared_ptr<SyncPinChangedBroadcasterImpl> broadcaster;
    // Keeps the request tasks for the length of the test, including those whose state the test
    // ignores.
    std::vector<QCoro::Task<void>> runners;
};

// The four rows run on one broadcaster, so seq climbs from 1 to 4. A key without a value is left
// out, not sent as null; expected orders therefore differ in length but never in sequence.
TEST_F(SyncPinChangedBroadcasterTest, ThePayloadCarriesItsKeysInOrderAndLeavesOutWhatHasNoValue) {
    struct Case {
        const char* label;
        std::optional<QString> newId;
        std::optional<QString> projectId;
        std::optional<QString> previousId;
        std::optional<int> port;
        QStringList keys;
    };
    const QList<Case> cases{
        {"project pin replacing another", kPinDeviceB, kPinProjectP, kPinDeviceA, 8765,
         pinKeyList(
             {"device_id", "ws_port", "new_pinned_device_id", "previous_pinned_device_id", "project_id", "ts", "seq"})},
        {"global pin", kPinDeviceB, std::nullopt, std::nullopt, 8765,
         pinKeyList({"device_id", "ws_port", "new_pinned_device_id", "ts", "seq"})},
        {"global unpin before the server listens", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         pinKeyList({"device_id", "ts", "seq"})},
        {"project unpin", std::nullopt, kPinProjectQ, kPinDeviceC, 8766,
         pinKeyList({"device_id", "ws_port", "previous_pinned_device_id", "project_id", "ts", "seq"})},
    };
    // Without a connected client the broadcast would be skipped and there would be no payload to
    // look at.
    link->clients = {QStringLiteral("client-1")};
    qint64 seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        link->port = c.port;
        link->broadcasts.clear();
        auto done = pin(c.newId, c.projectId, c.previousId);
        // The 250 ms collecting time has to pass before the message goes out.
        scheduler->advance(250ms);
        ASSERT_TRUE(done->done);
        ASSERT_EQ(link->broadcasts.size(), 1);
        const WsMessage& sent = link->broadcasts.first();
        EXPECT_EQ(sent.type(), QStringLiteral("pin_changed"));
        EXPECT_FALSE(sent.messageId());
        EXPECT_FALSE(sent.sig());
        EXPECT_EQ(pinPayloadKeys(sent), c.keys);
        EXPECT_EQ(pinPayloadText(sent, "device_id"), kPinSelfDevice);
        EXPECT_EQ(pinPayloadText(sent, "new_pinned_device_id"), c.newId);
        EXPECT_EQ(pinPayloadText(sent, "project_id"), c.projectId);
        EXPECT_EQ(pinPayloadNumber(sent, "seq"), ++seq);
        // The timestamp is taken when the message is sent, not when the pin was requested: for the
        // first row that is 250 ms after the start.
        EXPECT_EQ(pinPayloadNumber(sent, "ts"), scheduler->wallClock()->now().millisecondsSinceEpoch());
    }
    EXPECT_EQ(logs.withMessage(QStringLiteral("Broadcast pin_changed")).size(), cases.size());
}

// The second message would leave at 1.5 s, 1.25 s after the first, so it falls inside the 3 s
// window. When the broadcast reached a client, the suppressed send is dropped; with nobody
// connected it is queued, so the state is not lost. The bypass sends it a second time.
TEST_F(SyncPinChangedBroadcasterTest, TheSameStateToTheSameTargetWithin3sIsSentOnceUnlessBypassed) {
    struct Case {
        const char* label;
        bool clientConnected;
        bool bypass;
        int sends;
        int queued;
        const char* line;
    };
    const QList<Case> cases{
        {"reached by the broadcast", true, false, 1, 0,
         "pin_changed: outgoing send deduplicated (recent same-state attempt)"},
        {"nobody connected", false, false, 1, 1, "pin_changed: outgoing send deduplicated (recent same-state attempt)"},
        {"bypassed", true, true, 2, 0, "pin_changed: dedup bypassed for reconciliation re-send"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // New link, sender and broadcaster for each row, because the recent sends of the previous
        // row would suppress this row's first one.
        link = std::make_shared<FakePinSignalLink>();
        sender = std::make_shared<RecordingPinSender>(scheduler);
        build();
        logs.clear();
        link->clients = c.clientConnected ? QStringList{QStringLiteral("client-1")} : QStringList{};
        link->peers = {pinTestPeer(kPinDeviceB, QStringLiteral("10.77.0.2"))};
        sender->reachable = {QStringLiteral("10.77.0.2")};

        pin(kPinDeviceB, kPinProjectP);
        scheduler->advance(250ms);
        ASSERT_EQ(sender->sends.size(), 1);
        // The sender is given a limit of two attempts for a direct send.
        EXPECT_EQ(sender->sends.first().attempts, 2);
        scheduler->advance(1s);
        auto second = pin(kPinDeviceB, kPinProjectP, std::nullopt, c.bypass);
        scheduler->advance(250ms);
        EXPECT_TRUE(second->done);
        EXPECT_EQ(sender->sends.size(), c.sends);
        EXPECT_EQ(broadcaster->pendingDeliveryCount(), c.queued);
        EXPECT_EQ(logs.withMessage(QString::fromUtf8(c.line)).size(), 1);
    }
}

// The collecting time runs per project: the first message leaves at 250 ms and the second at 350
// ms, each with its own seq. Merging them would lose one project's pin.
TEST_F(SyncPinChangedBroadcasterTest, PinsOfTwoProjects100msApartTravelAsTwoMessagesEachNamingItsProject) {
    link->clients = {QStringLiteral("client-1")};
    link->peers = {pinTestPeer(kPinDeviceB, QStringLiteral("10.77.0.2"))};
    sender->reachable = {QStringLiteral("10.77.0.2")};

    auto first = pin(kPinDeviceB, kPinProjectP);
    scheduler->advance(100ms);
    auto second = pin(kPinDeviceB, kPinProjectQ);
    scheduler->advance(250ms);

    ASSERT_TRUE(first->done);
    ASSERT_TRUE(second->done);
    ASSERT_EQ(link->broadcasts.size(), 2);
    EXPECT_EQ(pinPayloadText(link->broadcasts.at(0), "project_id"), kPinProjectP);
    EXPECT_EQ(pinPayloadText(link->broadcasts.at(1), "project_id"), kPinProjectQ);
    EXPECT_EQ(pinPayloadNumber(link->broadcasts.at(0), "seq"), 1);
    EXPECT_EQ(pinPayloadNumber(link->broadcasts.at(1), "seq"), 2);
    // Both reach the pinned device: one project's pin does not pass for the other's.
    ASSERT_EQ(sender->sends.size(), 2);
    EXPECT_EQ(pinPayloadText(sender->sends.at(0).message, "project_id"), kPinProjectP);
    EXPECT_EQ(pinPayloadText(sender->sends.at(1).message, "project_id"), kPinProjectQ);
}

// The second request restarts the wait, so the message is due at 100 + 250 = 350 ms and nothing
// has left at 349 ms.
TEST_F(SyncPinChangedBroadcasterTest, RequestsForOneProjectWithin250msTravelAsOneMergedMessage) {
    link->clients = {QStringLiteral("client-1")};
    auto first = pin(kPinDeviceB, kPinProjectP, kPinDeviceA);
    scheduler->advance(100ms);
    auto second = pin(kPinDeviceC, kPinProjectP);
    scheduler->advance(249ms);
    EXPECT_TRUE(link->broadcasts.isEmpty());
    scheduler->advance(1ms);
    // Both callers are released by the one merged message.
    ASSERT_TRUE(first->done);
    ASSERT_TRUE(second->done);
    ASSERT_EQ(link->broadcasts.size(), 1);
    // The newest pin wins.
    EXPECT_EQ(pinPayloadText(link->broadcasts.first(), "new_pinned_device_id"), kPinDeviceC);
    // The previous device comes from the first request, as the second named none. Dropping it
    // would hide that device A was the one replaced.
    EXPECT_EQ(pinPayloadText(link->broadcasts.first(), "previous_pinned_device_id"), kPinDeviceA);
    EXPECT_EQ(pinPayloadText(link->broadcasts.first(), "project_id"), kPinProjectP);
}

// A global unpin without a previous device names nobody to reach, and no client is connected. The
// request still completes, so its caller is not left waiting.
TEST_F(SyncPinChangedBroadcasterTest, NothingToSendWhenNoClientIsConnectedAndThereIsNoTarget) {
    auto done = pin(std::nullopt);
    scheduler->advance(250ms);
    ASSERT_TRUE(done->done);
    EXPECT_TRUE(link->broadcasts.isEmpty());
    EXPECT_TRUE(sender->sends.isEmpty());
    EXPECT_EQ(logs.withMessage(QStringLiteral("pin_changed: no connected peers and no targets, skipping WS")).size(),
              1);
}

TEST_F(SyncPinChangedBroadcasterTest, ARequestArrivingDuringAFlushIsFlushedAfterIt) {
    link->clients = {QStringLiteral("client-1")};
    Completer<void> hold;
    link->holdBroadcast = hold;
    auto first = pin(kPinDeviceB, kPinProjectP);
    scheduler->advance(250ms);
    ASSERT_EQ(link->broadcasts.size(), 1);
    // A global unpin, asked for while the first project's broadcast is still held. Its collecting
    // time ends during that flush, so it is put off and neither request is done yet.
    auto second = pin(std::nullopt);
    scheduler->advance(250ms);
    EXPECT_EQ(logs.withMessage(QStringLiteral("pin_changed: flush in-flight, deferring next snapshot")).size(), 1);
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(second->done);
    // Must be cleared before the completer fires; otherwise the flush that follows would be set up
    // to use the same hold.
    link->holdBroadcast.reset();
    hold.complete();
    // The resumed coroutine needs the event loop first, and the scheduler is then flushed for the
    // deferred message.
    test::drainEventLoop();
    scheduler->flush();
    ASSERT_TRUE(first->done);
    ASSERT_TRUE(second->done);
    ASSERT_EQ(link->broadcasts.size(), 2);
    // The second message kept its own content: no new pin and no project, so the deferred request
    // was not mixed with the first.
    EXPECT_EQ(pinPayloadKeys(link->broadcasts.at(1)), pinKeyList({"device_id", "ws_port", "ts", "seq"}));
}

// Follows one target through failure, open circuit and recovery. The address can be found
// throughout, but the sender does not reach it until it is added to reachable.
TEST_F(SyncPinChangedBroadcasterTest, TwoFailuresOpenTheCircuitAndTheQueueIsRedeliveredEvery30sUntilItGoesThrough) {
    link->peers = {pinTestPeer(kPinDeviceB, QStringLiteral("10.77.0.2"))};

    // Two failed sends, 3 s apart so that the second is no repeat of the first.
    pin(kPinDeviceB, kPinProjectP);
    scheduler->advance(250ms);
    scheduler->advance(3s);
    pin(kPinDeviceB, kPinProjectP);
    scheduler->advance(250ms);
    ASSERT_EQ(sender->sends.size(), 2);
    // Both failures are for the same device and project, so they share one queue entry.
    EXPECT_EQ(broadcaster->pendingDeliveryCount(), 1);

    // The third message for the target goes straight to the queue, in place of the older one.
    scheduler->advance(3s);
    pin(kPinDeviceB, kPinProjectP);
    scheduler->advance(250ms);
    EXPECT_EQ(sender->sends.size(), 2);
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("pin_changed: circuit open for target — deferring to redelivery queue")).size(),
        1);
    EXPECT_EQ(broadcaster->pendingDeliveryCount(), 1);
    EXPECT_TRUE(broadcaster->redeliveryTimerRunning());

    // Queued first at 250 ms: redelivered at 30.25 s and 60.25 s, each time the newest message.
    scheduler->advance(30s);
    scheduler->advance(30s);
    ASSERT_EQ(sender->sends.size(), 4);
    // The third request was flushed at 6.75 s, but the 30 s rhythm still counts from the first
    // queueing at 250 ms. Replacing an entry does not restart the timer.
    EXPECT_EQ(sender->sends.at(2).at, 30250ms);
    EXPECT_EQ(sender->sends.at(3).at, 60250ms);
    // Seq 3 is the third message: what gets redelivered is the latest state, not the one that
    // failed first.
    EXPECT_EQ(pinPayloadNumber(sender->sends.at(3).message, "seq"), 3);
    // Counts redeliveries. The two direct sends before them are not included. The redeliveries
    // also went out although the circuit was open.
    EXPECT_EQ(broadcaster->redeliveryAttemptsFor(kPinDeviceB, kPinProjectP), 2);

    sender->reachable = {QStringLiteral("10.77.0.2")};
    scheduler->advance(30s);
    ASSERT_EQ(sender->sends.size(), 5);
    EXPECT_EQ(sender->sends.at(4).at, 90250ms);
    EXPECT_EQ(broadcaster->pendingDeliveryCount(), 0);
    // With the queue empty the timer stops.
    EXPECT_FALSE(broadcaster->redeliveryTimerRunning());
    const QList<LogEntry> succeeded = logs.withMessage(QStringLiteral("pin_changed redelivery succeeded"));
    ASSERT_EQ(succeeded.size(), 1);
    EXPECT_EQ(succeeded.first().data->value("attempts", 0), 3);
    EXPECT_EQ(succeeded.first().data->value("via", std::string()), "resolved");

    // The circuit is closed again: the next message is sent at once.
    pin(kPinDeviceC, kPinProjectP, kPinDeviceB);
    scheduler->advance(250ms);
    EXPECT_EQ(sendsTo(QStringLiteral("10.77.0.2")), 6);
    // Still the single deferral from earlier, so the new message did not meet an open circuit.
    EXPECT_TRUE(logs.withMessage(QStringLiteral("pin_changed: circuit open for target — deferring to redelivery queue"))
                    .size() == 1);
}

// The two limits are reached separately. A target that is never found makes no attempts and is
// dropped by age, after 30 minutes. One that is found but fails uses up 20 attempts at 30 s each,
// about 10 minutes, so 11 minutes is enough.
TEST_F(SyncPinChangedBroadcasterTest, AQueuedMessageIsDroppedAfter30MinutesOrAfter20Attempts) {
    struct Case {
        const char* label;
        bool discovered;
        std::chrono::minutes wait;
        const char* reason;
        int attempts;
    };
    const QList<Case> cases{
        {"target never found", false, 31min, "ttl", 0},
        {"target found but never reachable", true, 11min, "max_attempts", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        link = std::make_shared<FakePinSignalLink>();
        sender = std::make_shared<RecordingPinSender>(scheduler);
        build();
        logs.clear();
        if (c.discovered) {
            link->peers = {pinTestPeer(kPinDeviceB, QStringLiteral("10.77.0.2"))};
        }
        pin(kPinDeviceB, kPinProjectP);
        scheduler->advance(250ms);
        ASSERT_EQ(broadcaster->pendingDeliveryCount(), 1);
        scheduler->advance(c.wait);
        EXPECT_EQ(broadcaster->pendingDeliveryCount(), 0);
        const QList<LogEntry> dropped = logs.withMessage(QStringLiteral("pin_changed dropped from redelivery queue"));
        ASSERT_EQ(dropped.size(), 1);
        EXPECT_EQ(dropped.first().level, LogLevel::warning);
        EXPECT_EQ(dropped.first().data->value("reason", std::string()), c.reason);
        // Rounds in which the target has no known address do not count as attempts, hence 0 in the
        // first row.
        EXPECT_EQ(dropped.first().data->value("attempts", -1), c.attempts);
        EXPECT_FALSE(broadcaster->redeliveryTimerRunning());
        const qsizetype sends = sender->sends.size();
        // Five more minutes would hold ten redelivery rounds; an unchanged send count shows that
        // the entry is really gone.
        scheduler->advance(5min);
        EXPECT_EQ(sender->sends.size(), sends);
    }
}

TEST_F(SyncPinChangedBroadcasterTest, AQueuedTargetThatReappearsIsDrainedAtOnce) {
    pin(kPinDeviceB, kPinProjectP);
    scheduler->advance(250ms);
    ASSERT_EQ(broadcaster->pendingDeliveryCount(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("pin_changed: peer not in discovery, queued for redelivery")).size(), 1);

    link->peers = {pinTestPeer(kPinDeviceB, QStringLiteral("10.77.0.2"))};
    sender->reachable = {QStringLiteral("10.77.0.2")};
    // The new peer list is what starts the drain. The link's peers and the reachable address must
    // be in place before it, as the send follows from it directly.
    peers->lists.add(link->peers);
    scheduler->advance(1s);
    EXPECT_EQ(broadcaster->pendingDeliveryCount(), 0);
    ASSERT_EQ(sender->sends.size(), 1);
    // The send carries the time at which the list arrived, 250 ms, well before the first round at
    // 30.25 s.
    EXPECT_EQ(sender->sends.first().at, 250ms);
    EXPECT_EQ(logs.withMessage(QStringLiteral("pin_changed: pending target back in discovery — draining now")).size(),
              1);
}

// The rows share one broadcaster and depend on their order: the first sends to B and leaves its
// address cached for the second.
TEST_F(SyncPinChangedBroadcasterTest, ATargetIsReachedLiveFromTheCacheOrAfterARefresh) {
    struct Case {
        const char* label;
        QList<Peer> discovered;
        std::optional<QList<Peer>> afterRefresh;
        bool reachable;
        const char* line;
        QString host;
        int refreshes;
    };
    Peer unreachable = pinTestPeer(kPinDeviceB, QStringLiteral("10.77.0.2"));
    // B's address is in reachable and already cached, so this flag alone explains why the last row
    // sends nothing. It is queued after one refresh that did not help.
    unreachable.probeUnreachable = true;
    const QList<Case> cases{
        {"discovered",
         {pinTestPeer(kPinDeviceB, QStringLiteral("10.77.0.2"))},
         std::nullopt,
         true,
         "pin_changed via outgoing WS",
         QStringLiteral("10.77.0.2"),
         0},
        {"gone from discovery, address cached",
         {},
         std::nullopt,
         true,
         "pin_changed via outgoing WS (cached address)",
         QStringLiteral("10.77.0.2"),
         0},
        {"found by the refresh",
         {},
         QList<Peer>{pinTestPeer(kPinDeviceC, QStringLiteral("10.77.0.3"))},
         true,
         "pin_changed via outgoing WS (after discovery refresh)",
         QStringLiteral("10.77.0.3"),
         1},
        {"marked unreachable",
         {unreachable},
         std::nullopt,
         false,
         "pin_changed send skipped — peer not reachable",
         QString(),
         1},
    };
    sender->reachable = {QStringLiteral("10.77.0.2"), QStringLiteral("10.77.0.3")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        logs.clear();
        sender->sends.clear();
        link->refreshes = 0;
        link->peers = c.discovered;
        link->peersAfterRefresh = c.afterRefresh;
        // The refresh row needs a device without a cached address. With B, the cached address
        // would be used and no refresh would happen.
        const QString target = c.afterRefresh ? kPinDeviceC : kPinDeviceB;
        auto done = pin(target, kPinProjectP);
        scheduler->advance(250ms);
        ASSERT_TRUE(done->done);
        EXPECT_EQ(logs.withMessage(QString::fromUtf8(c.line)).size(), 1);
        // An empty host stands for a message that must not be sent but queued.
        if (c.host.isEmpty()) {
            EXPECT_TRUE(sender->sends.isEmpty());
            EXPECT_EQ(broadcaster->pendingDeliveryCount(), 1);
        } else {
            ASSERT_EQ(sender->sends.size(), 1);
            EXPECT_EQ(sender->sends.first().host, c.host);
            EXPECT_EQ(sender->sends.first().port, 8765);
            EXPECT_EQ(sender->sends.first().attempts, 2);
        }
        EXPECT_EQ(link->refreshes, c.refreshes);
        // Past the recent-send window before the next case.
        scheduler->advance(3s);
    }
}

// The target is listed and reachable from the start, so the blind flag alone holds the message
// back. The round at 30.25 s is skipped but the timer runs on, and the one at 60.25 s delivers.
TEST_F(SyncPinChangedBroadcasterTest, ABlindDeviceQueuesAndRedeliversOnlyOnceItSeesAgain) {
    link->blind = true;
    link->peers = {pinTestPeer(kPinDeviceB, QStringLiteral("10.77.0.2"))};
    sender->reachable = {QStringLiteral("10.77.0.2")};
    pin(kPinDeviceB, kPinProjectP);
    scheduler->advance(250ms);
    EXPECT_TRUE(sender->sends.isEmpty());
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("pin_changed: this device is blind — deferring to redelivery queue")).size(),
        1);
    scheduler->advance(30s);
    EXPECT_TRUE(sender->sends.isEmpty());
    EXPECT_EQ(logs.withMessage(QStringLiteral("pin_changed redelivery skipped — this device is blind")).size(), 1);
    EXPECT_TRUE(broadcaster->redeliveryTimerRunning());

    link->blind = false;
    scheduler->advance(30s);
    ASSERT_EQ(sender->sends.size(), 1);
    EXPECT_EQ(sender->sends.first().at, 60250ms);
    EXPECT_EQ(broadcaster->pendingDeliveryCount(), 0);
}

// Snapshots are due 250 ms after the connection and go to the new client alone, not as a
// broadcast.
TEST_F(SyncPinChangedBroadcasterTest, ANewClientGetsOneSnapshotPerAdvertisedProjectAndTheGlobalPin) {
    link->projects = {kPinProjectP, kPinProjectQ};
    // Project Q has no pin. It still gets a snapshot, without new_pinned_device_id, which tells
    // the client that nothing is pinned there.
    pins->byProject = {{kPinProjectP, kPinDeviceB}};
    pins->global = kPinDeviceC;
    link->clients = {QStringLiteral("client-1")};
    pin(kPinDeviceB, kPinProjectP);
    scheduler->advance(250ms);
    // Sets the sequence to 1 so that the test can see whether snapshots move it.
    ASSERT_EQ(broadcaster->currentSeq(), 1);

    link->clients << QStringLiteral("client-2") << QStringLiteral("client-3");
    link->connects.add(QStringLiteral("client-2"));
    link->connects.add(QStringLiteral("client-3"));
    scheduler->advance(100ms);
    // One of them is gone before the snapshots are due.
    link->clients.removeAll(QStringLiteral("client-3"));
    scheduler->advance(149ms);
    EXPECT_TRUE(link->toClients.isEmpty());
    scheduler->advance(1ms);

    ASSERT_EQ(link->toClients.size(), 3);
    const QList<QStringList> keys{
        pinKeyList({"device_id", "ws_port", "new_pinned_device_id", "project_id", "ts", "seq", "is_snapshot"}),
        pinKeyList({"device_id", "ws_port", "project_id", "ts", "seq", "is_snapshot"}),
        pinKeyList({"device_id", "ws_port", "new_pinned_device_id", "ts", "seq", "is_snapshot"}),
    };
    // The three messages share one timestamp, as they describe a single moment.
    const qint64 ts = pinPayloadNumber(link->toClients.first().second, "ts");
    for (int i = 0; i < 3; ++i) {
        const auto& [clientId, message] = link->toClients.at(i);
        EXPECT_EQ(clientId, QStringLiteral("client-2"));
        EXPECT_EQ(pinPayloadKeys(message), keys.at(i));
        // Snapshots repeat the current seq and do not take a new one; they report known state and
        // are no change of their own.
        EXPECT_EQ(pinPayloadNumber(message, "seq"), 1);
        EXPECT_EQ(pinPayloadNumber(message, "ts"), ts);
        EXPECT_TRUE((*message.payload())["is_snapshot"].get<bool>());
    }
    // Advertised projects come in their listed order, with the global pin last.
    EXPECT_EQ(pinPayloadText(link->toClients.at(0).second, "project_id"), kPinProjectP);
    EXPECT_EQ(pinPayloadText(link->toClients.at(0).second, "new_pinned_device_id"), kPinDeviceB);
    EXPECT_EQ(pinPayloadText(link->toClients.at(1).second, "project_id"), kPinProjectQ);
    EXPECT_EQ(pinPayloadText(link->toClients.at(2).second, "new_pinned_device_id"), kPinDeviceC);
    EXPECT_EQ(broadcaster->currentSeq(), 1);
}

// Called through the interface, as callers would do. There is no scheduler to advance, so the
// await can return only if the task completes by itself.
TEST(NoOpSyncPinChangedBroadcasterTest, CompletesAtOnceAndSendsNothing) {
    NoOpSyncPinChangedBroadcaster inert;
    SyncPinChangedBroadcaster& broadcaster = inert;
    test::await(broadcaster.broadcastPinChanged(QStringLiteral("device-b"), QStringLiteral("project-p")));
}

} // namespace
} // namespace tovrin
