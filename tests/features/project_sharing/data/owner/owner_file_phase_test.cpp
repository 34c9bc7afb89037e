// The owner's file phase and the end of a share: completion, late joins and stopping.

#include "features/project_sharing/data/owner/owner_share_fixture.h"
#include "support/test_ids.h"

#include <QDir>
#include <QFileInfo>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::OwnerScriptedJoiner;
using test::wsWaitUntil;

const QString kOwnerImageA = test::ulid('a');
const QString kOwnerImageB = test::ulid('b');

class OwnerFilePhaseTest : public test::OwnerShareFixture {
public:
    // The offer must be the current one, or the join inside is refused. readyForFiles is left to
    // the test, so it can still change the set-up before the file phase begins.
    OwnerScriptedJoiner& joinerWithDatabase(const QrPayload& offer) {
        OwnerScriptedJoiner& j = admittedJoiner(offer);
        j.send(WsSyncMessage::readyToReceive(DateTime::utc(2026, 12, 17)));
        EXPECT_TRUE(pump([&] { return !j.ofType("db_sync_complete").isEmpty(); }));
        return j;
    }
    // A null content leaves the picture off the disk but still writes the row, which is how a test
    // makes a missing file; an empty, non-null array would write an empty file instead. The row
    // alone does not offer the image: its id must also be put in exporter->fileIds.
    void addImage(const QString& id, const QByteArray& content) {
        const DateTime at = DateTime::utc(2026, 3, 5, 9);
        const QString relative = QStringLiteral("images/") + id + QStringLiteral(".jpg");
        if (!content.isNull()) {
            const QString path = QDir(folder).filePath(relative);
            QDir().mkpath(QFileInfo(path).absolutePath());
            test::writeTextFile(path, content);
        }
        // The row keeps the path relative to folder, the directory the fixture's image storage is
        // built on.
        database->insert(db::ImagesCompanion::insert(id, relative, at, at));
    }
    // At least one sharing_files_complete must have arrived, since last() must not be called on an
    // empty list; the callers pump for it first.
    static qint64 fileCountOf(const OwnerScriptedJoiner& j) {
        return (*j.ofType("sharing_files_complete").last().payload())["file_count"].get<qint64>();
    }
};

// exporter->fileIds is empty by default, so the phase has nothing to announce and must go straight
// to its closing frame.
TEST_F(OwnerFilePhaseTest, NoFilesCompletesAtOnce) {
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = joinerWithDatabase(offer);
    j.send(WsSyncMessage::readyForFiles(DateTime::utc(2026, 12, 17)));
    ASSERT_TRUE(pump([&] { return !j.ofType("sharing_files_complete").isEmpty(); }));
    EXPECT_EQ(fileCountOf(j), 0);
    EXPECT_TRUE(j.ofType("sharing_file_begin").isEmpty());
    EXPECT_EQ(logs.withMessage(QStringLiteral("File phase complete")).size(), 1);
    EXPECT_TRUE(logs.withMessage(QStringLiteral("File phase incomplete")).isEmpty());
}

TEST_F(OwnerFilePhaseTest, AMissingFileIsSkippedCountedAndLogged) {
    addImage(kOwnerImageA, QByteArrayLiteral("\xFF\xD8 picture bytes"));
    addImage(kOwnerImageB, QByteArray());
    exporter->fileIds.imageIds = {kOwnerImageA, kOwnerImageB};
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = joinerWithDatabase(offer);
    j.send(WsSyncMessage::readyForFiles(DateTime::utc(2026, 12, 17)));
    ASSERT_TRUE(pump([&] { return !j.ofType("sharing_files_complete").isEmpty(); }));
    // file_count covers the listed files, not the sent ones: two ids give 2, though a single
    // sharing_file_begin goes out and the log splits them into sent 1 and skipped 1.
    EXPECT_EQ(fileCountOf(j), 2);
    ASSERT_EQ(j.ofType("sharing_file_begin").size(), 1);
    const Json& begin = *j.ofType("sharing_file_begin").first().payload();
    EXPECT_EQ(begin["file_id"].get<QString>(), kOwnerImageA);
    EXPECT_EQ(begin["file_type"].get<QString>(), QStringLiteral("image"));
    const Json& chunk = *j.ofType("sharing_file_chunk").first().payload();
    // The chunk travels as base64 inside JSON text, so bytes such as 0xFF, which are not valid
    // UTF-8, have to come back unchanged.
    EXPECT_EQ(QByteArray::fromBase64(chunk["chunk_data"].get<QString>().toLatin1()),
              QByteArrayLiteral("\xFF\xD8 picture bytes"));
    const QList<LogEntry> incomplete = logs.withMessage(QStringLiteral("File phase incomplete"));
    ASSERT_EQ(incomplete.size(), 1);
    EXPECT_EQ(*incomplete.first().data, (Json{{"sent", 1}, {"skipped", 1}, {"failed", 0}}));
    EXPECT_FALSE(files->hasOpenChunkReader());
    const QList<ChunkProgressEvent> progress = eventsOf<ChunkProgressEvent>(dialog);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().progress.table, QStringLiteral("files"));
}

TEST_F(OwnerFilePhaseTest, AFileAnswerFromAStrangerIsDropped) {
    addImage(kOwnerImageA, QByteArrayLiteral("bytes"));
    exporter->fileIds.imageIds = {kOwnerImageA};
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = joinerWithDatabase(offer);
    // With automatic answers on, the joiner would ask for the chunks itself, and their arrival
    // would say nothing about whose answer released them.
    j.answerFiles = false;
    OwnerScriptedJoiner& stranger = joiner();
    stranger.send(WsSyncMessage::readyForFiles(DateTime::utc(2026, 12, 17)));
    settle();
    // The stranger is connected but never joined, so its request must neither get a reply nor
    // start the files for the admitted joiner.
    EXPECT_TRUE(stranger.frames.isEmpty());
    EXPECT_TRUE(j.ofType("sharing_file_begin").isEmpty());
    j.send(WsSyncMessage::readyForFiles(DateTime::utc(2026, 12, 17)));
    ASSERT_TRUE(pump([&] { return !j.ofType("sharing_file_begin").isEmpty(); }));
    // The owner has now announced this very file, so the id matches and the connection is the one
    // thing wrong with the answer.
    stranger.send(WsSyncMessage::fileResume(DateTime::utc(2026, 12, 17), kOwnerImageA, 0));
    settle();
    EXPECT_TRUE(j.ofType("sharing_file_chunk").isEmpty());
    // The joiner's own answer goes through.
    j.send(WsSyncMessage::fileResume(DateTime::utc(2026, 12, 17), kOwnerImageA, 0));
    ASSERT_TRUE(pump([&] { return !j.ofType("sharing_file_chunk").isEmpty(); }));
    j.send(WsSyncMessage::fileAck(DateTime::utc(2026, 12, 17), kOwnerImageA));
    ASSERT_TRUE(pump([&] { return !j.ofType("sharing_files_complete").isEmpty(); }));
    EXPECT_TRUE(logs.withMessage(QStringLiteral("File phase incomplete")).isEmpty());
}

TEST_F(OwnerFilePhaseTest, AResumeInTheFilePhaseCompletesTheDatabaseAgainAndRestartsTheFiles) {
    addImage(kOwnerImageA, QByteArrayLiteral("bytes"));
    exporter->fileIds.imageIds = {kOwnerImageA};
    const QrPayload offer = share();
    OwnerScriptedJoiner& first = joinerWithDatabase(offer);
    // Leaving sharing_file_begin unanswered holds the phase in the middle of a file when the
    // connection drops.
    first.answerFiles = false;
    first.send(WsSyncMessage::readyForFiles(DateTime::utc(2026, 12, 17)));
    ASSERT_TRUE(pump([&] { return !first.ofType("sharing_file_begin").isEmpty(); }));
    first.hangUp();
    // The owner must have noticed the loss before the resume comes in, or the two would race.
    ASSERT_TRUE(pump([&] { return handler->session().joinerConnectionClosed; }));
    OwnerScriptedJoiner& again = joiner();
    // The default tables make 8 chunks (1 users, 1 projects, 3 nodes, 3 images), numbered 0 to 7.
    // Chunk 7 of images is thus the last one, and no chunk is left to send again.
    again.send(WsSyncMessage::resumeRequest(DateTime::utc(2026, 12, 17), offer.accessCode, test::kShareJoinerDevice, 0,
                                            7, QStringLiteral("images")));
    ASSERT_TRUE(pump([&] { return !again.ofType("db_sync_complete").isEmpty(); }));
    EXPECT_EQ(again.types(),
              (QStringList{QStringLiteral("transfer_resume_accepted"), QStringLiteral("db_sync_complete")}));
    EXPECT_EQ((*again.ofType("db_sync_complete").first().payload())["total_chunks"].get<qint64>(), 0);
    again.send(WsSyncMessage::readyForFiles(DateTime::utc(2026, 12, 17)));
    ASSERT_TRUE(pump([&] { return !again.ofType("sharing_files_complete").isEmpty(); }));
    EXPECT_EQ(again.ofType("sharing_file_begin").size(), 1);
    EXPECT_EQ(fileCountOf(again), 1);
}

TEST_F(OwnerFilePhaseTest, SyncReadyCompletesTheShareForTheDialog) {
    // Listening here as well gives the empty background list below its meaning: the event had
    // somewhere else to go.
    listenInBackground();
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = joinerWithDatabase(offer);
    j.send(WsSyncMessage::syncReady(DateTime::utc(2026, 12, 17), 2500ms, 256));
    ASSERT_TRUE(pump([&] { return !eventsOf<SyncCompleteEvent>(dialog).isEmpty(); }));
    // The 256 and the 2500 ms come from the joiner's frame; the device and the project were not
    // passed to syncReady, so the owner adds them.
    EXPECT_EQ(eventsOf<SyncCompleteEvent>(dialog),
              (QList<SyncCompleteEvent>{{256, 2500ms, test::kShareJoinerDevice, test::kShareProject}}));
    settle();
    EXPECT_TRUE(backgroundEvents.isEmpty());
    // Neither "transfer_stopped" nor anything else after completion; the connection is closed.
    EXPECT_TRUE(j.ofType("transfer_stopped").isEmpty());
    EXPECT_TRUE(pump([&] { return !j.isOpen(); }));
    EXPECT_TRUE(invites->activeCodes().isEmpty());

    // A later join is told there is nothing to join.
    OwnerScriptedJoiner& late = joiner();
    // The code ended with the completed share and not through a newer offer, so the answer is
    // project_not_found and not expired.
    late.join(offer.accessCode);
    ASSERT_TRUE(pump([&] { return late.lastRejection().has_value(); }));
    EXPECT_EQ(late.lastRejection(), QStringLiteral("project_not_found"));
    EXPECT_EQ(late.types(), QStringList{QStringLiteral("join_rejected")});

    // Stopping after completion sends nothing to anyone.
    ASSERT_TRUE(await(handler->stopSharing()).isRight());
    settle();
    EXPECT_TRUE(late.ofType("transfer_stopped").isEmpty());
}

TEST_F(OwnerFilePhaseTest, SyncReadyGoesToTheBackgroundWhenNoDialogListens) {
    listenInBackground();
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = joinerWithDatabase(offer);
    // share() had subscribed the dialog, so it has to be cancelled before syncReady is sent.
    events.cancel();
    j.send(WsSyncMessage::syncReady(DateTime::utc(2026, 12, 17), 2500ms, 256));
    ASSERT_TRUE(pump([&] { return !backgroundEvents.isEmpty(); }));
    EXPECT_EQ(eventsOf<SyncCompleteEvent>(backgroundEvents),
              (QList<SyncCompleteEvent>{{256, 2500ms, test::kShareJoinerDevice, test::kShareProject}}));
}

TEST_F(OwnerFilePhaseTest, SyncReadyFromAStrangerIsDropped) {
    const QrPayload offer = share();
    joinerWithDatabase(offer);
    OwnerScriptedJoiner& stranger = joiner();
    stranger.send(WsSyncMessage::syncReady(DateTime::utc(2026, 12, 17), 1ms, 1));
    settle();
    EXPECT_TRUE(eventsOf<SyncCompleteEvent>(dialog).isEmpty());
    EXPECT_TRUE(handler->session().qrPayload.has_value());
}

TEST_F(OwnerFilePhaseTest, StoppingWithAJoinerTellsItThenCloses) {
    const QrPayload offer = share();
    OwnerScriptedJoiner& j = admittedJoiner(offer);
    ASSERT_TRUE(await(handler->stopSharing()).isRight());
    ASSERT_TRUE(pump([&] { return !j.isOpen(); }));
    // The frame must be the last one received before the socket closes, so the joiner learns why
    // the connection ended.
    EXPECT_EQ(j.types().last(), QStringLiteral("transfer_stopped"));
    EXPECT_TRUE(invites->activeCodes().isEmpty());
    EXPECT_FALSE(handler->session().qrPayload.has_value());
}

TEST_F(OwnerFilePhaseTest, ANewOfferEndsTheEarlierDialogStream) {
    share();
    bool done = false;
    // A second subscription to the first offer's stream. The test does not cancel it, so done is
    // set by the stream ending when the next share() replaces the offer.
    const Subscription earlier =
        handler->listenForJoiner().listen([](const InitialSyncEvent&) {}, {}, [&] { done = true; });
    share();
    settle();
    EXPECT_TRUE(done);
}

} // namespace
} // namespace tovrin
