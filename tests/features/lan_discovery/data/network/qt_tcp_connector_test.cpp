// The platform connector and the dialer over a real pair of network namespaces: the lan1 side dials the
// lan0 side's listener on the real WebSocket port.

#include "core/error/socket_exception.h"
#include "core/error/timeout_exception.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/fake_tcp_connector.h"
#include "features/lan_discovery/data/network/qt_tcp_connector.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

constexpr quint16 kServerPort = 8765;

TEST(QtTcpConnectorNamespaceTest, DialsAcrossThePairNotesTheEgressAndTimesOutOnSilence) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    const QString lan0 = QString::fromLatin1(test::kNetnsLan0Address);
    const QString lan1 = QString::fromLatin1(test::kNetnsLan1Address);
    if (side == test::NetnsSide::lan0) {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress(lan0), kServerPort)) << server.errorString().toStdString();
        test::netnsMarkReady(QStringLiteral("listening"));
        EXPECT_TRUE(test::netnsAwaitReady(QStringLiteral("dialled")));
        return;
    }
    ASSERT_TRUE(test::netnsAwaitReady(QStringLiteral("listening")));
    test::LogCapture logs{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    auto scheduler = std::make_shared<test::FakeScheduler>();
    auto connector = std::make_shared<QtTcpConnector>(scheduler);
    LanDialerImpl dialer(connector, scheduler);

    std::unique_ptr<TcpConnection> connection =
        test::await(dialer.connectSocket(lan0, kServerPort, QStringLiteral("reachability"), 2000ms));
    EXPECT_EQ(connection->localAddress(), lan1);
    const auto egress = logs.withMessage(QStringLiteral("LAN dial egress changed"));
    ASSERT_EQ(egress.size(), 1);
    EXPECT_EQ(*egress[0].data, (Json{{"purpose", "reachability"},
                                     {"dst", "10.77.0.1:8765"},
                                     {"egress", lan1 + QLatin1Char(':') + QString::number(connection->localPort())},
                                     {"dialableEgress", true}}));
    test::await(connection->close());

    // Leaving from the own address works; from an address this side does not have, the connect fails.
    std::unique_ptr<TcpConnection> bound = test::await(connector->connect(lan0, kServerPort, 2000ms, lan1));
    EXPECT_EQ(bound->localAddress(), lan1);
    test::await(bound->close());
    EXPECT_THROW(test::await(connector->connect(lan0, kServerPort, 2000ms, lan0)), SocketException);

    // Nobody holds 10.77.0.3: the connect waits for an answer that never comes until the time limit.
    test::Running<std::unique_ptr<TcpConnection>> silent(
        dialer.connectSocket(QStringLiteral("10.77.0.3"), kServerPort, QStringLiteral("reachability"), 2000ms));
    test::drainEventLoop();
    test::expectTimeoutAt(silent, *scheduler, 2000ms);
    test::netnsMarkReady(QStringLiteral("dialled"));
}

} // namespace
} // namespace tovrin
