// The client session's staggered dial over real sockets in a network namespace: an address that
// accepts but never upgrades, one that refuses, one that answers. The third wins 3 s after the start,
// while the first is still in flight; each dial is counted with its rank.

#include "core/shared/logger/app_logger.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/services/sync_client_connector_impl.h"
#include "features/lan_discovery/data/network/outbound_peer_link_impl.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "support/event_loop_helpers.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

constexpr quint16 kDialPort = 48765;

TEST(SyncDialNamespaceTest, TheThirdAddressWinsWhileTheFirstHangsAndEveryDialIsCounted) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.77.0.3/24"),
                                    QStringLiteral("dev"), QStringLiteral("lan1")});
    ASSERT_TRUE(ip.waitForFinished(5000));
    ASSERT_EQ(ip.exitCode(), 0) << ip.readAllStandardError().toStdString();

    // Accepts the connection and never answers the upgrade.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("10.77.0.1")), kDialPort));
    QList<QPointer<QTcpSocket>> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held.append(silent.nextPendingConnection()); });
    // 10.77.0.2 has nothing listening on the port: it refuses.
    QWebSocketServer answering(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(answering.listen(QHostAddress(QStringLiteral("10.77.0.3")), kDialPort));
    int upgrades = 0;
    QObject::connect(&answering, &QWebSocketServer::newConnection, [&] {
        ++upgrades;
        if (QWebSocket* accepted = answering.nextPendingConnection()) {
            accepted->setParent(&answering);
        }
    });

    auto scheduler = std::make_shared<QtScheduler>();
    auto wallClock = std::make_shared<SystemWallClock>();
    auto metrics = std::make_shared<SyncMetricsRecorderImpl>(wallClock);
    SyncClientConnectorImpl::Dependencies deps;
    deps.wallClock = wallClock;
    deps.scheduler = scheduler;
    deps.link = std::make_shared<OutboundPeerLinkImpl>(
        createLanDialer(scheduler), [] { return std::shared_ptr<DiscoveryRepository>(); }, scheduler);
    deps.metrics = metrics;
    deps.log = AppLogger::sync();
    SyncClientConnectorImpl connector(deps);

    Peer peer;
    peer.id = DeviceId(QStringLiteral("device-peer"));
    peer.peerName = QStringLiteral("Peer");
    peer.port = kDialPort;
    auto tried = std::make_shared<QSet<QString>>();
    QElapsedTimer clock;
    clock.start();
    const SyncClientConnectorImpl::DialOutcome outcome = test::await(connector.tryConnectAddresses(
        peer, {QStringLiteral("10.77.0.1"), QStringLiteral("10.77.0.2"), QStringLiteral("10.77.0.3")}, tried));
    const qint64 elapsed = clock.elapsed();

    ASSERT_TRUE(outcome.winner.has_value());
    EXPECT_EQ(outcome.winner->address, QStringLiteral("10.77.0.3"));
    // The third dial starts after the 3 s stagger and wins while the first still hangs: its connection is
    // open and its 10 s limit is far off (a bound in wall time here only says which of the two came first).
    EXPECT_GE(elapsed, 3000);
    EXPECT_LT(elapsed, 10000);
    EXPECT_EQ(tried->size(), 3);
    ASSERT_EQ(held.size(), 1);
    ASSERT_TRUE(held[0]);
    EXPECT_EQ(held[0]->state(), QAbstractSocket::ConnectedState); // the first dial was made and is still waiting

    // The hanging dial ends at its 10 s limit and its connection is cut.
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] { return held.size() == 1 && (!held[0] || held[0]->state() == QAbstractSocket::UnconnectedState); }, 12s));
    const Json counters = metrics->snapshot()["counters"];
    EXPECT_EQ(counters.value("net.connect_attempts{ip_rank=0,result=timeout}", 0), 1) << counters.dump();
    EXPECT_EQ(counters.value("net.connect_attempts{ip_rank=1,result=socket_error}", 0), 1) << counters.dump();
    EXPECT_EQ(counters.value("net.connect_attempts{ip_rank=2,result=success}", 0), 1) << counters.dump();
    EXPECT_EQ(upgrades, 1);
}

} // namespace
} // namespace tovrin
