// The test runner that puts a body into fresh network namespaces: what the body finds there, and that
// its result reaches the test that started it.

#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Environment variable that links two tests: one sets it for the run it starts, and the probe test
// fails when it finds it non-empty.
constexpr const char* kFailOnRequest = "TOVRIN_NETNS_SELFTEST_FAIL";
constexpr quint16 kPairPort = 8765;

// Gives each address as "address/prefix length" and leaves out other protocols, so an IPv6 address
// on the link does not disturb the comparisons.
QStringList ipv4Of(const QNetworkInterface& interface) {
    QStringList addresses;
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
            addresses << QStringLiteral("%1/%2").arg(entry.ip().toString()).arg(entry.prefixLength());
        }
    }
    return addresses;
}

QStringList interfaceNames() {
    QStringList names;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        names << interface.name();
    }
    // Sorted so that comparisons don't depend on the order in which the system lists its
    // interfaces.
    names.sort();
    return names;
}

TEST(NetworkNamespaceRunnerTest, OneNamespaceHoldsLoopbackWithMulticastAndBothEndsOfThePair) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    // Nothing of the machine's own interfaces is here.
    EXPECT_EQ(interfaceNames(), (QStringList{QStringLiteral("lan0"), QStringLiteral("lan1"), QStringLiteral("lo")}));

    const QNetworkInterface lo = QNetworkInterface::interfaceFromName(QStringLiteral("lo"));
    EXPECT_TRUE(lo.flags().testFlag(QNetworkInterface::IsUp));
    EXPECT_TRUE(lo.flags().testFlag(QNetworkInterface::CanMulticast));

    const QNetworkInterface lan0 = QNetworkInterface::interfaceFromName(QStringLiteral("lan0"));
    const QNetworkInterface lan1 = QNetworkInterface::interfaceFromName(QStringLiteral("lan1"));
    EXPECT_EQ(ipv4Of(lan0), QStringList{QStringLiteral("10.77.0.1/24")});
    EXPECT_EQ(ipv4Of(lan1), QStringList{QStringLiteral("10.77.0.2/24")});
    for (const QNetworkInterface& end : {lan0, lan1}) {
        // IsRunning asks for a link that is operational, which is more than an interface being
        // switched on.
        EXPECT_TRUE(end.flags().testFlag(QNetworkInterface::IsRunning)) << end.name().toStdString();
        EXPECT_TRUE(end.flags().testFlag(QNetworkInterface::CanMulticast)) << end.name().toStdString();
    }
}

// Each side sees only its own end; the lan1 side connects from 10.77.0.2 to the lan0 side's listener.
TEST(NetworkNamespaceRunnerTest, TwoNamespacesTalkOnlyOverThePair) {
    // Both sides run this same body and branch on `side`. They meet through the named ready marks,
    // so a mark's text must be the same where it is set and where it is awaited.
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan0) {
        EXPECT_EQ(interfaceNames(), (QStringList{QStringLiteral("lan0"), QStringLiteral("lo")}));
        EXPECT_EQ(ipv4Of(QNetworkInterface::interfaceFromName(QStringLiteral("lan0"))),
                  QStringList{QStringLiteral("10.77.0.1/24")});
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress(QString::fromLatin1(test::kNetnsLan0Address)), kPairPort))
            << server.errorString().toStdString();
        // Set only after listen() has succeeded; otherwise the other side could connect before
        // there is a listener and be refused.
        test::netnsMarkReady(QStringLiteral("listening"));
        // The blocking waits here are limited to 20 seconds each, so a side whose partner has
        // failed ends with a failure instead of hanging.
        ASSERT_TRUE(server.waitForNewConnection(20000));
        QTcpSocket* peer = server.nextPendingConnection();
        EXPECT_EQ(peer->peerAddress().toString(), QString::fromLatin1(test::kNetnsLan1Address));
        ASSERT_TRUE(peer->waitForReadyRead(20000));
        EXPECT_EQ(peer->readAll(), QByteArrayLiteral("hello"));
        peer->write("over the pair");
        ASSERT_TRUE(peer->waitForBytesWritten(20000));
        // Keeps the server and its connection alive until the client has read the reply and hung
        // up. The result is not checked, because the call also returns false when the peer has
        // already gone.
        peer->waitForDisconnected(20000);
        return;
    }
    // Only two sides are expected here, so another value stops the body before it acts as the
    // client.
    ASSERT_EQ(side, test::NetnsSide::lan1);
    EXPECT_EQ(interfaceNames(), (QStringList{QStringLiteral("lan1"), QStringLiteral("lo")}));
    EXPECT_EQ(ipv4Of(QNetworkInterface::interfaceFromName(QStringLiteral("lan1"))),
              QStringList{QStringLiteral("10.77.0.2/24")});
    // lan0's address is not this namespace's own: nothing here listens on it.
    QTcpServer stray;
    EXPECT_FALSE(stray.listen(QHostAddress(QString::fromLatin1(test::kNetnsLan0Address)), kPairPort));

    ASSERT_TRUE(test::netnsAwaitReady(QStringLiteral("listening")));
    QTcpSocket socket;
    // Fixes the source address, which the listening side compares with the peer address it sees.
    ASSERT_TRUE(socket.bind(QHostAddress(QString::fromLatin1(test::kNetnsLan1Address))));
    socket.connectToHost(QHostAddress(QString::fromLatin1(test::kNetnsLan0Address)), kPairPort);
    ASSERT_TRUE(socket.waitForConnected(20000)) << socket.errorString().toStdString();
    socket.write("hello");
    ASSERT_TRUE(socket.waitForReadyRead(20000));
    EXPECT_EQ(socket.readAll(), QByteArrayLiteral("over the pair"));
    // Ends the wait for disconnection on the listening side.
    socket.disconnectFromHost();
}

// Three sides on one switch: each sees only its own link, and a multicast datagram of lan2 reaches the
// other two through the bridge.
TEST(NetworkNamespaceRunnerTest, ThreeNamespacesShareOneSwitch) {
    // The order runs through the marks: both receivers join the group and set "joined-", lan2
    // waits for the two and starts sending, and each receiver sets "heard-" once it has checked a
    // datagram, which lets lan2 stop.
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    const QHostAddress group(QStringLiteral("239.77.0.1"));
    constexpr quint16 kGroupPort = 5399;
    const QString own = side == test::NetnsSide::lan0   ? QStringLiteral("lan0")
                        : side == test::NetnsSide::lan1 ? QStringLiteral("lan1")
                                                        : QStringLiteral("lan2");
    EXPECT_EQ(interfaceNames(), (QStringList{own, QStringLiteral("lo")}));
    const QNetworkInterface link = QNetworkInterface::interfaceFromName(own);
    if (side == test::NetnsSide::lan2) {
        EXPECT_EQ(ipv4Of(link), QStringList{QStringLiteral("10.77.0.3/24")});
        ASSERT_TRUE(test::netnsAwaitReady(QStringLiteral("joined-lan0")));
        ASSERT_TRUE(test::netnsAwaitReady(QStringLiteral("joined-lan1")));
        QUdpSocket sender;
        // Port 0 lets the system pick one; only the address matters, as the receivers compare it
        // with the sender they see.
        ASSERT_TRUE(sender.bind(QHostAddress(QString::fromLatin1(test::kNetnsLan2Address)), 0));
        // Sends group traffic out through the link under test instead of leaving the choice of
        // interface to the routing table.
        sender.setMulticastInterface(link);
        // Sent until both have said they heard it: the first datagram may beat a join on the bridge.
        for (int i = 0; i < 200 && !(test::netnsIsReady(QStringLiteral("heard-lan0")) &&
                                     test::netnsIsReady(QStringLiteral("heard-lan1")));
             ++i) {
            sender.writeDatagram(QByteArrayLiteral("to all"), group, kGroupPort);
            sender.waitForBytesWritten(100);
            // Gives the receivers time to answer between datagrams. Over the 200 rounds these
            // pauses alone add up to 200 × 50 ms = 10 seconds.
            QThread::msleep(50);
        }
        // Checked again because the loop also ends when its rounds run out.
        EXPECT_TRUE(test::netnsIsReady(QStringLiteral("heard-lan0")));
        EXPECT_TRUE(test::netnsIsReady(QStringLiteral("heard-lan1")));
        return;
    }
    QUdpSocket receiver;
    // Bound to any address, because on Linux a socket bound to its own unicast address would not
    // receive datagrams sent to the group.
    ASSERT_TRUE(receiver.bind(QHostAddress::AnyIPv4, kGroupPort, QUdpSocket::ShareAddress));
    ASSERT_TRUE(receiver.joinMulticastGroup(group, link));
    // Must follow the join, since lan2 takes this mark as leave to start sending.
    test::netnsMarkReady(QStringLiteral("joined-") + own);
    ASSERT_TRUE(receiver.waitForReadyRead(20000));
    QHostAddress from;
    QByteArray datagram(64, '\0');
    // Cuts the 64-byte buffer down to what arrived, here the 6 bytes of "to all"; without this the
    // trailing zeros would make the comparison fail.
    datagram.resize(receiver.readDatagram(datagram.data(), datagram.size(), &from));
    EXPECT_EQ(datagram, QByteArrayLiteral("to all"));
    EXPECT_EQ(from.toString(), QString::fromLatin1(test::kNetnsLan2Address));
    // The sender may have repeated the datagram by now; one that was read and checked is enough.
    test::netnsMarkReady(QStringLiteral("heard-") + own);
}

// Started by the test below with the failure asked for; in a plain run it passes.
TEST(NetworkNamespaceRunnerProbe, FailsWhenAsked) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    // The outer test searches the runner's report for this message, so the two wordings must be
    // changed together.
    EXPECT_TRUE(qEnvironmentVariableIsEmpty(kFailOnRequest)) << "failing on request inside the namespace";
}

TEST(NetworkNamespaceRunnerTest, AFailureInsideTheNamespaceFailsTheTestWithTheBodysOutput) {
    // Starts the probe by its full test name with the variable set, and so checks the path a
    // failure takes from the body to the caller.
    const test::NetnsOutcome outcome = test::runInNetworkNamespaces(
        test::NetnsLayout::oneNamespace, QStringLiteral("NetworkNamespaceRunnerProbe.FailsWhenAsked"),
        {{QString::fromLatin1(kFailOnRequest), QStringLiteral("1")}});
    // A run that could not take place says nothing about failures, so it is passed on as a skip
    // together with the runner's report.
    if (outcome.kind == test::NetnsOutcome::Kind::skipped) {
        GTEST_SKIP() << outcome.report.toStdString();
    }
    EXPECT_EQ(outcome.kind, test::NetnsOutcome::Kind::failed);
    EXPECT_TRUE(outcome.report.contains(QLatin1String("failing on request inside the namespace")))
        << outcome.report.toStdString();
}

// GoogleTest by default exits with success when its filter selects no test, so the exit code alone
// would turn a misspelt name into a pass.
TEST(NetworkNamespaceRunnerTest, ANameThatMatchesNoTestIsNoPass) {
    const test::NetnsOutcome outcome =
        test::runInNetworkNamespaces(test::NetnsLayout::twoNamespaces, QStringLiteral("NoSuchSuite.NoSuchTest"));
    if (outcome.kind == test::NetnsOutcome::Kind::skipped) {
        GTEST_SKIP() << outcome.report.toStdString();
    }
    EXPECT_EQ(outcome.kind, test::NetnsOutcome::Kind::failed);
}

} // namespace
} // namespace tovrin
