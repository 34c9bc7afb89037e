/*
 * Runs the WebSocket server with its default configuration, on the real ports 8765 to 8775, inside
 * a private network namespace. That way a test can occupy the whole range, or connect from an
 * address other than loopback, without touching the host's network. Sockets are real and are
 * waited for in the event loop, while the server's clock follows a fake scheduler, so recorded
 * times can be compared exactly.
 */
#include "core/domain/services/runtime/system_clock.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/data/services/ws_test_peers.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The real port range and real addresses, each test inside network namespaces of its own.

namespace tovrin {
namespace {

// Passes no configuration, so the address and port range are the server's own defaults. The clock,
// wall clock and timers all come from the one scheduler, which keeps them in step.
std::shared_ptr<WebSocketServerServiceImpl> productionWsServer(const std::shared_ptr<test::FakeScheduler>& scheduler) {
    return createWebSocketServerService(std::make_shared<SystemClock>(scheduler->wallClock()), scheduler->wallClock(),
                                        scheduler, std::make_shared<test::WsSequenceIds>());
}

TEST(WebSocketServerNamespaceTest, TheRealRangeIsScannedFrom8765AndExhausted) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    test::LogCapture logs;
    auto scheduler = std::make_shared<test::FakeScheduler>();
    auto server = productionWsServer(scheduler);
    std::vector<int> portEvents;
    const Subscription events = server->onPortChanged().listen([&](const int& port) { portEvents.push_back(port); });

    std::vector<std::unique_ptr<QTcpServer>> squatters;
    squatters.push_back(std::make_unique<QTcpServer>());
    // Taken on all IPv4 addresses, so the start asked for 8765 has to move on to 8766.
    ASSERT_TRUE(squatters.back()->listen(QHostAddress::AnyIPv4, 8765));
    EXPECT_EQ(test::await(server->start(8765)), 8766);
    test::drainEventLoop();
    EXPECT_EQ(portEvents, std::vector<int>{8766});
    EXPECT_EQ(test::await(server->probeListening()), ListenerProbe::listening);
    test::await(server->stop());

    // The server has stopped and left 8766 free. With 8765 still held from above, these ten
    // sockets complete the eleven ports of the range.
    for (int port = 8766; port <= 8775; ++port) {
        squatters.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(squatters.back()->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port)));
    }
    try {
        test::await(server->start(8765));
        FAIL() << "start succeeded with every port taken";
    } catch (const WebSocketServerException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Could not find available port in range 8765-8775"));
    }
    EXPECT_FALSE(server->isRunning());
}

TEST(WebSocketServerNamespaceTest, OnlyAConnectionFromAnotherAddressCountsAsInboundContact) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    test::LogCapture logs;
    auto scheduler = std::make_shared<test::FakeScheduler>();
    auto server = productionWsServer(scheduler);
    ASSERT_EQ(test::await(server->start(8765)), 8765);

    test::WsRawPeer loopback;
    ASSERT_TRUE(loopback.upgrade(QHostAddress::LocalHost, 8765));
    ASSERT_TRUE(test::wsWaitUntil([&] { return server->connectedClientsCount() == 1; }));
    EXPECT_FALSE(server->lastInboundAt());

    // Moves the clock between the two connections, so the recorded time can only match if it was
    // taken at the second one.
    scheduler->advance(std::chrono::seconds(5));
    test::WsRawPeer other;
    // The last argument is the address the peer connects from; the server logs it as the remote
    // address, and because it is not loopback the contact counts.
    ASSERT_TRUE(other.upgrade(QHostAddress(QString::fromLatin1(test::kNetnsLan0Address)), 8765,
                              QHostAddress(QString::fromLatin1(test::kNetnsLan1Address))));
    ASSERT_TRUE(test::wsWaitUntil([&] { return server->connectedClientsCount() == 2; }));
    ASSERT_TRUE(server->lastInboundAt());
    EXPECT_EQ(*server->lastInboundAt(), scheduler->wallClock()->now().toUtc());
    const auto connectedLines = logs.withMessage(QStringLiteral("WebSocket client connected"));
    ASSERT_EQ(connectedLines.size(), 2);
    EXPECT_EQ(connectedLines.back().data->value("remoteAddress", ""), test::kNetnsLan1Address);
    test::await(server->stop());
}

} // namespace
} // namespace tovrin
