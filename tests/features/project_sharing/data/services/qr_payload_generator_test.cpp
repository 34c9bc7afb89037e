/*
 * Runs a QrPayloadGenerator against in-memory test doubles for the websocket server, the address
 * lookup, the discovery repository and the device identity, and checks the offer that comes back.
 * A test changes the public fields of the doubles, calls generate() on the fixture, then reads the
 * payload together with the recorded calls, the active invite codes and the captured log entries.
 * The recorded calls matter as much as the payload, because they show in which order the listener
 * was probed, restarted and started. The invite repository and the generator share one clock, so
 * their times can be compared with it directly.
 */
#include "features/lan_discovery/domain/services/network_info_service.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"
#include "features/project_sharing/data/repositories/invite_repository_impl.h"
#include "features/project_sharing/data/services/qr_payload_generator.h"
#include "support/event_loop_helpers.h"
#include "support/fake_secure_random.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/stub_discovery_repository.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Whether the server claims to run, whether its listener answers and which port it has are
// separate fields, so a test can describe a server that believes it is running while its listener
// is dead.
class OfferTestServer final : public WebSocketServerService {
public:
    // A running server keeps its port and merely records the request. A stopped one takes
    // startPort, not requestedPort, so a test can make the two differ. While running is true,
    // boundPort must hold a value, as it is dereferenced here.
    QCoro::Task<int> start(int requestedPort) override {
        calls << QStringLiteral("start %1").arg(requestedPort);
        if (!running) {
            running = true;
            boundPort = startPort;
        }
        co_return *boundPort;
    }
    QCoro::Task<void> stop() override {
        calls << QStringLiteral("stop");
        running = false;
        co_return;
    }
    // Binds 8765 whatever was bound before, so a test that begins with another port can tell the
    // new one from the old.
    QCoro::Task<int> restart() override {
        calls << QStringLiteral("restart");
        listening = true;
        boundPort = 8765;
        co_return 8765;
    }
    // The answer depends on listening alone; running is not looked at.
    QCoro::Task<ListenerProbe> probeListening() override {
        calls << QStringLiteral("probe");
        co_return listening ? ListenerProbe::listening : ListenerProbe::dead;
    }
    bool isRunning() const override { return running; }
    // reportedPort overrides what port() says but not what start() returns, which lets the two
    // disagree.
    std::optional<int> port() const override { return reportedPort ? reportedPort : boundPort; }
    QCoro::Task<void> sendToClient(QString, WsMessage) override { co_return; }
    QCoro::Task<void> sendRawJsonToClient(QString, QString) override { co_return; }
    QCoro::Task<void> broadcast(WsMessage) override { co_return; }
    QCoro::Task<void> disconnectClient(QString) override { co_return; }
    QCoro::Task<void> closeClient(QString, int, QString) override { co_return; }
    bool isClientConnected(const QString&) const override { return false; }
    int connectedClientsCount() const override { return 0; }
    std::optional<QString> remoteAddressOf(const QString&) const override { return std::nullopt; }
    Stream<IncomingWsMessage> incomingMessages() const override { return m_incoming.stream(); }
    // Both id streams come from the same controller, so an id added to m_ids would come out as
    // connected and as disconnected.
    Stream<QString> clientConnected() const override { return m_ids.stream(); }
    Stream<QString> clientDisconnected() const override { return m_ids.stream(); }
    Stream<int> onPortChanged() const override { return m_ports.stream(); }

    QStringList calls;
    bool running = true;
    bool listening = true;
    int startPort = 8765;
    std::optional<int> boundPort = 8765;
    // Empty means that port() follows boundPort.
    std::optional<int> reportedPort;

private:
    StreamController<IncomingWsMessage> m_incoming;
    StreamController<QString> m_ids;
    StreamController<int> m_ports;
};

class OfferTestNetwork final : public NetworkInfoService {
public:
    // Hands out a copy, so ips still holds the list after the call and can be compared with the
    // payload.
    QCoro::Task<QStringList> resolveLocalIps() override {
        const QStringList copy = ips;
        co_return copy;
    }
    QStringList ips{QStringLiteral("192.168.1.20")};
};

class OfferTestDiscovery final : public test::StubDiscoveryRepository {
public:
    // Reasons go into a list of their own, so their order relative to the server's calls is not
    // recorded.
    QCoro::Task<void> ensureServerListening(QString reason) override {
        reasons << reason;
        co_return;
    }
    QStringList reasons;
};

class OfferTestIdentity final : public DeviceIdentityService {
public:
    DeviceId getDeviceId() override { return DeviceId(QStringLiteral("owner-device")); }
    QString getDeviceName() override { return QStringLiteral("Owner PC"); }
};

// Members are initialised in the order of declaration: the generator comes last because it is
// built from the pointers above it, and logs comes first so that it outlives the others. For the
// same reason logs makes its own clock, as the clock member does not exist yet at that point.
struct OfferFixture {
    test::LogCapture logs{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    std::shared_ptr<OfferTestServer> server = std::make_shared<OfferTestServer>();
    std::shared_ptr<OfferTestNetwork> network = std::make_shared<OfferTestNetwork>();
    std::shared_ptr<OfferTestDiscovery> discovery = std::make_shared<OfferTestDiscovery>();
    std::shared_ptr<InviteRepositoryImpl> invites = std::make_shared<InviteRepositoryImpl>(
        std::make_shared<test::FakeSecureRandom>(), std::make_shared<OfferTestIdentity>(), clock);
    QrPayloadGenerator generator{server, network, discovery, invites, clock};

    // Waits for the coroutine to finish, so a test can look at the doubles as soon as this
    // returns. The project id passed here turns up again in the port mismatch entry.
    FailureOr<QrPayload> generate() {
        return test::await(generator.generate(QStringLiteral("owner-device"), QStringLiteral("Owner PC"),
                                              QStringLiteral("proj-1"), QStringLiteral("Plant")));
    }
};

TEST(QrPayloadGeneratorTest, BuildsAnOfferFromTheListenerTheAddressesAndANewCode) {
    OfferFixture f;
    f.network->ips = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8"),
                      QStringLiteral("10.0.0.9")};
    const FailureOr<QrPayload> offer = f.generate();
    ASSERT_TRUE(offer.isRight()) << offer.left().errorMessage().toStdString();
    const QrPayload& payload = offer.right();
    EXPECT_EQ(payload.ipAddress, QStringLiteral("192.168.1.20"));
    EXPECT_EQ(payload.candidateIps, f.network->ips.mid(0, 3));
    EXPECT_EQ(payload.port, 8765);
    EXPECT_EQ(payload.schemaVersion, 1);
    EXPECT_EQ(payload.createdAt, f.clock->now());
    // Exactly one code may exist, and it has to be the one in the payload; a second one would mean
    // that an offer issues codes it does not show.
    ASSERT_EQ(f.invites->activeCodes().size(), 1);
    const InviteCode code = f.invites->activeCodes().front();
    EXPECT_EQ(payload.accessCode, code.accessCode);
    EXPECT_EQ(payload.expiresAt, code.expiresAt);
    EXPECT_EQ(f.discovery->reasons, QStringList{QStringLiteral("qr-generate")});
    // start() is called even though the probe found the listener alive. It returns the port
    // already bound, and that is the port to offer.
    EXPECT_EQ(f.server->calls, (QStringList{QStringLiteral("probe"), QStringLiteral("start 8765")}));

    const QList<LogEntry> generated = f.logs.withMessage(QStringLiteral("QR payload generated"));
    ASSERT_EQ(generated.size(), 1);
    const Json& data = *generated.front().data;
    EXPECT_EQ(data["candidateIpsTotal"], 4);
    EXPECT_EQ(data["candidateIps"].size(), 3U);
    EXPECT_EQ(data["advertisedPort"], 8765);
    EXPECT_EQ(data["boundServerPort"], 8765);
    EXPECT_EQ(data["qrPayloadBytes"], payload.toQrString().size());
    // The first two characters stay and the rest becomes four asterisks: a code ABC234 would be
    // logged as AB****.
    EXPECT_EQ(data["accessCode"], Json(code.accessCode.left(2) + QStringLiteral("****")));
    // Looks through all captured entries, not just the generator's, in both data and message. This
    // is why the fixture captures at the verbose level: a lower entry holding the full code has to
    // be seen too.
    for (const LogEntry& entry : f.logs.entries()) {
        EXPECT_FALSE(QString::fromStdString(entry.data ? entry.data->dump() : std::string()).contains(code.accessCode));
        EXPECT_FALSE(entry.message.contains(code.accessCode));
    }
    EXPECT_TRUE(f.logs.withMessage(QStringLiteral("QR advertised port mismatch with bound server port")).isEmpty());
}

TEST(QrPayloadGeneratorTest, NoAddressIsAFailureBeforeAnythingElse) {
    OfferFixture f;
    f.network->ips.clear();
    const FailureOr<QrPayload> offer = f.generate();
    ASSERT_TRUE(offer.isLeft());
    EXPECT_EQ(offer.left().errorMessage(), QStringLiteral("Could not determine local IP address"));
    // With no address, neither the server is touched nor a code issued, so the failure leaves
    // nothing behind.
    EXPECT_TRUE(f.server->calls.isEmpty());
    EXPECT_TRUE(f.invites->activeCodes().isEmpty());
}

// The server still claims to run on 8766, but the probe says dead. restart() then moves it to
// 8765, and the following start() returns that port for the offer.
TEST(QrPayloadGeneratorTest, ADeadListenerIsRebound) {
    OfferFixture f;
    f.server->listening = false;
    f.server->boundPort = 8766;
    const FailureOr<QrPayload> offer = f.generate();
    ASSERT_TRUE(offer.isRight());
    EXPECT_EQ(f.server->calls,
              (QStringList{QStringLiteral("probe"), QStringLiteral("restart"), QStringLiteral("start 8765")}));
    const QList<LogEntry> dead = f.logs.withMessage(QStringLiteral("WS listener dead before QR — rebinding"));
    ASSERT_EQ(dead.size(), 1);
    EXPECT_EQ(dead.front().level, LogLevel::warning);
    // 8766 can be logged only if the port is read before restart() overwrites it.
    EXPECT_EQ(*dead.front().data, (Json{{"previousPort", 8766}}));
    EXPECT_EQ(offer.right().port, 8765);
}

// The request names 8765 but the server comes up on 8767, so the offer must carry what start()
// returned and not what was asked for.
TEST(QrPayloadGeneratorTest, AServerThatIsNotRunningIsStartedWithoutAProbe) {
    OfferFixture f;
    f.server->running = false;
    f.server->startPort = 8767;
    const FailureOr<QrPayload> offer = f.generate();
    ASSERT_TRUE(offer.isRight());
    EXPECT_EQ(f.server->calls, QStringList{QStringLiteral("start 8765")});
    EXPECT_EQ(offer.right().port, 8767);
}

// start() returns 8765 while port() says 8770. The offer still succeeds; the difference shows in
// the log alone.
TEST(QrPayloadGeneratorTest, APortThatMovedIsReported) {
    OfferFixture f;
    f.server->reportedPort = 8770;
    ASSERT_TRUE(f.generate().isRight());
    const QList<LogEntry> mismatch =
        f.logs.withMessage(QStringLiteral("QR advertised port mismatch with bound server port"));
    ASSERT_EQ(mismatch.size(), 1);
    EXPECT_EQ(*mismatch.front().data,
              (Json{{"advertisedPort", 8765}, {"boundServerPort", 8770}, {"projectId", "proj-1"}}));
}

} // namespace
} // namespace tovrin
