// The pin-state probe: asked at every 60 s tick whether to run, no run within 3 s of the last, the first
// address that answers, 1.2 s of listening, and an address proven only by a snapshot in the peer's own
// name.

#include "core/domain/services/runtime/system_clock.h"
#include "core/domain/services/sync/pin_changed_handler.h"
#include "core/error/socket_exception.h"
#include "core/util/json.h"
#include "features/synced_devices/data/pin_state_probe_service_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kProbeSelf = QStringLiteral("device-self");
const QString kProbePeerA = QStringLiteral("device-a");

class RecordingProbePinHandler final : public PinChangedHandler {
public:
    // Records the client id the probe passes in and the device id inside the payload, side by
    // side. They can differ: "probe:device-a device-b" means device-a was dialled and the answer
    // named device-b. The payload is dereferenced unchecked, so a message without one must not get
    // here.
    QCoro::Task<void> handle(QString clientId, WsMessage message) override {
        handled << clientId + QLatin1Char(' ') + (*message.payload())["device_id"].get<QString>();
        co_return;
    }
    Stream<PinChangedEvent> events() const override { return {}; }
    QStringList handled;
};

// A connection whose peer writes the given frames 100 ms after it opens.
class ScriptedProbeConnection final : public PinProbeConnection {
public:
    ScriptedProbeConnection(std::shared_ptr<test::FakeScheduler> scheduler, QStringList frames, int* closes)
        : m_closes(closes) {
        // The frames are captured by value because the constructor's parameter is gone when the
        // timer fires. At 100 ms they fall well inside the 1200 ms of listening.
        m_timer = scheduler->singleShot(100ms, [this, frames] {
            for (const QString& frame : frames) {
                m_messages.add(frame);
            }
        });
    }
    Stream<QString> messages() const override { return m_messages.stream(); }
    QCoro::Task<void> close() override {
        // The counter belongs to the fixture, so it can still be read after the connection has
        // been destroyed.
        ++*m_closes;
        co_return;
    }

private:
    StreamController<QString> m_messages;
    Timer m_timer;
    int* m_closes;
};

// A well-formed snapshot in which only the sender's device id varies, so tests can have a peer
// answer in its own name or in another's.
QString probeSnapshot(const QString& deviceId) {
    return toJsonText(
        Json{{"type", "pin_changed"},
             {"timestamp", "2026-12-17T10:00:00.000Z"},
             {"payload", Json{{"device_id", deviceId}, {"ts", 1000}, {"seq", 1}, {"is_snapshot", true}}}});
}

Peer probePeer(const QString& id, QStringList addresses, PeerStatus status = PeerStatus::online) {
    Peer peer;
    peer.id = DeviceId(id);
    // The first address is put both here and in the candidates, yet the tests expect it to be
    // dialled once. The list must not be empty, as first() needs an element.
    peer.ipAddress = addresses.first();
    peer.candidateIpAddresses = addresses;
    peer.port = 8765;
    peer.status = status;
    return peer;
}

class PinStateProbeServiceTest : public ::testing::Test {
protected:
    PinStateProbeServiceTest() {
        // Member initialisers run before the constructor body, so scheduler and handler already
        // exist here. The callbacks capture the fixture and write into its lists.
        probe = std::make_shared<PinStateProbeServiceImpl>(
            std::make_shared<SystemClock>(scheduler->wallClock()), scheduler, handler,
            [this](const Peer& peer, const QString& address) {
                verified << peer.id.value() + QLatin1Char('@') + address;
            },
            [this](QString host, int port,
                   std::chrono::milliseconds timeout) -> QCoro::Task<std::unique_ptr<PinProbeConnection>> {
                dials << host + QLatin1Char(':') + QString::number(port) + QLatin1Char('/') +
                             QString::number(timeout.count());
                const auto found = answers.constFind(host);
                // An address without an entry in answers refuses the connection, which is how a
                // test makes a candidate unreachable.
                if (found == answers.cend()) {
                    throw SocketException(QStringLiteral("Connection refused"));
                }
                co_return std::make_unique<ScriptedProbeConnection>(scheduler, *found, &closes);
            });
    }

    // Starts a run and returns while it may still be listening; done in the returned state tells
    // when it has ended. The flush lets the dialling happen without moving the clock, so dials can
    // be checked straight away.
    std::shared_ptr<test::detail::AwaitState<void>> run(QList<Peer> peers) {
        auto state = std::make_shared<test::detail::AwaitState<void>>();
        runners.push_back(test::detail::capture(probe->probePeers(std::move(peers), kProbeSelf), state));
        scheduler->flush();
        return state;
    }

    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<RecordingProbePinHandler> handler = std::make_shared<RecordingProbePinHandler>();
    std::shared_ptr<PinStateProbeServiceImpl> probe;
    QHash<QString, QStringList> answers; // address → frames its server writes
    QStringList dials;
    QStringList verified;
    int closes = 0;
    // Keeps the started tasks until the fixture goes away, since run() returns before they have
    // finished.
    std::vector<QCoro::Task<void>> runners;
};

TEST_F(PinStateProbeServiceTest, EveryTickAsksWhetherToProbeAndARunWithin3sOfTheLastDoesNothing) {
    answers.insert(QStringLiteral("10.77.0.2"), {probeSnapshot(kProbePeerA)});
    int asked = 0;
    bool allowed = false;
    probe->startPeriodic([] { return std::optional<QString>(kProbeSelf); },
                         [] { return QList<Peer>{probePeer(kProbePeerA, {QStringLiteral("10.77.0.2")})}; },
                         [&] {
                             ++asked;
                             return allowed;
                         });
    scheduler->advance(60s);
    // The tick at 60 s asked and was refused, so nothing was dialled.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(dials.isEmpty());
    allowed = true;
    scheduler->advance(60s);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(dials.size(), 1);
    scheduler->advance(2s); // 122 s: within 3 s of the run at 120 s
    auto skipped = run({probePeer(kProbePeerA, {QStringLiteral("10.77.0.2")})});
    // Finished without any time passing: the run was turned away at the start instead of listening
    // for 1.2 s.
    EXPECT_TRUE(skipped->done);
    EXPECT_EQ(dials.size(), 1);
    // Exactly 3 s after the run at 120 s began, which is enough. The gap is counted from the start
    // of a run: counted from its end at about 121.2 s, it would still hold here.
    scheduler->advance(1s); // 123 s
    auto next = run({probePeer(kProbePeerA, {QStringLiteral("10.77.0.2")})});
    EXPECT_EQ(dials.size(), 2);
    // More than the 1.2 s of listening, so the run has ended by the next check.
    scheduler->advance(2s);
    EXPECT_TRUE(next->done);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Periodic pin-state probe started")).size(), 1);
}

TEST_F(PinStateProbeServiceTest, APeerAnsweringInItsOwnNameHasThatAddressVerifiedOnce) {
    // The same snapshot twice: the handler is to receive both, while the address is reported as
    // verified once.
    answers.insert(QStringLiteral("10.77.0.3"), {probeSnapshot(kProbePeerA), probeSnapshot(kProbePeerA)});
    auto done = run({probePeer(kProbePeerA, {QStringLiteral("10.77.0.2"), QStringLiteral("10.77.0.3")}),
                     probePeer(kProbeSelf, {QStringLiteral("10.77.0.9")}),
                     probePeer(QStringLiteral("device-offline"), {QStringLiteral("10.77.0.8")}, PeerStatus::offline)});
    // The refused first candidate leads on to the second. The device's own entry and the offline
    // peer are not dialled at all.
    EXPECT_EQ(dials, (QStringList{QStringLiteral("10.77.0.2:8765/2000"), QStringLiteral("10.77.0.3:8765/2000")}));
    // One millisecond short of the listening time: the frames sent at 100 ms have been handled,
    // but the run is still open.
    scheduler->advance(1199ms);
    EXPECT_FALSE(done->done);
    EXPECT_EQ(handler->handled,
              (QStringList{QStringLiteral("probe:device-a device-a"), QStringLiteral("probe:device-a device-a")}));
    EXPECT_EQ(verified, QStringList{QStringLiteral("device-a@10.77.0.3")});
    // Completes the 1200 ms, which ends the run and closes the connection.
    scheduler->advance(1ms);
    EXPECT_TRUE(done->done);
    EXPECT_EQ(closes, 1);
}

TEST_F(PinStateProbeServiceTest, AnAnswerInAnotherDevicesNameProvesNothing) {
    // Three answers that must not verify the address: a valid snapshot naming another device, text
    // that is not JSON, and JSON that is an array instead of an object.
    answers.insert(QStringLiteral("10.77.0.2"),
                   {probeSnapshot(QStringLiteral("device-b")), QStringLiteral("not json"), QStringLiteral("[1,2]")});
    auto done = run({probePeer(kProbePeerA, {QStringLiteral("10.77.0.2")})});
    scheduler->advance(1200ms);
    EXPECT_TRUE(done->done);
    EXPECT_TRUE(verified.isEmpty());
    // The snapshot from the other device is still handed on; only the two malformed frames are
    // dropped, and they do not cut the run short.
    EXPECT_EQ(handler->handled, QStringList{QStringLiteral("probe:device-a device-b")});
    EXPECT_EQ(closes, 1);
}

} // namespace
} // namespace tovrin
