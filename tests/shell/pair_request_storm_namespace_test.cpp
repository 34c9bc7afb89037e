#include "core/domain/services/sync/per_peer_sync_mutex.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "features/synced_devices/presentation/widgets/pair_request_dialogue_content_widget.h"
#include "support/app_process.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/real_clicks.h"
#include "support/sync_seed.h"
#include "window/whole_app_namespace_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <memory>

// Pair requests arriving at once over a real network: A is the whole application in this test binary on
// lan0, its pair-request listener attached as at every start; on lan2 three scripted WebSocket clients,
// each in the name of a device of its own, write a pair request to A in the same moment and name a server
// of theirs on lan2 for the answers. A shows one dialog; the other two requests are declined
// "queued_request_in_progress". While A's sync lock for a peer is held, a further request is declined
// "sync_in_progress" without a dialog. lan1 only waits. The sides meet at marks in the shared folder.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString pairStormId(const char* stem) {
    return QString::fromLatin1(stem).leftJustified(26, u'0');
}

const QString kPairStormDeviceA = pairStormId("01jstrma");
const QString kPairStormSyncPeer = pairStormId("01jstrmz");

test::SyncSeedProject pairStormProject() {
    return {pairStormId("01jstrmw"), pairStormId("01jstrmp"), u"Pump station"_s, pairStormId("01jstrmm")};
}

QString pairStormRequester(int index) {
    return pairStormId(QStringLiteral("01jstrmr%1").arg(index).toLatin1().constData());
}

QString pairStormRequestId(int index) {
    return QStringLiteral("pair-storm-request-%1").arg(index);
}

std::string pairStormTailOfA() {
    return test::AppProcess(QString(), test::netnsDeviceFolder(u"a"_s)).tail(60).toStdString();
}

// Every answer to a pair request seen on lan2 (on the request's own socket or dialled to the clients'
// server): request id → the reasons it was declined with, and whether any answer accepted it.
struct PairStormAnswers {
    QHash<QString, QSet<QString>> reasons;
    QSet<QString> accepted;
    QSet<QString> acknowledged;

    void take(const QString& frame) {
        const QJsonObject message = QJsonDocument::fromJson(frame.toUtf8()).object();
        const QString type = message.value(u"type"_s).toString();
        const QJsonObject payload = message.value(u"payload"_s).toObject();
        const QString requestId = payload.value(u"request_id"_s).toString();
        if (type == u"pair_request_ack"_s) {
            acknowledged << requestId;
        } else if (type == u"pair_response"_s) {
            if (payload.value(u"accepted"_s).toBool()) {
                accepted << requestId;
            } else {
                reasons[requestId] << payload.value(u"reason"_s).toString();
            }
        }
    }
    bool declinedWith(const QString& requestId, const QString& reason) const {
        return reasons.value(requestId).contains(reason);
    }
    std::string dump() const {
        QStringList text;
        for (auto it = reasons.cbegin(); it != reasons.cend(); ++it) {
            QStringList values = it.value().values();
            values.sort();
            text << it.key() + u'=' + values.join(u'|');
        }
        text.sort();
        return (text.join(u", "_s) + u" accepted: "_s + QStringList(accepted.values()).join(u',')).toStdString();
    }
};

// The clients' server, where A dials the answers it cannot give on a request's own socket.
struct PairStormAnswerServer {
    explicit PairStormAnswerServer(PairStormAnswers& answers)
        : server(u"pair-storm-answers"_s, QWebSocketServer::NonSecureMode) {
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this, &answers] {
            while (QWebSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                                 [&answers](const QString& frame) { answers.take(frame); });
                QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QWebSocketServer server;
};

// One scripted client: a connection to A's server whose incoming frames go to the shared answers.
struct PairStormClient {
    explicit PairStormClient(PairStormAnswers& answers) {
        QObject::connect(&socket, &QWebSocket::connected, [this] { open = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [&answers](const QString& frame) { answers.take(frame); });
        socket.open(QUrl(u"ws://%1:%2"_s.arg(test::netnsAddressOf(test::NetnsSide::lan0)).arg(test::kNetnsServerPort)));
    }
    ~PairStormClient() { socket.close(); }

    QWebSocket socket;
    bool open = false;
    bool closed = false;
};

QString pairStormRequestFrame(int index, quint16 answerPort) {
    return WsChangelogMessage::pairRequest(SystemWallClock().now(), pairStormRequester(index),
                                           pairStormProject().projectId, pairStormRequestId(index),
                                           test::netnsAddressOf(test::NetnsSide::lan2), answerPort)
        .toJson();
}

// Holds the lock as a sync run does, until released.
QCoro::Task<void> pairStormHoldUntil(Completer<void> release) {
    co_await release.future();
}

class PairRequestStormNamespaceTest : public WholeAppNamespaceFixture {
protected:
    bool awaitMark(const QString& name, std::chrono::milliseconds limit) {
        return waitUntil([&] { return test::netnsIsReady(name); }, limit);
    }

    static QAbstractButton* dialogButton(const QString& name) {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget);
                button != nullptr && button->objectName() == name && button->isVisible()) {
                return button;
            }
        }
        return nullptr;
    }

    static int dialogsShown() {
        int count = 0;
        for (QWidget* widget : QApplication::allWidgets()) {
            if (qobject_cast<PairRequestDialogueContentWidget*>(widget) != nullptr && widget->isVisible()) {
                ++count;
            }
        }
        return count;
    }

    qsizetype countLines(const QString& message) const {
        const QList<test::AppLogLine> lines = ownLog->lines();
        return std::count_if(lines.cbegin(), lines.cend(),
                             [&](const test::AppLogLine& line) { return line.message == message; });
    }

    void runA();
    void runClients();
};

void PairRequestStormNamespaceTest::runA() {
    {
        test::SyncSeedFolder a(test::netnsDeviceFolder(u"a"_s), kPairStormDeviceA, pairStormProject());
        a.writeIdentity();
        a.createOwnerAndProject();
    }
    startDevice(u"a"_s, u"Station A"_s);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ownLog->waitFor(
        [](const test::AppLogLine& line) { return line.message == u"SyncRequestHandler started"_s; }, 60s))
        << pairStormTailOfA();
    test::netnsMarkReady(u"a-ready"_s);

    // The storm: one dialog, and it stays the only one while the others are declined.
    ASSERT_TRUE(waitUntil([] { return dialogButton(u"pairRequestDeclineButton"_s) != nullptr; }, 60s))
        << "no pair-request dialog on A\n"
        << pairStormTailOfA();
    ASSERT_TRUE(awaitMark(u"storm-answered"_s, 60s)) << pairStormTailOfA();
    EXPECT_EQ(dialogsShown(), 1);
    // The log is written behind the application: its line of the dialog comes within moments.
    EXPECT_TRUE(ownLog->waitFor(
        [](const test::AppLogLine& line) { return line.message == u"Showing pair request dialog"_s; }, 10s))
        << pairStormTailOfA();
    // A's user declines the one request shown.
    test::clickInRunningLoop(dialogButton(u"pairRequestDeclineButton"_s));
    EXPECT_TRUE(waitUntil([] { return dialogsShown() == 0; }, 10s));
    ASSERT_TRUE(awaitMark(u"storm-done"_s, 60s)) << pairStormTailOfA();

    // A sync holds the lock of its peer: a request now is declined without asking anyone.
    const std::shared_ptr<PerPeerSyncMutex> locks = sl().get<PerPeerSyncMutex>();
    Completer<void> release;
    const auto released = qScopeGuard([&] {
        if (!release.isCompleted()) {
            release.complete();
        }
    });
    auto holding = locks->runExclusive(
        kPairStormSyncPeer, [release] { return pairStormHoldUntil(release); }, u"manual-sync"_s);
    detach(std::move(holding), u"pair storm test: held sync lock"_s);
    ASSERT_TRUE(waitUntil([&] { return locks->isInFlight(kPairStormSyncPeer); }, 5s));
    test::netnsMarkReady(u"a-locked"_s);
    ASSERT_TRUE(awaitMark(u"sync-answered"_s, 60s)) << pairStormTailOfA();
    EXPECT_EQ(dialogsShown(), 0);
    EXPECT_TRUE(ownLog->waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Auto-declining pair_request — sync in progress"_s &&
                   test::logValue(line, u"requestId"_s) == pairStormRequestId(4);
        },
        10s))
        << pairStormTailOfA();
    // Written before the line just read: one dialog in all, and the storm's two declined behind it.
    EXPECT_EQ(countLines(u"Showing pair request dialog"_s), 1) << pairStormTailOfA();
    EXPECT_EQ(countLines(u"Auto-rejecting pair_request — another request is in progress"_s), 2) << pairStormTailOfA();
    release.complete();
    EXPECT_TRUE(waitUntil([&] { return locks->inFlightCount() == 0; }, 5s));
}

void PairRequestStormNamespaceTest::runClients() {
    ASSERT_TRUE(awaitMark(u"a-ready"_s, 120s));
    PairStormAnswers answers;
    PairStormAnswerServer answerServer(answers);
    ASSERT_TRUE(answerServer.server.listen(QHostAddress(test::netnsAddressOf(test::NetnsSide::lan2)), 0));
    const quint16 answerPort = answerServer.server.serverPort();

    {
        // Three clients, all connected before any of them writes; then each writes its request in the same
        // turn of the loop.
        std::vector<std::unique_ptr<PairStormClient>> clients;
        for (int index = 1; index <= 3; ++index) {
            clients.push_back(std::make_unique<PairStormClient>(answers));
        }
        ASSERT_TRUE(waitUntil(
            [&] { return std::all_of(clients.cbegin(), clients.cend(), [](const auto& c) { return c->open; }); }, 20s))
            << "a client could not connect to A\n"
            << pairStormTailOfA();
        for (int index = 1; index <= 3; ++index) {
            clients[static_cast<size_t>(index - 1)]->socket.sendTextMessage(pairStormRequestFrame(index, answerPort));
        }

        // Each request is acknowledged; two are declined as queued behind the one A asks its user about.
        QStringList queued;
        QString shown;
        const bool stormAnswered = waitUntil(
            [&] {
                queued.clear();
                shown.clear();
                for (int index = 1; index <= 3; ++index) {
                    if (answers.declinedWith(pairStormRequestId(index), u"queued_request_in_progress"_s)) {
                        queued << pairStormRequestId(index);
                    } else {
                        shown = pairStormRequestId(index);
                    }
                }
                return answers.acknowledged.size() == 3 && queued.size() == 2;
            },
            30s);
        ASSERT_TRUE(stormAnswered) << answers.dump() << "\n" << pairStormTailOfA();
        EXPECT_FALSE(answers.reasons.contains(shown)) << answers.dump();
        test::netnsMarkReady(u"storm-answered"_s);

        // A's user declines the request shown; the two queued ones got no other answer.
        EXPECT_TRUE(waitUntil([&] { return answers.declinedWith(shown, u"user_rejected"_s); }, 60s))
            << answers.dump() << "\n"
            << pairStormTailOfA();
        // An answer dialled as well as sent on the socket arrives twice: let both arrive before counting.
        keepRunning(2s);
        for (int index = 1; index <= 3; ++index) {
            const QString requestId = pairStormRequestId(index);
            const QSet<QString> expected{requestId == shown ? u"user_rejected"_s : u"queued_request_in_progress"_s};
            EXPECT_EQ(answers.reasons.value(requestId), expected) << requestId.toStdString() << ": " << answers.dump();
        }
        EXPECT_TRUE(answers.accepted.isEmpty()) << answers.dump();
    }
    test::netnsMarkReady(u"storm-done"_s);

    // While A's sync holds its lock, a request is declined "sync_in_progress".
    ASSERT_TRUE(awaitMark(u"a-locked"_s, 60s)) << pairStormTailOfA();
    PairStormClient late(answers);
    ASSERT_TRUE(waitUntil([&] { return late.open; }, 20s)) << pairStormTailOfA();
    late.socket.sendTextMessage(pairStormRequestFrame(4, answerPort));
    EXPECT_TRUE(waitUntil([&] { return !answers.reasons.value(pairStormRequestId(4)).isEmpty(); }, 30s))
        << answers.dump() << "\n"
        << pairStormTailOfA();
    EXPECT_EQ(answers.reasons.value(pairStormRequestId(4)), QSet<QString>{u"sync_in_progress"_s}) << answers.dump();
    EXPECT_TRUE(answers.acknowledged.contains(pairStormRequestId(4))) << answers.dump();
    test::netnsMarkReady(u"sync-answered"_s);
}

// Three pair requests at once from three clients on one namespace: A shows one dialog, the other two are
// declined "queued_request_in_progress"; the one shown is declined by A's user. While a sync holds A's
// lock, a request is declined "sync_in_progress" without a dialog. (Real-time networking between
// namespaces: one such suite runs at a time.)
TOVRIN_CTEST_RESOURCE_LOCK(PairRequestStormNamespaceTest, test::kMdnsInNamespacesLock);
TEST_F(PairRequestStormNamespaceTest, ThreeRequestsAtOnceShowOneDialogAndARequestDuringASyncIsDeclined) {
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    switch (side) {
    case test::NetnsSide::lan0: {
        const auto finish = qScopeGuard([] {
            test::netnsMarkReady(u"a-ready"_s);
            test::netnsMarkReady(u"a-locked"_s);
            test::netnsMarkReady(u"a-done"_s);
        });
        runA();
        return;
    }
    case test::NetnsSide::lan1:
        EXPECT_TRUE(test::awaitNetnsMark(u"a-done"_s, 150s));
        return;
    case test::NetnsSide::lan2: {
        const auto finish = qScopeGuard([] {
            test::netnsMarkReady(u"storm-answered"_s);
            test::netnsMarkReady(u"storm-done"_s);
            test::netnsMarkReady(u"sync-answered"_s);
        });
        runClients();
        return;
    }
    case test::NetnsSide::both:
        break;
    }
    FAIL() << "not a side of three namespaces";
}

} // namespace
} // namespace tovrin
