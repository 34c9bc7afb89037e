#include "features/lan_discovery/data/network/tcp_acceptor.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// An accepted connection sends small frames at once: a peer's batch acknowledgement is not held back
// waiting for our own delayed acknowledgement.
TEST(TcpAcceptorTest, AcceptedConnectionsSendWithoutDelay) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    std::unique_ptr<QTcpSocket> accepted;
    TcpAcceptor acceptor(listener, std::make_shared<test::FakeScheduler>(), 100ms,
                         {.accepted = [&](QTcpSocket* socket) { accepted.reset(socket); },
                          .outOfResources = [](const QString&) {},
                          .failed = [](const QString&) {}});
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    ASSERT_TRUE(test::runEventLoopUntil([&] { return accepted != nullptr; }, test::kAwaitDeadline));
    EXPECT_EQ(accepted->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
}

} // namespace
} // namespace tovrin
