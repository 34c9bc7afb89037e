// The joiner's reception against a scripted owner: the snapshot applied in index order and never kept
// partial, the file phase, and the receive timer.

#include "features/project_sharing/data/joiner/joiner_chunk_processor.h"
#include "features/project_sharing/data/joiner/joiner_test_owner.h"
#include "support/test_ids.h"

#include <QDir>
#include <QFileInfo>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Plays the owner from a script and checks what the joiner applies, asks for, acknowledges and
// reports. A join runs from "ready_to_receive" through snapshot chunks and "db_sync_complete" to
// "sharing_ready_for_files" and the file phase. The tests disturb that path with reordered,
// damaged, missing or repeated messages, with silence, or with an import slower than the stream. A
// script must be installed before joinAndConfirm(), because the owner's part is driven by the
// messages the join produces. The import fake, the event list and the owner's log of received
// messages are the shared evidence.
class JoinerReceptionTest : public test::JoinerLoopbackFixture {
protected:
    void SetUp() override {
        JoinerLoopbackFixture::SetUp();
        startServer();
        admitJoins();
    }
    // The owner streams these chunks (of a snapshot of `total`) on "ready_to_receive", then
    // "db_sync_complete", and answers "sharing_ready_for_files" with no files.
    void streamOnReady(QList<DbSyncChunk> chunks, qint64 totalRows, bool filesAfter = true) {
        // The chunks are captured by value because the script runs long after this call returns.
        installOwnerScript([this, chunks, totalRows, filesAfter](const WsSyncMessage& message, const QString& client) {
            if (message.type() == QLatin1String("ready_to_receive")) {
                for (const DbSyncChunk& chunk : chunks) {
                    send(client, WsSyncMessage::dbSyncChunk(now(), chunk));
                }
                // The count announced is that of the chunks in the list, not the snapshot's own
                // total, so a list with a gap announces fewer chunks than each chunk states.
                send(client, WsSyncMessage::dbSyncComplete(now(), chunks.size(), totalRows, 40));
            } else if (message.type() == QLatin1String("sharing_ready_for_files") && filesAfter) {
                send(client, WsSyncMessage::filesComplete(now(), 0));
            } else if (onOther) {
                // Reached by messages the branches above don't take, which includes
                // "sharing_ready_for_files" when filesAfter is false.
                onOther(message, client);
            }
        });
    }
    // Looked up when a message arrives, so a test may set it after streamOnReady() but before
    // joining. Left empty, such messages get no answer.
    std::function<void(const WsSyncMessage&, const QString&)> onOther;
};

TEST_F(JoinerReceptionTest, AnEmptySnapshotAsksForFilesThenFifteenSilentSecondsMeanTheOwnerIsGone) {
    // Passing false leaves the file request unanswered, which starts the silence this test
    // measures.
    streamOnReady({}, 0, false);
    joinAndConfirm(offer());
    ASSERT_TRUE(runUntil([this] { return !ownerGot(QStringLiteral("sharing_ready_for_files")).isEmpty(); }, 5s));
    // An empty snapshot is still finalized, once, before files are asked for.
    EXPECT_EQ(import->finalized, 1);
    const auto readyAt = scheduler->elapsed();
    ASSERT_TRUE(runUntil([this] { return has<OwnerDisconnectedEvent>(); }, 20s));
    EXPECT_EQ(eventsOf<OwnerDisconnectedEvent>()[0].reason, QStringLiteral("No data received from owner"));
    // The two bounds pin the timeout to the second after 15 s, counted on the scheduler's clock
    // from the moment the file request was seen.
    EXPECT_GE(scheduler->elapsed() - readyAt, 15s);
    EXPECT_LT(scheduler->elapsed() - readyAt, 16s);
    // Leaves time for a reconnect or a second disconnect event to show up before their absence is
    // checked.
    settle(5s);
    // No reconnect follows the owner's silence.
    EXPECT_FALSE(has<ReconnectingEvent>());
    EXPECT_EQ(eventsOf<OwnerDisconnectedEvent>().size(), 1u);
}

TEST_F(JoinerReceptionTest, ChunksArrivingZeroTwoOneAreAppliedInIndexOrder) {
    // Chunk 2 arrives while 1 is still missing, so it has to be held until 1 is applied. Each test
    // chunk brings two rows, which makes 6 for three chunks.
    streamOnReady({test::joinerChunk(0, 3), test::joinerChunk(2, 3), test::joinerChunk(1, 3)}, 6);
    joinAndConfirm(offer());
    ASSERT_TRUE(runUntil([this] { return has<SyncCompleteEvent>(); }, 10s));
    EXPECT_EQ(import->applied, (QList<qint64>{0, 1, 2}));
    EXPECT_EQ(import->started, (QList<qint64>{0, 1, 2}));
    EXPECT_EQ(import->finalized, 1);
    const std::vector<SyncCompleteEvent> complete = eventsOf<SyncCompleteEvent>();
    EXPECT_EQ(complete[0].rows, 6);
    // The duration is the 40 that streamOnReady() puts in "db_sync_complete", not a time measured
    // by the joiner.
    EXPECT_EQ(complete[0].duration, 40ms);
    ASSERT_TRUE(runUntil([this] { return !ownerGot(QStringLiteral("sync_ready")).isEmpty(); }, 2s));
    EXPECT_EQ((*ownerGot(QStringLiteral("sync_ready"))[0].payload())["imported_rows"], 6);
    const QList<WsSyncMessage> received = ownerGot(QStringLiteral("chunk_received"));
    ASSERT_EQ(received.size(), 3);
    // The last acknowledgement is for chunk 2 although chunk 1 arrived last: acknowledgements
    // follow the order of import, not of arrival.
    EXPECT_EQ((*received[2].payload())["chunk_index"], 2);
    const auto progress = eventsOf<ChunkProgressEvent>();
    ASSERT_FALSE(progress.empty());
    // After the last chunk the offset equals the number of chunks, 3, rather than the last index,
    // 2.
    EXPECT_EQ(progress.back().progress.overallChunkOffset, 3);
}

TEST_F(JoinerReceptionTest, ABadChecksumIsAskedAgainAndTheResentChunkCompletesTheJoin) {
    // The false argument gives chunk 1 a checksum that doesn't match its rows. Chunk 2 is intact
    // but can't be applied before a good chunk 1 comes.
    streamOnReady({test::joinerChunk(0, 3), test::joinerChunk(1, 3, false), test::joinerChunk(2, 3)}, 6);
    // Answers each retry with an intact copy of the index asked for, so the script also copes if
    // the joiner asks more than once.
    onOther = [this](const WsSyncMessage& message, const QString& client) {
        if (message.type() == QLatin1String("chunk_retry")) {
            send(client, WsSyncMessage::dbSyncChunk(
                             now(), test::joinerChunk((*message.payload())["chunk_index"].get<qint64>(), 3)));
        }
    };
    joinAndConfirm(offer());
    ASSERT_TRUE(runUntil([this] { return has<SyncCompleteEvent>(); }, 10s));
    const QList<WsSyncMessage> retries = ownerGot(QStringLiteral("chunk_retry"));
    ASSERT_FALSE(retries.isEmpty());
    EXPECT_EQ((*retries[0].payload())["reason"], "Checksum mismatch");
    EXPECT_EQ((*retries[0].payload())["chunk_index"], 1);
    // The damaged copy never reached the import: index 1 appears once, in its place between 0 and
    // 2.
    EXPECT_EQ(import->applied, (QList<qint64>{0, 1, 2}));
    EXPECT_EQ(import->finalized, 1);
    EXPECT_FALSE(has<SyncErrorEvent>());
}

TEST_F(JoinerReceptionTest, AChunkNeverResentEndsInSnapshotIncompleteWithTheEarlierCopyBack) {
    // Chunk 1 is left out and onOther stays unset, so the joiner's request for it goes unanswered.
    streamOnReady({test::joinerChunk(0, 3), test::joinerChunk(2, 3)}, 6);
    joinAndConfirm(offer());
    ASSERT_TRUE(runUntil([this] { return has<SyncErrorEvent>(); }, 40s));
    const std::vector<SyncErrorEvent> errors = eventsOf<SyncErrorEvent>();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, QStringLiteral("Snapshot incomplete"));
    // The missing chunk was asked for again before giving up.
    const QList<WsSyncMessage> retries = ownerGot(QStringLiteral("chunk_retry"));
    ASSERT_EQ(retries.size(), 1);
    EXPECT_EQ((*retries[0].payload())["chunk_index"], 1);
    // Gives a late finalize, file request or reconnect the chance to appear before the checks that
    // none did.
    settle(2s);
    // Zero finalizes together with at least one abort show that the partial snapshot was dropped
    // and not put in use.
    EXPECT_EQ(import->finalized, 0);
    EXPECT_GE(import->aborted, 1);
    // Chunk 2 did arrive, but it is never applied across the gap.
    EXPECT_EQ(import->applied, (QList<qint64>{0}));
    EXPECT_TRUE(ownerGot(QStringLiteral("sharing_ready_for_files")).isEmpty());
    EXPECT_TRUE(ownerGot(QStringLiteral("sync_ready")).isEmpty());
    EXPECT_FALSE(has<SyncCompleteEvent>());
    EXPECT_FALSE(has<ReconnectingEvent>());
}

TEST_F(JoinerReceptionTest, ASecondDbSyncCompleteIsIgnored) {
    installOwnerScript([this](const WsSyncMessage& message, const QString& client) {
        if (message.type() == QLatin1String("ready_to_receive")) {
            send(client, WsSyncMessage::dbSyncChunk(now(), test::joinerChunk(0, 1)));
            // The two completions are identical and sent back to back, so the second can arrive
            // while the first is still being dealt with.
            send(client, WsSyncMessage::dbSyncComplete(now(), 1, 2, 10));
            send(client, WsSyncMessage::dbSyncComplete(now(), 1, 2, 10));
        }
    });
    joinAndConfirm(offer());
    ASSERT_TRUE(runUntil([this] { return !ownerGot(QStringLiteral("sharing_ready_for_files")).isEmpty(); }, 5s));
    // A second finalize or a second file request would come after the first, so the counts are
    // taken only once things have settled.
    settle(1s);
    EXPECT_EQ(import->finalized, 1);
    EXPECT_EQ(ownerGot(QStringLiteral("sharing_ready_for_files")).size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Ignoring duplicate db_sync_complete message")).size(), 1);
}

TEST_F(JoinerReceptionTest, AFileAlreadyCompleteOnDiskResumesAtItsTotalAndIsAcknowledged) {
    const QString fileId = test::numberedId('f', 1);
    const QByteArray content(3000, 'p');
    QDir().mkpath(folder + QStringLiteral("/images"));
    // The bytes sit at the path the image's row names, and both exist before the join, so the file
    // phase finds the file finished.
    test::writeTextFile(folder + QStringLiteral("/images/") + fileId + QStringLiteral(".jpg"), content);
    database->insert(db::ImagesCompanion::insert(fileId, QStringLiteral("images/") + fileId + QStringLiteral(".jpg"),
                                                 DateTime::utc(2026, 3, 5, 9), DateTime::utc(2026, 3, 5, 9)));
    installOwnerScript([this, fileId, content](const WsSyncMessage& message, const QString& client) {
        if (message.type() == QLatin1String("ready_to_receive")) {
            send(client, WsSyncMessage::dbSyncComplete(now(), 0, 0, 5));
        } else if (message.type() == QLatin1String("sharing_ready_for_files")) {
            // The 3000 bytes are announced as a single chunk. The script has no branch for
            // "sharing_file_resume", so not one chunk is sent and the file on disk is all the
            // joiner has.
            WsSyncMessage::FileBeginFields begin{
                fileId, QStringLiteral("image"), QStringLiteral(".jpg"), content.size(), 1, 1048576, 1, 0};
            send(client, WsSyncMessage::fileBegin(now(), begin));
        } else if (message.type() == QLatin1String("sharing_file_ack")) {
            // The file phase ends only in answer to the acknowledgement, so the join can't
            // complete unless the joiner acknowledges a file it received no bytes for.
            send(client, WsSyncMessage::filesComplete(now(), 1));
        }
    });
    joinAndConfirm(offer());
    ASSERT_TRUE(runUntil([this] { return has<SyncCompleteEvent>(); }, 10s))
        << logs.messages().join(QStringLiteral("\n")).toStdString();
    const QList<WsSyncMessage> resumes = ownerGot(QStringLiteral("sharing_file_resume"));
    ASSERT_EQ(resumes.size(), 1);
    // Resuming at 1 of 1 chunk means nothing is left to send.
    EXPECT_EQ((*resumes[0].payload())["from_chunk_index"], 1);
    ASSERT_EQ(ownerGot(QStringLiteral("sharing_file_ack")).size(), 1);
    // The resume comes before the acknowledgement.
    qsizetype resumeAt = -1;
    // Both positions are certain to be found, since the size checks above have stopped the test
    // otherwise; a leftover -1 can't decide the comparison.
    qsizetype ackAt = -1;
    for (qsizetype i = 0; i < atOwner.size(); ++i) {
        if (atOwner[i].type() == QLatin1String("sharing_file_resume")) {
            resumeAt = i;
        } else if (atOwner[i].type() == QLatin1String("sharing_file_ack")) {
            ackAt = i;
        }
    }
    EXPECT_LT(resumeAt, ackAt);
}

TEST_F(JoinerReceptionTest, ThirtySilentSecondsInTheFilePhaseAreAnError) {
    // The snapshot has a chunk with rows here, and the silence ends in an error after 30 s,
    // whereas the empty snapshot above ends in a disconnect after 15 s. The file request is left
    // unanswered on purpose.
    installOwnerScript([this](const WsSyncMessage& message, const QString& client) {
        if (message.type() == QLatin1String("ready_to_receive")) {
            send(client, WsSyncMessage::dbSyncChunk(now(), test::joinerChunk(0, 1)));
            send(client, WsSyncMessage::dbSyncComplete(now(), 1, 2, 10));
        }
    });
    joinAndConfirm(offer());
    ASSERT_TRUE(runUntil([this] { return !ownerGot(QStringLiteral("sharing_ready_for_files")).isEmpty(); }, 5s));
    const auto readyAt = scheduler->elapsed();
    ASSERT_TRUE(runUntil([this] { return has<SyncErrorEvent>(); }, 40s));
    EXPECT_GE(scheduler->elapsed() - readyAt, 30s);
    const SyncErrorEvent error = eventsOf<SyncErrorEvent>()[0];
    EXPECT_EQ(error.message, QStringLiteral("No data received from the owner"));
    EXPECT_EQ(error.error, QStringLiteral("Chunk receive timeout"));
    // The error is final: five more seconds bring no attempt to reconnect.
    settle(5s);
    EXPECT_FALSE(has<ReconnectingEvent>());
}

TEST_F(JoinerReceptionTest, ChunksBeyondSixtyFourAheadOfAGapAskForTheGap) {
    QList<DbSyncChunk> chunks;
    // Chunk 0 is never sent, so none of the 66 chunks that follow can be applied. Indexes 1 to 64
    // lie within the limit; 65 and 66 go past it.
    for (qint64 index = 1; index <= 66; ++index) {
        chunks << test::joinerChunk(index, 70);
    }
    installOwnerScript([this, chunks](const WsSyncMessage& message, const QString& client) {
        if (message.type() == QLatin1String("ready_to_receive")) {
            for (const DbSyncChunk& chunk : chunks) {
                send(client, WsSyncMessage::dbSyncChunk(now(), chunk));
            }
        }
    });
    joinAndConfirm(offer());
    ASSERT_TRUE(runUntil([this] { return !ownerGot(QStringLiteral("chunk_retry")).isEmpty(); }, 5s));
    settle(1s);
    const QList<WsSyncMessage> retries = ownerGot(QStringLiteral("chunk_retry"));
    // Two requests for the two chunks past the limit, 65 and 66. Their resent copy never comes, as
    // the script ignores "chunk_retry".
    ASSERT_EQ(retries.size(), 2);
    EXPECT_EQ((*retries[0].payload())["chunk_index"], 0);
    EXPECT_TRUE(import->started.isEmpty());
}

// A snapshot of `total` chunks made by `chunkAt` streams while the first chunk's import stands still:
// nothing beyond the queue is acknowledged or asked for meanwhile; once the import goes on, every chunk
// is applied in order and none is lost. run() gives the chunks asked for again, in the order asked.
class JoinerSlowImportTest : public JoinerReceptionTest {
public:
    // The checks in here are EXPECT_ ones because GoogleTest's ASSERT_ macros can only be used in
    // functions returning void; after a failure the run goes on to the end.
    QList<qint64> run(qint64 total, const std::function<DbSyncChunk(qint64)>& chunkAt) {
        QList<DbSyncChunk> chunks;
        for (qint64 index = 0; index < total; ++index) {
            chunks << chunkAt(index);
        }
        // Two rows per chunk, so chunkAt has to build chunks of that size for the total to be
        // right.
        streamOnReady(chunks, 2 * total);
        onOther = [this, chunkAt](const WsSyncMessage& message, const QString& client) {
            if (message.type() == QLatin1String("chunk_retry")) {
                send(client,
                     WsSyncMessage::dbSyncChunk(now(), chunkAt((*message.payload())["chunk_index"].get<qint64>())));
            }
        };
        // The first chunk's import takes until the whole stream has arrived.
        Completer<void> slowImport;
        import->holdNext = slowImport;
        joinAndConfirm(offer());
        // The log line shows that the queue has overflowed. Letting the import go on any earlier
        // could allow it to keep up, and nothing would be left to ask for again.
        EXPECT_TRUE(runUntil(
            [this] {
                return !logs.withMessage(QStringLiteral("Import slower than the network — leaving chunks to be asked "
                                                        "for again"))
                            .isEmpty();
            },
            10s));
        settle(2s);
        EXPECT_EQ(import->started, (QList<qint64>{0}));
        // An acknowledgement follows a finished import, not arrival, so none may exist while chunk
        // 0 is still held up.
        EXPECT_TRUE(ownerGot(QStringLiteral("chunk_received")).isEmpty());
        // Requests for the dropped chunks have to wait too: a resent chunk would only meet the
        // same full queue.
        EXPECT_TRUE(ownerGot(QStringLiteral("chunk_retry")).isEmpty());

        slowImport.complete();
        EXPECT_TRUE(runUntil([this] { return has<SyncCompleteEvent>(); }, 30s));
        QList<qint64> expected;
        for (qint64 index = 0; index < total; ++index) {
            expected << index;
        }
        // Equality with the full run of indexes rules out gaps, repeats and wrong order at once.
        EXPECT_EQ(import->applied, expected);
        EXPECT_EQ(import->finalized, 1);
        EXPECT_FALSE(has<SyncErrorEvent>());
        QList<qint64> asked;
        for (const WsSyncMessage& retry : ownerGot(QStringLiteral("chunk_retry"))) {
            asked << (*retry.payload())["chunk_index"].get<qint64>();
            EXPECT_EQ((*retry.payload())["table"], "nodes");
        }
        return asked;
    }
};

TEST_F(JoinerSlowImportTest, ManySmallChunksBeyondTheQueueAreAskedForAgainOnceEachLowestFirst) {
    // One chunk is importing and kMaxHeldChunks are held, so 135 of the extra 136 don't fit and
    // must be asked for again.
    constexpr qint64 total = JoinerChunkProcessor::kMaxHeldChunks + 136;
    const QList<qint64> asked = run(total, [](qint64 index) { return test::joinerChunk(index, total); });
    // Exactly the chunks beyond the queue (the one importing and the held ones), each once, lowest first.
    QList<qint64> beyond;
    // Index 0 is importing and indexes 1 to kMaxHeldChunks are held, which makes 1 +
    // kMaxHeldChunks the first one left out.
    for (qint64 index = 1 + JoinerChunkProcessor::kMaxHeldChunks; index < total; ++index) {
        beyond << index;
    }
    EXPECT_EQ(asked, beyond);
}

TEST_F(JoinerSlowImportTest, LargeChunksAreHeldOnlyUpToTheByteBound) {
    // Two rows of 1 MiB of text each: the byte bound fills long before the count does.
    constexpr qint64 total = 24;
    constexpr qint64 rowBytes = 1024 * 1024;
    const auto chunkAt = [](qint64 index) {
        Json rows = Json::array();
        for (int i = 0; i < 2; ++i) {
            rows.push_back(Json{{"id", QStringLiteral("n%1-%2").arg(index).arg(i)},
                                {"name", std::string(static_cast<std::size_t>(rowBytes), 'p')}});
        }
        // The checksum is computed over these very rows, so a retry is caused by the full queue
        // and not by a mismatch.
        return DbSyncChunk(QStringLiteral("nodes"), rows, index, total, DbSyncChunk::checksumOf(rows));
    };
    const QList<qint64> asked = run(total, chunkAt);
    // About 32 MiB held (16 chunks of 2 MiB), the rest asked for again once each, lowest first.
    constexpr qint64 held = JoinerChunkProcessor::kMaxHeldBytes / (2 * rowBytes);
    ASSERT_FALSE(asked.isEmpty());
    // A range and not one value: with 16 held, the first chunk asked for may be 16, 17 or 18,
    // which leaves room for the one being imported and for the way a chunk's size is counted.
    EXPECT_GE(asked.first(), held);
    EXPECT_LE(asked.first(), held + 2);
    for (qsizetype i = 0; i < asked.size(); ++i) {
        // Each index is one above the last, so the requests have no gap and no repeat; with the
        // check on the last one they cover everything up to 23.
        EXPECT_EQ(asked[i], asked.first() + i);
    }
    EXPECT_EQ(asked.last(), total - 1);
}

} // namespace
} // namespace tovrin
