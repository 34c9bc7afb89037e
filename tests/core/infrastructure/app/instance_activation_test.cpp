// The holder's side of the activation socket: what it acts on, what it bounds, and the socket file.
#include "core/infrastructure/app/instance_activation.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// A ceiling for waits on real sockets. A wait ends as soon as its condition holds, so the full
// time is spent only when something fails.
constexpr auto kActivationWait = 10s;

// Joins real local sockets to a fake clock: connections and data move with the event loop, while
// client deadlines pass only when a test advances the scheduler. SetUp creates the server without
// listening, so a test can prepare the socket file before it calls listen.
class InstanceActivationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Short, as a runtime folder is: a socket's path has room for about a hundred bytes. Made 0700.
        ASSERT_TRUE(runtimeFolder.isValid());
        runtime = runtimeFolder.path();
        socketPath =
            InstanceActivation::socketPathFor(test::makeTestSubdir(QStringLiteral("activation-data")), runtime);
        ASSERT_FALSE(socketPath.isEmpty());
        server = std::make_unique<InstanceActivationServer>(scheduler, [this] { ++activations; });
    }

    std::unique_ptr<QLocalSocket> connectClient() {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(socketPath);
        // Both ends are waited for, because the client can be connected before the server has
        // accepted it. The count only has to be above zero, so with earlier clients still
        // connected it does not prove that this one was accepted.
        EXPECT_TRUE(test::runEventLoopUntil(
            [&] { return socket->state() == QLocalSocket::ConnectedState && server->clientCount() > 0; },
            kActivationWait));
        return socket;
    }

    // Declared before the server and so destroyed after it: the folder is still there when the
    // server takes its socket file away.
    QTemporaryDir runtimeFolder{QDir::tempPath() + QStringLiteral("/act-XXXXXX")};
    QString runtime;
    QString socketPath;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::unique_ptr<InstanceActivationServer> server;
    int activations = 0;
};

TEST_F(InstanceActivationFixture, TheExactRequestActsAndIsAnswered) {
    ASSERT_TRUE(server->listen(socketPath)) << server->errorText().toStdString();
    auto client = connectClient();
    // In two pieces, as a slow client might send it.
    client->write("acti");
    client->flush();
    // The first half must have left the client's buffer before the second is written, or the two
    // could go out as one piece.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return client->bytesToWrite() == 0; }, kActivationWait));
    client->write("vate");
    QByteArray answer;
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] {
            // The answer may arrive over several reads, so it is gathered until it has the 9 bytes
            // of "activated". The callback is awaited in the same condition, as either may come
            // first.
            answer += client->readAll();
            return answer.size() >= 9 && activations == 1;
        },
        kActivationWait));
    EXPECT_EQ(answer, QByteArray("activated"));
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(test::runEventLoopUntil([&] { return server->clientCount() == 0; }, kActivationWait));
}

TEST_F(InstanceActivationFixture, AnythingElseIsDroppedWithoutActing) {
    ASSERT_TRUE(server->listen(socketPath)) << server->errorText().toStdString();
    // One byte too many, the wrong case, a long run of bytes, and a word shorter than the request
    // that does not begin like it. The fake clock stands still here, so these clients are dropped
    // for what they sent and not for reaching their deadline.
    for (const QByteArray& request :
         {QByteArray("activate!"), QByteArray("ACTIVATE"), QByteArray(100, 'a'), QByteArray("quit")}) {
        auto client = connectClient();
        client->write(request);
        EXPECT_TRUE(test::runEventLoopUntil(
            [&] { return client->state() == QLocalSocket::UnconnectedState && server->clientCount() == 0; },
            kActivationWait))
            << request.constData();
    }
    EXPECT_EQ(activations, 0);
}

TEST_F(InstanceActivationFixture, ASilentClientIsDroppedAtItsDeadlineAndTheClientsAreBounded) {
    ASSERT_TRUE(server->listen(socketPath)) << server->errorText().toStdString();
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < InstanceActivationServer::kMaxClients; ++i) {
        clients.push_back(connectClient());
    }
    // connectClient is satisfied by any accepted client, so the full count is awaited here before
    // the bound is tried.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return server->clientCount() == InstanceActivationServer::kMaxClients; },
                                        kActivationWait));
    // One more than the bound is turned away at once.
    auto extra = std::make_unique<QLocalSocket>();
    // Connected by hand, as connectClient expects to see the connection up and this one may be
    // closed before that.
    extra->connectToServer(socketPath);
    EXPECT_TRUE(
        test::runEventLoopUntil([&] { return extra->state() == QLocalSocket::UnconnectedState; }, kActivationWait));
    EXPECT_EQ(server->clientCount(), InstanceActivationServer::kMaxClients);

    // The clock has not moved since the clients connected, so they share one deadline. One
    // millisecond before it they are all still there, and the last millisecond removes them all.
    scheduler->advance(InstanceActivationServer::kClientDeadline - 1ms);
    EXPECT_EQ(server->clientCount(), InstanceActivationServer::kMaxClients);
    scheduler->advance(1ms);
    EXPECT_EQ(server->clientCount(), 0);
    EXPECT_EQ(activations, 0);
}

TEST_F(InstanceActivationFixture, AStaleSocketFileIsReplacedAndTheFileGoesWithTheServer) {
    // Left by a holder that went without cleaning up, with nobody listening.
    test::writeTextFile(socketPath, "stale");
    ASSERT_TRUE(QFile::exists(socketPath));
    // A file with nobody listening must give false and not count as a running holder.
    EXPECT_FALSE(InstanceActivation::requestActivation(socketPath, 200ms));

    ASSERT_TRUE(server->listen(socketPath)) << server->errorText().toStdString();
    // Connecting and being served shows that the file now belongs to a live socket and that the
    // stale text is gone.
    auto client = connectClient();
    client->write(InstanceActivation::kRequest);
    EXPECT_TRUE(test::runEventLoopUntil([&] { return activations == 1; }, kActivationWait));
    server.reset();
    EXPECT_FALSE(QFile::exists(socketPath));
}

TEST(InstanceActivationTest, SocketPathsAreNamedFromTheFolderAndNeedAPrivateRuntimeFolder) {
    const QTemporaryDir runtimeFolder(QDir::tempPath() + QStringLiteral("/act-XXXXXX"));
    const QString runtime = runtimeFolder.path();
    const QString a = test::makeTestSubdir(QStringLiteral("activation-a"));
    const QString b = test::makeTestSubdir(QStringLiteral("activation-b"));
    const QString pathA = InstanceActivation::socketPathFor(a, runtime);
    EXPECT_TRUE(pathA.startsWith(runtime + QStringLiteral("/tovrin-")));
    EXPECT_TRUE(pathA.endsWith(QStringLiteral(".sock")));
    // The added "/." spells the same folder differently. It must lead to the same socket, or two
    // starts on one data folder would not find each other.
    EXPECT_EQ(InstanceActivation::socketPathFor(a + QStringLiteral("/."), runtime), pathA);
    EXPECT_NE(InstanceActivation::socketPathFor(b, runtime), pathA);
    EXPECT_TRUE(InstanceActivation::socketPathFor(a, QString()).isEmpty());
    // The folder name alone has 120 characters, more than a socket path can hold, so there is no
    // path to give.
    EXPECT_TRUE(
        InstanceActivation::socketPathFor(a, runtime + QLatin1Char('/') + QString(120, QLatin1Char('x'))).isEmpty());
}

} // namespace
} // namespace tovrin
