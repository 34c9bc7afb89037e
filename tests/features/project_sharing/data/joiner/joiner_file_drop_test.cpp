// A connection cut anywhere in a file's chunks: the joiner reaches the owner again, the file resumes at
// its whole chunks, and arrives whole.

#include "features/project_sharing/data/joiner/joiner_test_owner.h"
#include "support/test_ids.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Cuts the connection once after each chunk index of a twenty-chunk file and checks by SHA-256
// that the stored file is still whole. A scripted owner answers the joiner's messages: an empty
// snapshot, then the file's announcement, then chunks from whichever index the joiner asks for.
// The script and the test body share the current pass's `cut` and `chunksSent`, so each pass
// installs its own script before it joins, and uses its own file id.
constexpr qint64 kJoinerDropChunks = 20;

// Fills the buffer from a multiply-and-add generator and keeps the top byte of each state. The
// same seed gives the same bytes, while neighbouring chunks differ, so a chunk written at the
// wrong offset changes the hash.
QByteArray joinerDropContent(int seed) {
    QByteArray bytes(kJoinerDropChunks * SyncFileTransferService::kChunkSize, Qt::Uninitialized);
    quint32 state = 2166136261u ^ static_cast<quint32>(seed);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        state = state * 16777619u + 0x9E3779B9u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

class JoinerFileDropTest : public test::JoinerLoopbackFixture {
protected:
    void SetUp() override {
        JoinerLoopbackFixture::SetUp();
        startServer();
        admitJoins();
    }
    // Gives the first finished file whose path contains the id, or an empty string when there is
    // none. Files ending in ".part" are skipped, so a partial transfer can't pass for a stored
    // one.
    QString storedFile(const QString& fileId) const {
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(fileId) && !path.endsWith(QStringLiteral(".part"))) {
                return path;
            }
        }
        return {};
    }
};

TEST_F(JoinerFileDropTest, ACutAfterAnyChunkOfATwentyChunkFileEndsWithTheWholeFileAndAtMostOneChunkAgain) {
    const QByteArray content = joinerDropContent(3);
    const QByteArray expected = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    for (qint64 cutAfter = 0; cutAfter < kJoinerDropChunks; ++cutAfter) {
        SCOPED_TRACE(cutAfter);
        // A fresh id per pass keeps storedFile() from finding the file an earlier pass left in the
        // same folder.
        const QString fileId = test::numberedId('d', cutAfter);
        // The snapshot brought the image's row; the file phase brings its bytes.
        database->insert(db::ImagesCompanion::insert(fileId,
                                                     QStringLiteral("images/") + fileId + QStringLiteral(".jpg"),
                                                     DateTime::utc(2026, 3, 5, 9), DateTime::utc(2026, 3, 5, 9)));
        int chunksSent = 0;
        bool cut = false;
        installOwnerScript([&](const WsSyncMessage& message, const QString& client) {
            const QString type = message.type();
            if (type == QLatin1String("ready_to_receive")) {
                send(client, WsSyncMessage::dbSyncComplete(now(), 0, 0, 1));
            } else if (type == QLatin1String("sharing_ready_for_files")) {
                send(client, WsSyncMessage::fileBegin(now(), WsSyncMessage::FileBeginFields{
                                                                 fileId, QStringLiteral("image"),
                                                                 QStringLiteral(".jpg"), content.size(),
                                                                 kJoinerDropChunks, 1048576, kJoinerDropChunks, 0}));
            } else if (type == QLatin1String("sharing_file_resume")) {
                // The start comes from the joiner's own request, so the owner never assumes what
                // arrived before the cut. If the joiner asks from 20, the loop sends nothing.
                const qint64 from = (*message.payload())["from_chunk_index"].get<qint64>();
                for (qint64 index = from; index < kJoinerDropChunks; ++index) {
                    const QByteArray part =
                        content.mid(index * SyncFileTransferService::kChunkSize, SyncFileTransferService::kChunkSize);
                    send(client, WsSyncMessage::fileChunk(now(), fileId, index, kJoinerDropChunks,
                                                          QString::fromLatin1(part.toBase64())));
                    ++chunksSent;
                    // `cut` limits the drop to the first stream; without it the second stream
                    // could be cut at the same index again.
                    if (!cut && index == cutAfter) {
                        cut = true;
                        detach(server->closeClient(client, 1001, QStringLiteral("cut")), QStringLiteral("cut"));
                        break;
                    }
                }
            } else if (type == QLatin1String("transfer_resume_request")) {
                send(client, WsSyncMessage::resumeAccepted(now(), QString(), 0));
            } else if (type == QLatin1String("sharing_file_ack")) {
                send(client, WsSyncMessage::filesComplete(now(), 1));
            }
        });
        // The counts below are per pass, so what earlier passes recorded has to go first.
        events.clear();
        atOwner.clear();
        joinAndConfirm(offer());
        // Waiting for a failure as well as for success ends a broken pass early; the next
        // assertion then tells them apart.
        ASSERT_TRUE(runUntil(
            [this] { return has<SyncCompleteEvent>() || has<SyncErrorEvent>() || has<OwnerDisconnectedEvent>(); },
            60s));
        ASSERT_TRUE(has<SyncCompleteEvent>());
        EXPECT_TRUE(cut);
        EXPECT_EQ(eventsOf<ReconnectingEvent>().size(), 1u);
        // With cutAfter 4 the first stream sends 5 chunks. Resuming at 5 adds 15, for 20 in all;
        // if chunk 4 was lost with the connection, resuming at 4 adds 16, for 21.
        EXPECT_LE(chunksSent, kJoinerDropChunks + 1);
        // One request comes before the cut and one after the reconnect.
        EXPECT_EQ(ownerGot(QStringLiteral("sharing_ready_for_files")).size(), 2);
        const QString stored = storedFile(fileId);
        ASSERT_FALSE(stored.isEmpty());
        QFile file(stored);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256), expected);
    }
}

} // namespace
} // namespace tovrin
