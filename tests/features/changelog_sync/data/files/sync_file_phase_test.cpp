/*
 * Tests the file phase from both ends and then end to end. The server's sending side runs against
 * a channel made of lambdas, with time moved by a fake scheduler, so acknowledgement time-outs
 * cost no real waiting. The frame receiver is then fed single frames and its replies are compared
 * as text. Last, the peer sender and the receiver talk over a loopback WebSocket with the real
 * clock and scheduler, including a connection that is cut partway and resumed by a second session.
 */
#include "core/domain/services/runtime/system_clock.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/files/file_phase_fixture.h"
#include "features/changelog_sync/data/files/sync_file_frame_receiver.h"
#include "features/changelog_sync/data/files/sync_send_operations_file_transfers.h"
#include "features/changelog_sync/data/files/sync_server_handler_file_operations.h"
#include "features/changelog_sync/data/network/frame_queue.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <deque>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
// Tied to the service's own chunk size, so a multiple of it is a number of whole chunks, and the
// sizes and indexes expected below follow if that size changes.
constexpr qint64 kPhaseMiB = SyncFileTransferService::kChunkSize;

QString phaseId(int n) {
    return test::numberedId(QStringLiteral("F"), n);
}

// ---- the server's phases over a scripted channel, in virtual time ----

class ServerFilePhaseTest : public ::testing::Test {
protected:
    // The channel's callbacks capture `this` and write into the fixture's members. The server is
    // built at the end of the body, when the device, clock and scheduler already exist through
    // their default initialisers.
    ServerFilePhaseTest() {
        SyncServerFileChannel channel;
        channel.sendToClient = [this](QString, WsMessage message) -> QCoro::Task<void> {
            // `sentTypes` lists typed and raw frames in the order they were sent, while `sent`
            // keeps just the typed ones. The two therefore have different indexes, although their
            // last elements match when the last frame is a typed one.
            sentTypes << message.type();
            sent.push_back(message);
            co_return;
        };
        channel.sendRawJsonToClient = [this](QString, QString json) -> QCoro::Task<void> {
            sentTypes << QStringLiteral("raw");
            Q_UNUSED(json);
            co_return;
        };
        channel.isClientConnected = [](const QString&) { return true; };
        channel.awaitAck = [this](QString, QString fileId, std::chrono::milliseconds timeout) {
            return answerAck(fileId, timeout);
        };
        // Answers at once that the client has nothing yet, so a file is sent from its first chunk.
        channel.awaitResume = [](QString, QString, std::chrono::milliseconds) -> QCoro::Task<std::optional<qint64>> {
            co_return 0;
        };
        server = std::make_unique<SyncServerHandlerFileOperations>(device.files, clock, scheduler, std::move(channel));
    }

    // An id in `timingOut` waits out the full timeout on the fake scheduler and then reports no
    // acknowledgement. It finishes only while something advances that scheduler, which `run` does.
    // Other ids are acknowledged without waiting.
    QCoro::Task<bool> answerAck(QString fileId, std::chrono::milliseconds timeout) {
        if (timingOut.contains(fileId)) {
            co_await scheduler->delay(timeout);
            co_return false;
        }
        co_return true;
    }

    // Drives a task to its end in virtual time, one second a step, for at most 10000 steps, or
    // about 2.8 virtual hours. If the task is still waiting then, the test fails and gets a
    // default result instead of hanging.
    FileTransferResult run(QCoro::Task<FileTransferResult> task) {
        auto out = std::make_shared<std::optional<FileTransferResult>>();
        // The task and the result slot are passed as parameters, not captured: the lambda is a
        // temporary that is gone after this statement, whereas parameters live in the coroutine's
        // frame. The shared pointer keeps the slot valid even if the coroutine outlasts `run`.
        QCoro::Task<void> driver = [](QCoro::Task<FileTransferResult> inner,
                                      std::shared_ptr<std::optional<FileTransferResult>> result) -> QCoro::Task<void> {
            result->emplace(co_await std::move(inner));
        }(std::move(task), out);
        for (int step = 0; step < 10000 && !*out; ++step) {
            scheduler->advance(1s);
        }
        EXPECT_TRUE(out->has_value());
        return out->value_or(FileTransferResult{});
    }

    std::shared_ptr<test::InlineIsolateRunner> runner = std::make_shared<test::InlineIsolateRunner>();
    test::FilePhaseDevice device{QStringLiteral("server"), runner};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::FakeHybridClock> clock = std::make_shared<test::FakeHybridClock>();
    std::unique_ptr<SyncServerHandlerFileOperations> server;
    QSet<QString> timingOut;
    QStringList sentTypes;
    std::vector<WsMessage> sent;
};

// Compares with a default result, so no count and no abort reason may be set, and checks that not
// even the closing `file_transfer_complete` frame goes out for an empty list.
TEST_F(ServerFilePhaseTest, AServerWithNoFilesSendsNoFrames) {
    EXPECT_EQ(run(server->sendImageFiles(QStringLiteral("c1"), {})), FileTransferResult{});
    EXPECT_EQ(run(server->sendAttachmentFiles(QStringLiteral("c1"), {})), FileTransferResult{});
    EXPECT_TRUE(sentTypes.isEmpty());
}

// Nine files answered time-out, time-out, acknowledgement three times over, and one missing on disk: the
// phase goes through, "fileCount" counts all ten, and the summary names five of the six timed-out ids.
TEST_F(ServerFilePhaseTest, FileCountCountsMissingAndTimedOutFilesAndTheSummaryNamesFiveIds) {
    QStringList ids;
    for (int i = 0; i < 9; ++i) {
        ids << phaseId(i);
        device.addImage(ids.back(), QByteArray(100, 'a'), QStringLiteral("%1.jpg").arg(i));
        // Indexes 0, 1, 3, 4, 6 and 7 time out, while 2, 5 and 8 are acknowledged. An
        // acknowledgement after two time-outs in a row lets the phase run on to the end, which the
        // missing abort reason confirms.
        if (i % 3 != 2) {
            timingOut.insert(ids.back());
        }
    }
    ids << phaseId(9);
    // No content is given, so this id has a row but no file. It gets no `file_begin`, which is why
    // nine are counted below for ten ids.
    device.addImage(ids.back(), {}, QStringLiteral("gone.jpg"));

    const FileTransferResult result = run(server->sendImageFiles(QStringLiteral("c1"), ids));
    EXPECT_EQ(result.filesAcked, 3);
    EXPECT_EQ(result.filesAckTimedOut, 6);
    EXPECT_FALSE(result.abortReason);
    EXPECT_EQ(sentTypes.count(QStringLiteral("file_begin")), 9);
    ASSERT_EQ(sentTypes.last(), QStringLiteral("file_transfer_complete"));
    // The last typed frame is the completion frame just checked. Its count covers the three
    // acknowledged, the six timed out and the one missing: 3 + 6 + 1 = 10.
    EXPECT_EQ((*sent.back().payload())["fileCount"], 10);
    EXPECT_FALSE(device.files->hasOpenChunkReader());

    // Nine is the number of files sent, so the text reads 6/9 and not 6/10. The sixth timed-out
    // id, `ids[7]`, is left out and shows as the trailing dots.
    const QString summary = SyncSendOperationsFileTransfers::timeoutSummary(result, 9, QStringLiteral("image"));
    EXPECT_TRUE(summary.startsWith(QStringLiteral("6/9 file ACK(s) timed out during photo transfer")));
    EXPECT_TRUE(summary.endsWith(QStringLiteral("Timed-out imageIds: ") + ids[0] + QStringLiteral(", ") + ids[1] +
                                 QStringLiteral(", ") + ids[3] + QStringLiteral(", ") + ids[4] + QStringLiteral(", ") +
                                 ids[6] + QStringLiteral("...")))
        << summary.toStdString();
}

// ---- the receiving side's answers ----

TEST(SyncFileFrameReceiverTest, AnswersResumeAckAndNothingAsTheFileDecides) {
    auto runner = std::make_shared<test::InlineIsolateRunner>();
    test::FilePhaseDevice device{QStringLiteral("receiver"), runner};
    auto clock = std::make_shared<test::FakeHybridClock>();
    SyncFileFrameReceiver receiver(device.files, clock, std::make_shared<SystemWallClock>());
    const QString id = phaseId(1);
    device.addImage(id);
    const DateTime at = clock->now();

    // Turns replies into "type payload" strings, so the comparisons below pin the number of
    // replies, their order and the order of the payload's keys as well as the values.
    auto types = [](const QList<WsChangelogMessage>& replies) {
        QStringList list;
        for (const auto& reply : replies) {
            list << reply.type() + QLatin1Char(' ') + QString::fromStdString(reply.payload()->dump());
        }
        return list;
    };
    // The 5 matches the length of "hello", sent below as the file's one chunk. Later steps reuse
    // these fields, changing just the id.
    WsChangelogMessage::FileBeginFields fields{id, QStringLiteral("image"), QStringLiteral(".jpg"), 5, 1, kPhaseMiB, 1,
                                               0};
    EXPECT_EQ(types(test::await(receiver.handle(WsChangelogMessage::fileBegin(at, fields)))),
              QStringList{QStringLiteral("file_resume {\"imageId\":\"%1\",\"fromChunkIndex\":0}").arg(id)});
    // `fileChunk` is given the id, index and count but no bytes, so the data is put into the map
    // as base64 and the frame is parsed again. Since the count is 1, this chunk completes the file
    // and brings the acknowledgement.
    Json chunk = WsChangelogMessage::fileChunk(at, id, 0, 1).toMap();
    chunk["payload"]["chunkData"] = QByteArray("hello").toBase64().toStdString();
    EXPECT_EQ(types(test::await(receiver.handle(WsChangelogMessage::fromValue(chunk, at)))),
              QStringList{QStringLiteral("file_ack {\"imageId\":\"%1\"}").arg(id)});
    // Announced again: already here.
    EXPECT_EQ(types(test::await(receiver.handle(WsChangelogMessage::fileBegin(at, fields)))),
              (QStringList{QStringLiteral("file_resume {\"imageId\":\"%1\",\"fromChunkIndex\":1}").arg(id),
                           QStringLiteral("file_ack {\"imageId\":\"%1\"}").arg(id)}));
    // A hostile begin is answered with a full resend and never acknowledged; a hostile whole file gets nothing.
    fields.imageId = QStringLiteral("../../etc/x");
    EXPECT_EQ(types(test::await(receiver.handle(WsChangelogMessage::fileBegin(at, fields)))),
              QStringList{QStringLiteral("file_resume {\"imageId\":\"../../etc/x\",\"fromChunkIndex\":0}")});
    const Json legacy = {{"type", "file_transfer"},
                         {"timestamp", "2026-03-05T09:00:00.000Z"},
                         {"payload", {{"imageId", "../x"}, {"fileContent", "aGVsbG8="}}}};
    EXPECT_TRUE(test::await(receiver.handle(WsChangelogMessage::fromValue(legacy, at))).isEmpty());
}

// The chunk frame the file service writes is the wire's "file_chunk" frame, byte for byte.
TEST(SyncFileFrameReceiverTest, TheServiceChunkFrameIsTheWireFrame) {
    auto runner = std::make_shared<test::InlineIsolateRunner>();
    test::FilePhaseDevice device{QStringLiteral("frame"), runner};
    const QString id = phaseId(2);
    device.addImage(id, QByteArray("0123456789"));
    const auto meta = test::await(device.files->readFileChunkMeta(id, QStringLiteral("image")));
    ASSERT_TRUE(meta);
    const DateTime at = DateTime::utc(2026, 3, 5, 9, 41, 7);
    // Ten bytes fit in one chunk, hence index 0 of 1. The expected frame goes through the message
    // class, so the service's own JSON must agree with it in key order and time format too.
    Json expected = WsChangelogMessage::fileChunk(at, id, 0, 1).toMap();
    expected["payload"]["chunkData"] = QByteArray("0123456789").toBase64().toStdString();
    EXPECT_EQ(test::await(device.files->buildFileChunkJson(0, *meta, at)),
              WsChangelogMessage::fromValue(expected, at).toJson());
}

// ---- over a real loopback WebSocket pair ----

// The receiving peer: a loopback WebSocket server whose frames go, one at a time, through the file frame
// receiver; the replies go back on the same socket. It can cut the connection after a given chunk.
class LoopbackFileReceiver {
public:
    // Port 0 lets the system choose a free port, which `url` then reads back, so test runs don't
    // collide on a fixed one.
    LoopbackFileReceiver(std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<Clock> clock)
        : m_receiver(std::move(files), std::move(clock), std::make_shared<SystemWallClock>()) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            QWebSocket* socket = m_server.nextPendingConnection();
            // Goes with the server: nothing else deletes an accepted socket.
            socket->setParent(&m_server);
            applyWsTransportLimits(*socket);
            m_socket = socket;
            // Each accepted connection gets a new name, "conn-1" and then "conn-2", which lets the
            // frame receiver be told which one a frame came from and which one has closed.
            m_connection = QStringLiteral("conn-%1").arg(++m_connections);
            QObject::connect(socket, &QWebSocket::textMessageReceived, [this, socket](const QString& text) {
                // Frames from a socket that has been cut or replaced are dropped here.
                if (socket == m_socket) {
                    m_pending.push_back(text);
                    pump();
                }
            });
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort())); }

    // Zero means no cut, because `chunksTaken` is already at least 1 when it is compared. That
    // counter isn't reset between connections, so a limit of 5 cuts once and a resumed transfer
    // runs on past it.
    int cutAfterChunks = 0;
    std::vector<qint64> resumes;
    int chunksTaken = 0;

private:
    // `m_busy` allows one `drain` at a time. A frame that arrives while `drain` waits on the
    // receiver is just queued, and the running loop picks it up, which keeps frames in arrival
    // order.
    void pump() {
        if (m_busy || m_pending.empty()) {
            return;
        }
        m_busy = true;
        detach(drain(), QStringLiteral("loopback receiver"));
    }

    QCoro::Task<void> drain() {
        while (!m_pending.empty() && m_socket) {
            const QString text = m_pending.front();
            m_pending.pop_front();
            const WsChangelogMessage frame = WsChangelogMessage::fromJson(text, DateTime::utc(2026, 3, 5, 9));
            // Copied before the wait, since a new connection could change `m_connection` while the
            // receiver is working on this frame.
            const QString connection = m_connection;
            const QList<WsChangelogMessage> replies = co_await m_receiver.handle(frame, connection);
            for (const WsChangelogMessage& reply : replies) {
                if (reply.type() == QLatin1String("file_resume")) {
                    resumes.push_back((*reply.payload())["fromChunkIndex"].get<qint64>());
                }
                // The socket may have gone away during the wait, so it is tested again before each
                // reply.
                if (m_socket) {
                    m_socket->sendTextMessage(reply.toJson());
                }
            }
            // The count goes up for chunk frames only, and after their replies were sent, so the
            // chunk that triggers the cut has been handled in full.
            if (frame.type() == QLatin1String("file_chunk") && ++chunksTaken == cutAfterChunks && m_socket) {
                // The connection breaks: what is queued behind this chunk is never read.
                m_pending.clear();
                // This can run inside the socket's own message signal, so deletion is left to the
                // event loop. Clearing `m_socket` ends the loop and makes later frames from this
                // socket be ignored.
                m_socket->abort();
                m_socket->deleteLater();
                m_socket = nullptr;
                m_receiver.connectionClosed(connection);
            }
        }
        m_busy = false;
    }

    QWebSocketServer m_server{QStringLiteral("loopback"), QWebSocketServer::NonSecureMode};
    SyncFileFrameReceiver m_receiver;
    QPointer<QWebSocket> m_socket;
    QString m_connection;
    int m_connections = 0;
    std::deque<QString> m_pending;
    bool m_busy = false;
};

// Holds two devices and one receiver that outlives single sessions, so a second `sendOnce` meets
// the partial file and the counters the first one left. `receiver` is declared last because it is
// built from `target` and `clock`.
class LoopbackFilePhaseTest : public ::testing::Test {
protected:
    // One sync session's file phase: dial, send the images, hang up.
    void sendOnce(const QStringList& ids, bool expectFailure = false) {
        // A failed connection ends this helper but not the calling test, as a fatal assertion
        // returns only from its own function. `frames` is declared after the socket it attaches to
        // and is therefore destroyed before it.
        QWebSocket socket;
        applyWsTransportLimits(socket);
        socket.open(receiver.url());
        ASSERT_TRUE(test::runEventLoopUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10s));
        FrameQueue frames(scheduler, wall, nullptr);
        frames.attach(&socket);
        SyncSendOperationsFileTransfers sender(source.files, clock, wall, scheduler);
        if (expectFailure) {
            // When the receiver cuts the connection, the sender must throw within the 60 seconds
            // and not return a partial result.
            EXPECT_THROW(test::await(sender.sendImageFilesToPeer(&socket, &frames, ids), 60s), SyncException);
        } else {
            const FileTransferResult result = test::await(sender.sendImageFilesToPeer(&socket, &frames, ids), 60s);
            EXPECT_EQ(result.filesAcked, ids.size());
        }
        socket.close();
        test::runEventLoopUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5s);
    }

    std::shared_ptr<IsolateRunnerInterface> runner = std::make_shared<test::InlineIsolateRunner>();
    test::FilePhaseDevice source{QStringLiteral("source"), runner};
    test::FilePhaseDevice target{QStringLiteral("target"), runner};
    std::shared_ptr<WallClock> wall = std::make_shared<SystemWallClock>();
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(wall);
    LoopbackFileReceiver receiver{target.files, clock};
};

TEST_F(LoopbackFilePhaseTest, A12MiBImageArrivesByteIdenticalWithARelativeRowPath) {
    const QString id = phaseId(12);
    const QByteArray content = test::filePhaseBytes(12 * kPhaseMiB, 12);
    source.addImage(id, content, QStringLiteral("pump.jpg"));
    // The target starts with a row and no file, under the default path `images/p.jpg`. The path
    // expected below, built from the id and the source's extension, shows that the receiver
    // rewrote the row.
    target.addImage(id);
    sendOnce({id});
    EXPECT_EQ(target.storedPath(id), QStringLiteral("images/") + id + QStringLiteral(".jpg"));
    EXPECT_TRUE(target.storedBytes(id) == content);
    EXPECT_FALSE(QFileInfo::exists(target.partialPath(id)));
}

TEST_F(LoopbackFilePhaseTest, ATransferCutAfterChunkFiveResumesAtFive) {
    const QString id = phaseId(13);
    // Eight full chunks and 123 bytes make nine chunks, so the cut falls in the middle and the
    // last chunk is a short one.
    const QByteArray content = test::filePhaseBytes(8 * kPhaseMiB + 123, 13);
    source.addImage(id, content, QStringLiteral("valve.png"));
    target.addImage(id);
    receiver.cutAfterChunks = 5;
    sendOnce({id}, true);
    // After the cut the partial file holds exactly five chunks, indexes 0 to 4, and the row must
    // not yet point at the final name.
    EXPECT_EQ(QFileInfo(target.partialPath(id)).size(), 5 * kPhaseMiB);
    EXPECT_NE(target.storedPath(id), QStringLiteral("images/") + id + QStringLiteral(".png"));

    sendOnce({id});
    // The first session starts at 0 and the second at 5. The second therefore takes chunks 5 to 8,
    // four of them, and none is sent twice.
    EXPECT_EQ(receiver.resumes, (std::vector<qint64>{0, 5}));
    EXPECT_EQ(receiver.chunksTaken, 5 + 4);
    EXPECT_TRUE(target.storedBytes(id) == content);
    EXPECT_EQ(target.storedPath(id), QStringLiteral("images/") + id + QStringLiteral(".png"));
}

} // namespace
} // namespace tovrin
