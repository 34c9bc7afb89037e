// The owner's database stream: totals, resume points, re-sent chunks, drops and the reconnect window.

#include "features/project_sharing/data/owner/owner_database_streamer.h"
#include "features/project_sharing/data/owner/owner_share_fixture.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::OwnerScriptedJoiner;
using test::wsWaitUntil;

// Drives the owner's sharing handler with scripted joiners and checks the chunks, completion
// totals, dialog events and log lines that come out. A test shares an offer, gets a joiner
// admitted, lets it send readyToReceive or a resume request, then pumps until the expected frame
// or state is there. The exporter decides what there is to stream, and the scheduler lets
// reconnect windows, offer expiry and acknowledgement waits pass on test time. Later suites build
// on this class, adding a drop in mid-stream or a server whose backlog the test sets.
class OwnerDatabaseStreamTest : public test::OwnerShareFixture {
public:
    OwnerScriptedJoiner& streamedJoiner(const QrPayload& offer) {
        OwnerScriptedJoiner& j = admittedJoiner(offer);
        j.send(WsSyncMessage::readyToReceive(DateTime::utc(2026, 12, 17)));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
        // return the joiner.
        EXPECT_TRUE(pump([&] { return !j.ofType("db_sync_complete").isEmpty(); }));
        return j;
    }
    // Reads the latest completion, so after a resume it gives the totals of the resumed run. The
    // joiner must already hold at least one such frame, since last() needs a non-empty list.
    static const Json& completeOf(const OwnerScriptedJoiner& j) {
        return *j.ofType("db_sync_complete").last().payload();
    }
    // lastIndex is the last chunk the joiner already has, so the owner goes on at lastIndex + 1.
    // The default device is the one that was admitted; naming another one is how a test provokes a
    // refusal.
    void resume(OwnerScriptedJoiner& j, const QrPayload& offer, const QString& lastTable, qint64 lastIndex,
                const QString& deviceId = test::kShareJoinerDevice) {
        j.send(WsSyncMessage::resumeRequest(DateTime::utc(2026, 12, 17), offer.accessCode, deviceId, 0, lastIndex,
                                            lastTable));
    }
};

// Half-open: from is included and to is not, so (4, 32) gives the 28 indexes 4 to 31. The list is
// empty when from is not below to.
QList<qint64> ownerStreamRange(qint64 from, qint64 to) {
    QList<qint64> list;
    for (qint64 i = from; i < to; ++i) {
        list << i;
    }
    return list;
}

TEST_F(OwnerDatabaseStreamTest, TotalsEqualTheExports) {
    struct Row {
        const char* label;
        QList<QPair<QString, int>> tables;
    };
    const QList<Row> rows = {
        {"no nodes",
         {{QStringLiteral("users"), 1}, {QStringLiteral("projects"), 1}, {QStringLiteral("changelogs"), 2}}},
        {"250 nodes", {{QStringLiteral("users"), 1}, {QStringLiteral("projects"), 1}, {QStringLiteral("nodes"), 250}}},
        {"3 images", {{QStringLiteral("users"), 1}, {QStringLiteral("projects"), 1}, {QStringLiteral("images"), 3}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        exporter->tables = row.tables;
        // Events of the row before would otherwise still be in the list and break the check for
        // exactly one SyncStartedEvent.
        dialog.clear();
        const QrPayload offer = share();
        OwnerScriptedJoiner& j = streamedJoiner(offer);
        // The expected count is taken from the exporter, so the test holds whatever number of rows
        // it packs into a chunk.
        const qint64 chunks = exporter->chunks().size();
        EXPECT_EQ(j.chunkIndexes(), ownerStreamRange(0, chunks));
        EXPECT_EQ(completeOf(j)["total_chunks"].get<qint64>(), chunks);
        EXPECT_EQ(completeOf(j)["total_rows"].get<qint64>(), exporter->totalRows());
        const QList<SyncStartedEvent> started = eventsOf<SyncStartedEvent>(dialog);
        // Has to be an ASSERT: first() on the next line needs an element.
        ASSERT_EQ(started.size(), 1);
        EXPECT_EQ(started.first(), (SyncStartedEvent{chunks, exporter->totalRows()}));
        const QList<ChunkProgressEvent> progress = eventsOf<ChunkProgressEvent>(dialog);
        ASSERT_EQ(progress.size(), chunks);
        // The offset counts finished chunks and is not the index of the last one. With 3 images
        // there are 5 chunks, #0 to #4, and the last event reports 5.
        EXPECT_EQ(progress.last().progress.overallChunkOffset, chunks);
        EXPECT_EQ(progress.last().progress.rows, exporter->totalRows());
        EXPECT_FALSE(handler->isTransferActive());
        // Sharing has to end before the next row shares again with the same handler.
        ASSERT_TRUE(await(handler->stopSharing()).isRight());
        // The reference j must not be used past this point; the next row starts with a joiner of
        // its own.
        joiners.clear();
    }
    // The log is not cleared between rows, so three entries mean one for each row's stream.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Export complete")).size(), 3);
}

TEST_F(OwnerDatabaseStreamTest, ResumeAfterTheLastNodesChunkGoesOnWithTheNextTable) {
    // users #0, projects #1, nodes #2–#4, images #5–#7.
    const QrPayload offer = share();
    OwnerScriptedJoiner& first = admittedJoiner(offer);
    first.hangUp();
    // The owner must have noticed the hang-up first. While it still takes the admitted connection
    // for open, a resume is denied.
    ASSERT_TRUE(pump([&] { return handler->session().joinerConnectionClosed; }));
    OwnerScriptedJoiner& again = joiner();
    resume(again, offer, QStringLiteral("nodes"), 4);
    ASSERT_TRUE(pump([&] { return !again.ofType("db_sync_complete").isEmpty(); }));
    const Json& accepted = *again.ofType("transfer_resume_accepted").first().payload();
    // The answer repeats the table the joiner named, although the next chunk belongs to images.
    // Only the index moves on, from 4 to 5.
    EXPECT_EQ(accepted["resume_from_table"].get<QString>(), QStringLiteral("nodes"));
    EXPECT_EQ(accepted["resume_from_chunk_index"].get<qint64>(), 5);
    EXPECT_EQ(again.chunkIndexes(), (QList<qint64>{5, 6, 7}));
    EXPECT_EQ((*again.ofType("db_sync_chunk").first().payload())["table"].get<QString>(), QStringLiteral("images"));
    // No chunk was sent before the hang-up, so the total covers just the three chunks of this run.
    EXPECT_EQ(completeOf(again)["total_chunks"].get<qint64>(), 3);
    // The acceptance must come ahead of the chunks, so that the joiner knows where they start.
    EXPECT_EQ(again.types().first(), QStringLiteral("transfer_resume_accepted"));
}

// The default export has chunks #0 to #7, so a joiner that reports 7 lacks nothing. It still gets
// a completion, without which it could not tell that the transfer is done.
TEST_F(OwnerDatabaseStreamTest, ResumeAfterTheLastChunkOnlyCompletes) {
    const QrPayload offer = share();
    OwnerScriptedJoiner& first = streamedJoiner(offer);
    first.hangUp();
    ASSERT_TRUE(pump([&] { return handler->session().joinerConnectionClosed; }));
    OwnerScriptedJoiner& again = joiner();
    resume(again, offer, QStringLiteral("images"), 7);
    ASSERT_TRUE(pump([&] { return !again.ofType("db_sync_complete").isEmpty(); }));
    EXPECT_TRUE(again.chunkIndexes().isEmpty());
    // The first stream had already completed, so the resume counts its own chunks from zero. A
    // stream that was only paused keeps its count instead, as the mid-stream drop test shows.
    EXPECT_EQ(completeOf(again)["total_chunks"].get<qint64>(), 0);
    // Every chunk's rows counted once, over both runs.
    EXPECT_EQ(completeOf(again)["total_rows"].get<qint64>(), exporter->totalRows());
}

TEST_F(OwnerDatabaseStreamTest, ChunkRetryIsAnsweredThreeTimesAndOnlyForTheAdmittedJoiner) {
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = streamedJoiner(offer);
    const qsizetype before = j.ofType("db_sync_chunk").size();
    OwnerScriptedJoiner& stranger = joiner();
    stranger.send(WsSyncMessage::chunkRetry(DateTime::utc(2026, 12, 17), 3, QStringLiteral("Checksum mismatch"),
                                            QStringLiteral("nodes")));
    // There is no frame to wait for here, so the test lets things settle and then checks that
    // nothing came.
    settle();
    // The stranger gets no answer at all, not even a rejection.
    EXPECT_TRUE(stranger.frames.isEmpty());
    EXPECT_EQ(j.ofType("db_sync_chunk").size(), before);
    // One request more than the limit: the first three are answered and the fourth is only logged.
    for (int i = 0; i < 4; ++i) {
        j.send(WsSyncMessage::chunkRetry(DateTime::utc(2026, 12, 17), 3, QStringLiteral("Checksum mismatch"),
                                         QStringLiteral("nodes")));
        settle();
    }
    const QList<WsSyncMessage> chunks = j.ofType("db_sync_chunk");
    ASSERT_EQ(chunks.size(), before + 3);
    for (qsizetype i = before; i < chunks.size(); ++i) {
        // The timestamp is copied from the received frame because the owner sets it on sending.
        // Everything else must match the exporter's chunk 3.
        EXPECT_EQ(chunks[i], WsSyncMessage::dbSyncChunk(chunks[i].timestamp(), exporter->chunks()[3]));
    }
    // Sending a chunk again must not announce the completion a second time.
    EXPECT_EQ(j.ofType("db_sync_complete").size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Ignoring chunk_retry — chunk already sent again 3 times")).size(), 1);
    EXPECT_EQ(completeOf(j)["total_rows"].get<qint64>(), exporter->totalRows());

    // Once the file phase began, the database is done.
    j.send(WsSyncMessage::readyForFiles(DateTime::utc(2026, 12, 17)));
    ASSERT_TRUE(pump([&] { return !j.ofType("sharing_files_complete").isEmpty(); }));
    // Chunk 4 has not been asked for before, so its three repeats are unused. Silence here can
    // only come from the file phase, not from the limit.
    j.send(WsSyncMessage::chunkRetry(DateTime::utc(2026, 12, 17), 4, QStringLiteral("x"), QStringLiteral("nodes")));
    settle();
    EXPECT_EQ(j.ofType("db_sync_chunk").size(), before + 3);
}

// A joiner whose import lags asks for the chunks it left out lowest first, one after another: the owner
// reads its snapshot for them once, not once per chunk, and again only for a chunk behind the last read.
TEST_F(OwnerDatabaseStreamTest, ChunksAskedForInRisingOrderAreReadInOnePassOfTheSnapshot) {
    // The nodes must reach at least chunk #9, the highest index asked for below.
    exporter->tables = {{QStringLiteral("users"), 1}, {QStringLiteral("nodes"), 900}};
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = streamedJoiner(offer);
    const qsizetype before = j.ofType("db_sync_chunk").size();
    // Taken after the normal stream, which opened an export itself, so that the checks below count
    // only the reads made for retries.
    const int opened = exporter->exportsOpened;
    // The gaps matter: a single pass has to skip over 3, 4, 6 and 8 and still be usable for the
    // next higher index.
    for (const qint64 index : {2, 5, 7, 9}) {
        j.send(WsSyncMessage::chunkRetry(DateTime::utc(2026, 12, 17), index, QStringLiteral("Missing chunk"),
                                         QStringLiteral("nodes")));
        settle();
    }
    EXPECT_EQ(exporter->exportsOpened, opened + 1);
    // A lower one reads it again from the start.
    j.send(WsSyncMessage::chunkRetry(DateTime::utc(2026, 12, 17), 4, QStringLiteral("Missing chunk"),
                                     QStringLiteral("nodes")));
    settle();
    // Chunk 4 lies behind chunk 9, the last one read, and a pass only moves forward, so a second
    // one is opened.
    EXPECT_EQ(exporter->exportsOpened, opened + 2);
    QList<qint64> resent;
    const QList<WsSyncMessage> chunks = j.ofType("db_sync_chunk");
    for (qsizetype i = before; i < chunks.size(); ++i) {
        resent << (*chunks[i].payload())["chunk_index"].get<qint64>();
        EXPECT_EQ(chunks[i], WsSyncMessage::dbSyncChunk(chunks[i].timestamp(), exporter->chunks()[resent.last()]));
    }
    // Chunks come back in the order they were asked for, each of them once; the late 4 is not
    // sorted in.
    EXPECT_EQ(resent, (QList<qint64>{2, 5, 7, 9, 4}));
}

TEST_F(OwnerDatabaseStreamTest, AJoinerThatDropsMidStreamGetsEverythingAfterTheIndexItReports) {
    exporter->tables = {{QStringLiteral("users"), 1}, {QStringLiteral("projects"), 1}, {QStringLiteral("images"), 30}};
    const QrPayload offer = share();
    OwnerScriptedJoiner& first = admittedJoiner(offer);
    // The owner learns of the drop while it holds chunk 9, after sending nine.
    exporter->beforeChunk = [this, dropping = &first](qint64 index) {
        if (index == 9 && dropping->isOpen()) {
            dropping->hangUp();
            wsWaitUntil([this] { return handler->session().paused; });
        }
    };
    first.send(WsSyncMessage::readyToReceive(DateTime::utc(2026, 12, 17)));
    ASSERT_TRUE(pump([&] { return handler->session().paused; }));
    EXPECT_EQ(eventsOf<JoinerDisconnectedEvent>(dialog),
              (QList<JoinerDisconnectedEvent>{{QStringLiteral("Connection lost — waiting for reconnect")}}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Reconnect window started")).size(), 1);
    // The resumed run passes index 9 again and must not go through the hook of the first joiner.
    exporter->beforeChunk = nullptr;
    advance(1s);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Streaming paused — waiting for resume")).size(), 1);

    // The joiner applied chunks 0 to 3 only.
    OwnerScriptedJoiner& again = joiner();
    resume(again, offer, QStringLiteral("images"), 3);
    ASSERT_TRUE(pump([&] { return !again.ofType("transfer_resume_accepted").isEmpty(); }));
    advance(500ms);
    ASSERT_TRUE(pump([&] { return !again.ofType("db_sync_complete").isEmpty(); }));
    // With 1 user, 1 project and 30 images, each image in its own chunk, the indexes run from 0 to
    // 31. Chunks 4 to 8 are sent a second time because the joiner reported only 3 as applied.
    EXPECT_EQ(again.chunkIndexes(), ownerStreamRange(4, 32));
    // Chunks are counted as sent, over both connections: 9 before the drop and 28 after it, 37 in
    // all for an export of 32.
    EXPECT_EQ(completeOf(again)["total_chunks"].get<qint64>(), 9 + 28);
    // Rows are counted once, however often their chunk was sent, so the five repeated chunks add
    // nothing.
    EXPECT_EQ(completeOf(again)["total_rows"].get<qint64>(), 32);
    EXPECT_EQ(eventsOf<TransferResumedEvent>(dialog).size(), 1);
    // One export for the first run and one for the resume, which has to go back from chunk 9 to
    // chunk 4.
    EXPECT_EQ(exporter->exportsOpened, 2);
    EXPECT_FALSE(handler->session().paused);
    // The window closed with the resume: nothing reports later.
    advance(150s);
    // The 150 seconds are longer than the window, which the tests below place between 119 and 121
    // seconds, so a timer left running would have shown itself.
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Reconnect window expired — no joiner reconnected")).isEmpty());
}

TEST_F(OwnerDatabaseStreamTest, ResumeWhileTheAdmittedConnectionIsOpenIsDenied) {
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = streamedJoiner(offer);
    OwnerScriptedJoiner& other = joiner();
    // This names the admitted device and a valid code, so the open first connection is the only
    // reason left to deny it.
    resume(other, offer, QStringLiteral("nodes"), 2);
    ASSERT_TRUE(pump([&] { return other.lastRejection().has_value(); }));
    EXPECT_EQ(other.lastRejection(), QStringLiteral("access_denied"));
    EXPECT_TRUE(other.chunkIndexes().isEmpty());
    // A resume naming another device is denied once the connection is gone too.
    j.hangUp();
    ASSERT_TRUE(pump([&] { return handler->session().joinerConnectionClosed; }));
    resume(other, offer, QStringLiteral("nodes"), 2, QStringLiteral("someone-else"));
    // Waits for the second rejection by count. The first is still in the list, so waiting for just
    // any rejection would succeed at once.
    ASSERT_TRUE(pump([&] { return other.ofType("join_rejected").size() == 2; }));
    EXPECT_EQ(other.lastRejection(), QStringLiteral("access_denied"));
}

// Adds a drop at chunk 3 and leaves the handler paused with its window running. Each test then
// decides whether time runs out or sharing is stopped first.
class OwnerReconnectWindowTest : public OwnerDatabaseStreamTest {
public:
    // A joiner gone while the owner holds chunk 3.
    void dropMidStream(const QrPayload& offer) {
        OwnerScriptedJoiner& first = admittedJoiner(offer);
        exporter->beforeChunk = [this, dropping = &first](qint64 index) {
            if (index == 3 && dropping->isOpen()) {
                dropping->hangUp();
                wsWaitUntil([this] { return handler->session().paused; });
            }
        };
        first.send(WsSyncMessage::readyToReceive(DateTime::utc(2026, 12, 17)));
        // A failing ASSERT leaves only this helper, not the test that called it, so the test would
        // go on without a paused stream.
        ASSERT_TRUE(pump([&] { return handler->session().paused; }));
        exporter->beforeChunk = nullptr;
    }
};

TEST_F(OwnerReconnectWindowTest, AWindowThatExpiresEndsTheStreamAndReportsInTheBackground) {
    listenInBackground();
    const QrPayload offer = share();
    dropMidStream(offer);
    // Without a dialog listening, the failure has to reach the background listener instead.
    events.cancel(); // the dialog closed
    // 119 seconds are still inside the window and the next 2 carry the clock past its end, so the
    // two checks enclose the moment of expiry.
    advance(119s);
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Reconnect window expired — no joiner reconnected")).isEmpty());
    advance(2s);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Reconnect window expired — no joiner reconnected")).size(), 1);
    const QList<LogEntry> stopped =
        logs.withMessage(QStringLiteral("Stopping database stream because owner disconnected"));
    ASSERT_EQ(stopped.size(), 1);
    // Chunk 3 was held but not sent; the entry names the chunk at which the stream stopped.
    EXPECT_EQ((*stopped.first().data)["chunkIndex"].get<qint64>(), 3);
    EXPECT_EQ(eventsOf<SyncErrorEvent>(backgroundEvents),
              (QList<SyncErrorEvent>{{QStringLiteral("Transfer failed: joiner did not reconnect"), std::nullopt}}));
    EXPECT_FALSE(handler->isTransferActive());
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Export complete")).isEmpty());
}

TEST_F(OwnerReconnectWindowTest, TheDialogHearsTheWindowExpire) {
    const QrPayload offer = share();
    dropMidStream(offer);
    advance(121s);
    // The dialog stays open here, so it hears both the drop and the expiry, in that order.
    EXPECT_EQ(eventsOf<JoinerDisconnectedEvent>(dialog),
              (QList<JoinerDisconnectedEvent>{{QStringLiteral("Connection lost — waiting for reconnect")},
                                              {QStringLiteral("Reconnect window expired")}}));
}

TEST_F(OwnerReconnectWindowTest, StoppingInsideTheWindowLeavesNothingToReportLater) {
    listenInBackground();
    const QrPayload offer = share();
    dropMidStream(offer);
    ASSERT_TRUE(await(handler->stopSharing()).isRight());
    // Gives the paused stream time to notice the stop and end itself.
    advance(1s);
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Database stream ended: sharing stopped")).size() == 1);
    // Goes well past the end of the window, so an expiry timer that survived the stop would report
    // here.
    advance(200s);
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Reconnect window expired — no joiner reconnected")).isEmpty());
    EXPECT_TRUE(backgroundEvents.isEmpty());
    // Ending a stream by stopping is not logged as a streaming error.
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Error streaming database")).isEmpty());
}

} // namespace
} // namespace tovrin

namespace tovrin {
namespace {

// Adds nothing to its base; it only gives the expiry tests a suite name of their own.
class OwnerOfferExpiryTest : public OwnerDatabaseStreamTest {};

TEST_F(OwnerOfferExpiryTest, AnOfferNobodyJoinedStopsAtItsExpiry) {
    const QrPayload offer = share();
    // Moves on by exactly what the offer has left on the scheduler's clock, so the test does not
    // depend on how long offers live.
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(offer.timeRemaining(scheduler->wallClock()->now())));
    EXPECT_EQ(logs.withMessage(QStringLiteral("No active streaming — stopping sharing now")).size(), 1);
    EXPECT_FALSE(handler->session().qrPayload.has_value());
    EXPECT_TRUE(invites->activeCodes().isEmpty());
    // The session no longer holds the offer but still remembers its code as retired.
    EXPECT_TRUE(handler->session().wasRetired(offer.accessCode));
}

// The joiner is admitted but has not asked for data when the offer expires. Being connected is
// enough to defer the cleanup, and its later readyToReceive is still served in full.
TEST_F(OwnerOfferExpiryTest, AnOfferThatExpiresWithAJoinerStopsWhenItsStreamEnds) {
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = admittedJoiner(offer);
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(offer.timeRemaining(scheduler->wallClock()->now())));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Active transfer or joiner connected — deferring cleanup")).size(), 1);
    EXPECT_TRUE(handler->session().expiredDuringTransfer);
    j.send(WsSyncMessage::readyToReceive(DateTime::utc(2026, 12, 17)));
    ASSERT_TRUE(pump([&] { return !j.ofType("transfer_stopped").isEmpty(); }));
    // The last two frames fix the order: the joiner must learn that the data is complete before it
    // is told that sharing stopped.
    EXPECT_EQ(j.types().mid(j.types().size() - 2),
              (QStringList{QStringLiteral("db_sync_complete"), QStringLiteral("transfer_stopped")}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Session expired during sync — cleaning up now")).size(), 1);
    EXPECT_FALSE(handler->session().qrPayload.has_value());
}

} // namespace
} // namespace tovrin

namespace tovrin {
namespace {

// The real server, with what waits to leave for a connection told by the test: a joiner on a slow link.
class OwnerSlowLinkServer final : public WebSocketServerService {
public:
    explicit OwnerSlowLinkServer(std::shared_ptr<WebSocketServerService> inner) : m_inner(std::move(inner)) {}

    // Zero means nothing is waiting, so the server behaves like the inner one until a test sets a
    // backlog.
    qint64 unsent = 0;

    QCoro::Task<int> start(int requestedPort) override { return m_inner->start(requestedPort); }
    QCoro::Task<void> stop() override { return m_inner->stop(); }
    QCoro::Task<int> restart() override { return m_inner->restart(); }
    QCoro::Task<ListenerProbe> probeListening() override { return m_inner->probeListening(); }
    bool isRunning() const override { return m_inner->isRunning(); }
    std::optional<int> port() const override { return m_inner->port(); }
    QCoro::Task<void> sendToClient(QString clientId, WsMessage message) override {
        return m_inner->sendToClient(std::move(clientId), std::move(message));
    }
    QCoro::Task<void> sendRawJsonToClient(QString clientId, QString json) override {
        return m_inner->sendRawJsonToClient(std::move(clientId), std::move(json));
    }
    QCoro::Task<void> broadcast(WsMessage message) override { return m_inner->broadcast(std::move(message)); }
    QCoro::Task<void> disconnectClient(QString clientId) override {
        return m_inner->disconnectClient(std::move(clientId));
    }
    QCoro::Task<void> closeClient(QString clientId, int closeCode, QString reason) override {
        return m_inner->closeClient(std::move(clientId), closeCode, std::move(reason));
    }
    bool isClientConnected(const QString& clientId) const override { return m_inner->isClientConnected(clientId); }
    int connectedClientsCount() const override { return m_inner->connectedClientsCount(); }
    std::optional<QString> remoteAddressOf(const QString& clientId) const override {
        return m_inner->remoteAddressOf(clientId);
    }
    // The one answer that does not come from the inner server. It ignores the client id, so the
    // same backlog is reported for every connection.
    qint64 unsentBytes(const QString&) const override { return unsent; }
    Stream<IncomingWsMessage> incomingMessages() const override { return m_inner->incomingMessages(); }
    Stream<QString> clientConnected() const override { return m_inner->clientConnected(); }
    Stream<QString> clientDisconnected() const override { return m_inner->clientDisconnected(); }
    Stream<int> onPortChanged() const override { return m_inner->onPortChanged(); }

private:
    std::shared_ptr<WebSocketServerService> m_inner;
};

// A joiner that applies more slowly than the link carries is sent only so far ahead of what it has
// acknowledged; a lost acknowledgement holds the stream up only for a while, and a joiner that never
// acknowledges is waited for once. Acknowledgements of a stranger or of chunks never sent count for nothing.
TEST_F(OwnerDatabaseStreamTest, NoMoreThanTheWindowIsSentAheadOfTheJoinersAcknowledgements) {
    const qint64 window = OwnerDatabaseStreamer::kMaxChunksInFlight;
    // The export has to be longer than the window plus the 60 chunks acknowledged below, or the
    // stream would end before it could be held up a second time.
    exporter->tables = {{QStringLiteral("users"), 1},
                        {QStringLiteral("projects"), 1},
                        {QStringLiteral("nodes"), static_cast<int>((window + 80) * 100)}};
    const qint64 total = exporter->chunks().size();
    struct Case {
        const char* label;
        std::optional<qint64> acknowledged;
    };
    for (const Case& c : {Case{"acknowledges the first ten", 9}, Case{"never acknowledges", std::nullopt}}) {
        SCOPED_TRACE(c.label);
        const QrPayload offer = share();
        OwnerScriptedJoiner& j = admittedJoiner(offer);
        j.acknowledgeChunksThrough = c.acknowledged;
        j.send(WsSyncMessage::readyToReceive(DateTime::utc(2026, 12, 17)));
        // The first index not acknowledged plus the window. Acknowledging through 9 allows 9 + 1 +
        // window chunks; with no acknowledgement it is -1 + 1 + window, just the window.
        const qint64 held = c.acknowledged.value_or(-1) + 1 + window;
        ASSERT_TRUE(pump([&] { return j.chunkIndexes().size() >= held; }));
        OwnerScriptedJoiner& stranger = joiner();
        // If this counted, the whole export would be released. The same goes for the index beyond
        // the end that the admitted joiner reports next.
        stranger.send(WsSyncMessage::chunkReceived(DateTime::utc(2026, 12, 17), total - 1, QStringLiteral("nodes")));
        j.send(WsSyncMessage::chunkReceived(DateTime::utc(2026, 12, 17), total + 5, QStringLiteral("nodes")));
        // Stops two polls short of the full wait, so the stream must still be held at the same
        // chunk.
        advance(OwnerDatabaseStreamer::kAckWait - 2 * OwnerDatabaseStreamer::kDrainPoll);
        EXPECT_EQ(j.chunkIndexes(), ownerStreamRange(0, held));
        if (c.acknowledged) {
            // The acknowledgement that should have come is lost: one more chunk after the wait.
            advance(3 * OwnerDatabaseStreamer::kDrainPoll);
            EXPECT_EQ(j.chunkIndexes(), ownerStreamRange(0, held + 1));
            // Acknowledging 59 also covers the chunks 10 to 58 that were never confirmed one by
            // one, so the limit moves to 60 + window.
            j.send(WsSyncMessage::chunkReceived(DateTime::utc(2026, 12, 17), 59, QStringLiteral("nodes")));
            ASSERT_TRUE(pump([&] {
                // The clock has to move inside the pump, because a held stream looks again only
                // after a poll interval.
                scheduler->advance(OwnerDatabaseStreamer::kDrainPoll);
                return j.chunkIndexes().size() >= 60 + window;
            }));
            // One more poll shows that the stream really stops at the new limit and was not just
            // passing it.
            advance(OwnerDatabaseStreamer::kDrainPoll);
            EXPECT_EQ(j.chunkIndexes(), ownerStreamRange(0, 60 + window));
            j.send(WsSyncMessage::chunkReceived(DateTime::utc(2026, 12, 17), total - 1, QStringLiteral("nodes")));
        } else {
            // This takes the clock past the acknowledgement wait. A joiner that never answered is
            // not waited for again, and the rest flows freely.
            advance(3 * OwnerDatabaseStreamer::kDrainPoll);
        }
        ASSERT_TRUE(pump([&] {
            scheduler->advance(OwnerDatabaseStreamer::kDrainPoll);
            return !j.ofType("db_sync_complete").isEmpty();
        }));
        EXPECT_EQ(j.chunkIndexes(), ownerStreamRange(0, total));
        ASSERT_TRUE(await(handler->stopSharing()).isRight());
        joiners.clear();
    }
    // Only the joiner that never acknowledged causes this entry. The other one has acknowledged
    // before, so its missing answer does not switch the waiting off.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Joiner acknowledges no chunks — streaming without waiting")).size(), 1);
}

class OwnerSlowJoinerTest : public OwnerDatabaseStreamTest {
public:
    // The base has already built a handler on the plain server, and this replaces it before a test
    // shares anything. slowLink is ready although it is declared further down, because member
    // initializers run before the constructor body.
    OwnerSlowJoinerTest() {
        handler = std::make_shared<OwnerSyncHandler>(slowLink, invites, generator, exporter, files, keys, keyRandom,
                                                     scheduler, scheduler->wallClock());
    }
    std::shared_ptr<OwnerSlowLinkServer> slowLink = std::make_shared<OwnerSlowLinkServer>(server);
};

// While more than the limit waits to leave, no further chunk is sent; once the joiner has read it, the
// stream goes on to the end. The connection is never closed for what it left unread.
TEST_F(OwnerSlowJoinerTest, TheNextChunkWaitsWhileTheJoinerHasNotReadWhatWasSent) {
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = admittedJoiner(offer);
    // One byte above the limit, the smallest backlog that holds the stream.
    slowLink->unsent = OwnerDatabaseStreamer::kMaxUnsentBytes + 1;
    j.send(WsSyncMessage::readyToReceive(DateTime::utc(2026, 12, 17)));
    // The start event shows that the stream is under way, so the missing chunks below are due to
    // the backlog and not to a stream that never began.
    ASSERT_TRUE(pump([&] { return !eventsOf<SyncStartedEvent>(dialog).isEmpty(); }));
    advance(2s);
    EXPECT_TRUE(j.ofType("db_sync_chunk").isEmpty());
    // A backlog of exactly the limit already lets the next chunk go; only more than that holds it.
    slowLink->unsent = OwnerDatabaseStreamer::kMaxUnsentBytes;
    advance(OwnerDatabaseStreamer::kDrainPoll);
    ASSERT_TRUE(pump([&] { return !j.ofType("db_sync_complete").isEmpty(); }));
    // Holding the stream must not lose or repeat a chunk.
    EXPECT_EQ(j.chunkIndexes(), ownerStreamRange(0, exporter->chunks().size()));
}

} // namespace
} // namespace tovrin
