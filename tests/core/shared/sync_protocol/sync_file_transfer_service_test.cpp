/*
 * Tests both ends of a file transfer on real files and a migrated database: the service that
 * reads, decodes and finalises files, and the receiver that turns announcements, chunks and whole
 * files into stored ones. In the usual path begin() claims the id and says which chunk is wanted
 * next, acceptChunk() adds to a .part file, and the last chunk puts the file in place and points
 * the image row at it. The claims are kept in the service, so receivers that share it see each
 * other's. Tests run each coroutine to its end and then look at files, rows and log entries.
 */
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/sync_protocol/chunked_file_receiver.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/shared/sync_protocol/unsafe_sync_file_path_exception.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/test_ids.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace tovrin {
namespace {

// The chunk size, so sizes written as multiples of it fall exactly on chunk borders.
constexpr qint64 kMiB = SyncFileTransferService::kChunkSize;
const DateTime kRowTime = DateTime::utc(2026, 3, 5, 9);

// Gives repeatable bytes that depend on the seed and the position but not on the size, so a
// shorter pattern is the beginning of a longer one with the same seed. Misplaced, repeated or lost
// chunks therefore show up when contents are compared. The arithmetic is unsigned and may wrap.
QByteArray filePattern(qint64 size, int seed = 1) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2166136261u ^ static_cast<quint32>(seed);
    for (qint64 i = 0; i < size; ++i) {
        state = state * 16777619u + 0x9E3779B9u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

QString base64Of(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

class FileTransferFixture : public ::testing::Test {
protected:
    void SetUp() override { test::await(storage->initialize()); }

    QString imagesDir() const { return folder + QStringLiteral("/images"); }

    // A stored image: the file under the storage folder and a row naming it relatively.
    QString addImage(const QString& id, const QString& relative, const QByteArray& content) {
        const QString path = QDir(folder).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::writeTextFile(path, content);
        database->insert(db::ImagesCompanion::insert(id, relative, kRowTime, kRowTime));
        return path;
    }

    // A row whose file does not exist: either an image that is missing, or a placeholder path that
    // a finished transfer has to replace.
    void addImageRow(const QString& id, const QString& stored) {
        database->insert(db::ImagesCompanion::insert(id, stored, kRowTime, kRowTime));
    }

    QString storedPath(const QString& id) {
        // Read straight from the table, so the check does not depend on the service under test. An
        // unknown id gives an empty string.
        const auto rows = database->customSelect(QStringLiteral("SELECT local_path FROM images WHERE id = ?"), {id});
        return rows.empty() ? QString() : rows.front().value(QStringLiteral("local_path")).toText();
    }

    // Every file under the test's folder with its size, and every image row: what a refused transfer must
    // leave exactly as it was.
    std::map<QString, qint64> filesUnderTestDir() const {
        std::map<QString, qint64> found;
        // Hidden files and subfolders are included, so a leftover in an unexpected place is
        // noticed as well.
        QDirIterator it(test::testDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            found[path] = QFileInfo(path).size();
        }
        return found;
    }
    std::map<QString, QString> imageRows() {
        std::map<QString, QString> rows;
        for (const auto& row : database->customSelect(QStringLiteral("SELECT id, local_path FROM images"))) {
            rows[row.value(QStringLiteral("id")).toText()] = row.value(QStringLiteral("local_path")).toText();
        }
        return rows;
    }

    // The order of these members matters: storage takes a copy of the folder, the service needs
    // database, storage, runner and preferences, and the receiver needs the service and the clock.
    QString folder = test::makeTestSubdir(QStringLiteral("storage"));
    std::shared_ptr<test::MigratedDatabase> database = std::make_shared<test::MigratedDatabase>();
    std::shared_ptr<ImageStorageService> storage =
        std::make_shared<ImageStorageService>([path = folder]() -> QCoro::Task<QString> { co_return path; });
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<test::InlineIsolateRunner> runner = std::make_shared<test::InlineIsolateRunner>();
    // What the service is told about free space. It is read through this object at each call, so a
    // test can change it after the service is built; at -1, files of several MiB are still
    // accepted.
    qint64 freeBytes = -1;
    std::shared_ptr<SyncFileTransferService> files = std::make_shared<SyncFileTransferService>(
        database, storage, runner, preferences, nullptr, [this](const QString&) { return freeBytes; });
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    ChunkedFileReceiver receiver{files, wall};
    test::LogCapture logs;
};

using SyncFileTransferServiceTest = FileTransferFixture;
using ChunkedFileReceiverTest = FileTransferFixture;

// One byte over a chunk makes a second chunk of length 1, and index 2 is then past the end and
// gives -1. The empty file keeps one chunk of length 0, so it too has a last chunk that can
// complete it.
TEST(SyncFileChunkTableTest, ChunkCountsFollowTheSizeAndAnEmptyFileIsOneChunk) {
    struct Row {
        qint64 bytes;
        qint64 chunks;
    };
    for (const Row& row : {Row{0, 1}, Row{1, 1}, Row{kMiB, 1}, Row{kMiB + 1, 2}, Row{12 * kMiB, 12}}) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(SyncFileTransferService::totalChunksFor(row.bytes), row.chunks);
    }
    EXPECT_EQ(SyncFileTransferService::chunkLengthFor(1, kMiB + 1), 1);
    EXPECT_EQ(SyncFileTransferService::chunkLengthFor(2, kMiB + 1), -1);
    EXPECT_EQ(SyncFileTransferService::chunkLengthFor(0, 0), 0);
}

TEST_F(SyncFileTransferServiceTest, APartialFileResumesAtItsWholeChunksAndLosesTheCutOffRest) {
    const QString id = test::ulid('a');
    const QString part = imagesDir() + QStringLiteral("/") + id + QStringLiteral(".part");
    // Without a partial file the transfer starts at the beginning.
    EXPECT_EQ(test::await(files->resumeChunkIndexFor(id, QStringLiteral("image"))), 0);

    // 2,500,000 bytes are two whole chunks of 1 MiB (2,097,152 bytes) and 402,848 more. The rest
    // is cut off so that the next chunk can be appended at a chunk border.
    test::writeTextFile(part, filePattern(2500000));
    EXPECT_EQ(test::await(files->resumeChunkIndexFor(id, QStringLiteral("image"))), 2);
    EXPECT_EQ(QFileInfo(part).size(), 2 * kMiB);
    EXPECT_EQ(test::readFileBytes(part), filePattern(2500000).left(2 * kMiB));

    // Asking again changes nothing, because the file now ends exactly on a border.
    EXPECT_EQ(test::await(files->resumeChunkIndexFor(id, QStringLiteral("image"))), 2);
    EXPECT_EQ(QFileInfo(part).size(), 2 * kMiB);
}

// Chunk text is decoded strictly: the bytes of every well-formed text, small and above the size decoded
// on a worker; a refusal for anything but whole groups of the standard alphabet with "=" at the end.
TEST_F(SyncFileTransferServiceTest, Base64IsDecodedStrictly) {
    QByteArray large(SyncFileTransferService::kBackgroundThreshold + 7, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i) {
        // The second term shifts the sequence as it goes; without it the bytes would repeat every
        // 256 and a lost or swapped block could go unseen.
        large[i] = static_cast<char>((i * 131 + i / 251) % 256);
    }
    // Lengths 1, 2 and 3 give the three endings of base64: two padding characters, one and none.
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray("a"), QByteArray("ab"), QByteArray("abc"), QByteArray("\xff\xfe\x00\x01"), large}) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(test::await(files->decodeBase64(QString::fromLatin1(bytes.toBase64()))), bytes);
    }
    // Each text breaks one rule: bytes outside the alphabet, padding that is missing, excessive or
    // in the middle, white space, the URL-safe alphabet. Qt's default decoding skips invalid
    // characters, so most of these would pass unnoticed without a strict check.
    for (const char* text :
         {"@@@@", "QQ=", "QQ", "Q===", "====", "QQ=A", "QQ==QQ==", "QUJD\n", "QU JD", "-_AA", "QUJ\xe9"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(test::await(files->decodeBase64(QString::fromLatin1(text))), FormatException);
    }
}

TEST_F(SyncFileTransferServiceTest, AStoredFileIsDescribedWithItsExtensionAndReadThroughOneReader) {
    const QString photo = test::ulid('b');
    const QByteArray content = filePattern(2 * kMiB + 10);
    // Two dots in the name: only the part after the last one is the extension.
    addImage(photo, QStringLiteral("images/pump.v2.png"), content);
    const QString bare = test::ulid('c');
    // The dot here belongs to the folder, so the file itself has no extension and .jpg is used for
    // it.
    QDir().mkpath(folder + QStringLiteral("/images/dir.d"));
    addImage(bare, QStringLiteral("images/dir.d/photo"), QByteArray("x"));

    const auto meta = test::await(files->readFileChunkMeta(photo, QStringLiteral("image")));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->fileExtension, QStringLiteral(".png"));
    EXPECT_EQ(meta->totalChunks, 3);
    EXPECT_EQ(meta->totalBytes, content.size());
    EXPECT_EQ(test::await(files->readFileChunkMeta(bare, QStringLiteral("image")))->fileExtension,
              QStringLiteral(".jpg"));
    // An id without a row gives no description, and no exception either.
    EXPECT_FALSE(test::await(files->readFileChunkMeta(test::ulid('d'), QStringLiteral("image"))));

    QByteArray read;
    for (qint64 index = 0; index < 3; ++index) {
        const QString frame = test::await(files->buildFileChunkJson(index, *meta, kRowTime));
        const Json parsed = Json::parse(frame.toStdString());
        EXPECT_EQ(parsed["type"], "file_chunk");
        EXPECT_EQ(parsed["payload"]["chunkIndex"], index);
        read += QByteArray::fromBase64(QByteArray::fromStdString(parsed["payload"]["chunkData"].get<std::string>()));
        // The reader stays open between chunks and is closed once the last one, index 2, has been
        // read.
        EXPECT_EQ(files->hasOpenChunkReader(), index < 2);
    }
    EXPECT_EQ(read, content);
    EXPECT_EQ(files->chunkReaderOpens(), 1);
    // Back to an earlier chunk: the reader is positioned again, not reopened per chunk.
    EXPECT_EQ(QByteArray::fromBase64(test::await(files->readFileChunkBase64(1, *meta)).toLatin1()),
              content.mid(kMiB, kMiB));
    EXPECT_EQ(QByteArray::fromBase64(test::await(files->readFileChunkBase64(0, *meta)).toLatin1()), content.left(kMiB));
    // The loop accounts for the first opening. Its last chunk closed the reader, so chunk 1 needed
    // a second one, and going back to chunk 0 used that again.
    EXPECT_EQ(files->chunkReaderOpens(), 2);
    // The last chunk was not read this time, so the reader is still open and has to be released by
    // hand.
    files->releaseChunkReader();
    EXPECT_FALSE(files->hasOpenChunkReader());
}

TEST_F(SyncFileTransferServiceTest, FinalisingChecksTheSizeAndAnImageExtension) {
    const QString id = test::ulid('e');
    addImageRow(id, QStringLiteral("images/old.jpg"));
    try {
        // There is no partial file yet, which the message reports as a size of -1.
        test::await(files->finalizeChunkedFile(0, QStringLiteral(".jpg"), id, QStringLiteral("image"), 10));
        FAIL() << "finalised without a partial file";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Chunked file %1 incomplete: have -1 bytes, expected 10").arg(id));
    }
    test::writeTextFile(imagesDir() + QStringLiteral("/") + id + QStringLiteral(".part"), "0123456789");
    // The size is now right, so only the extension can be the reason. The row must keep its old
    // path, and the partial file must survive, since the next call finalises it.
    EXPECT_THROW(test::await(files->finalizeChunkedFile(0, QStringLiteral(".exe"), id, QStringLiteral("image"), 10)),
                 UnsafeSyncFilePathException);
    EXPECT_EQ(storedPath(id), QStringLiteral("images/old.jpg"));
    test::await(files->finalizeChunkedFile(0, QStringLiteral(".jpg"), id, QStringLiteral("image"), 10));
    EXPECT_EQ(storedPath(id), QStringLiteral("images/") + id + QStringLiteral(".jpg"));
    // The row holds a path relative to the storage folder, so it is resolved before the file is
    // read.
    EXPECT_EQ(test::readFileBytes(storage->resolveStoredPath(storedPath(id))), QByteArray("0123456789"));
}

TEST_F(SyncFileTransferServiceTest, AFileMissingInSixPassesIsAskedForFiveTimesThenGivenUp) {
    const QString project = test::ulid('p');
    const QString user = test::ulid('u');
    database->insert(db::UsersCompanion::insert(user, QStringLiteral("Ada"), QStringLiteral("ada"),
                                                QStringLiteral("ada@example.org"), kRowTime, kRowTime));
    database->insert(db::ProjectsCompanion::insert(project, QStringLiteral("Plant"), user, kRowTime, kRowTime));
    const QString gone = test::ulid('g');
    const QString present = test::ulid('h');
    // One image has only a row, the other also a file; only the first may be asked for.
    addImageRow(gone, QStringLiteral("images/gone.jpg"));
    addImage(present, QStringLiteral("images/here.jpg"), "bytes");
    for (const QString& id : {gone, present}) {
        // The search goes by the change records of a project, so a row in images alone would not
        // connect an image with it.
        database->customStatement(
            QStringLiteral(
                "INSERT INTO changelogs (id, project_id, user_id, origin_device_id, action_type, object_type, "
                "object_id, local_index, field_name, hash, created_at) VALUES (?, ?, ?, ?, 'add', 'image', "
                "?, 1, 'local_path', ?, 0)"),
            {id == gone ? test::numberedId('c', 1) : test::numberedId('c', 2), project, user,
             id == gone ? test::ulid('d') : test::ulid('e'), id, QString(64, QLatin1Char('0'))});
    }
    // Looking for missing files is not a pure query: each pass in which the file is still missing
    // adds to a count kept in the preferences. Five passes ask for it, the sixth gives up.
    for (int pass = 1; pass <= 5; ++pass) {
        SCOPED_TRACE(pass);
        const MissingProjectFiles missing = test::await(files->findMissingFilesForProject(project));
        EXPECT_EQ(missing.imageIds, QSet<QString>{gone});
        EXPECT_TRUE(missing.attachmentIds.isEmpty());
    }
    // Cleared so that the one message expected below can only come from the sixth pass.
    logs.clear();
    EXPECT_TRUE(test::await(files->findMissingFilesForProject(project)).imageIds.isEmpty());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Giving up repair for permanently-missing files (no peer produced "
                                              "them after 5 requests)"))
                  .size(),
              1);
    // Only the missing file has a count; the one that is present leaves no entry.
    Json counters = Json::object();
    counters[gone.toStdString()] = 6;
    EXPECT_EQ(Json::parse(preferences->getString(SyncFileTransferService::kRepairAttemptsKey)->toStdString()),
              counters);
    // Giving up lasts: a later pass does not ask for the file again.
    EXPECT_TRUE(test::await(files->findMissingFilesForProject(project)).imageIds.isEmpty());
}

TEST_F(SyncFileTransferServiceTest, OnlyTheProjectsFileRecordsOtherThanDeletesAskForMissingFiles) {
    const QString project = test::ulid('p');
    const QString other = test::ulid('q');
    const QString user = test::ulid('u');
    database->insert(db::UsersCompanion::insert(user, QStringLiteral("Ada"), QStringLiteral("ada"),
                                                QStringLiteral("ada@example.org"), kRowTime, kRowTime));
    for (const QString& id : {project, other}) {
        database->insert(db::ProjectsCompanion::insert(id, QStringLiteral("Plant"), user, kRowTime, kRowTime));
    }
    const QString wanted = test::ulid('a');
    const QString elsewhere = test::ulid('b');
    const QString deleted = test::ulid('c');
    const QString node = test::ulid('n');
    struct Row {
        QString objectId;
        QString projectId;
        const char* action;
        const char* objectType;
    };
    // Only the first record should lead to a request. The others differ from it in one respect
    // each: another project, a delete, and an object type that is not a file.
    const std::vector<Row> rows = {{wanted, project, "add", "image"},
                                   {elsewhere, other, "add", "image"},
                                   {deleted, project, "delete", "image"},
                                   {node, project, "add", "nodes"}};
    int serial = 0;
    for (const Row& row : rows) {
        // All four get an image row without a file, the one recorded under nodes too, so nothing
        // but the change record can tell them apart.
        addImageRow(row.objectId, QStringLiteral("images/") + row.objectId + QStringLiteral(".jpg"));
        // Keeps the ids and the local index of the records distinct.
        ++serial;
        database->customStatement(
            QStringLiteral("INSERT INTO changelogs (id, project_id, user_id, origin_device_id, action_type, "
                           "object_type, object_id, local_index, field_name, hash, created_at) VALUES (?, ?, ?, ?, ?, "
                           "?, ?, ?, 'local_path', ?, 0)"),
            {test::numberedId('c', serial), row.projectId, user, test::ulid('d'), QString::fromLatin1(row.action),
             QString::fromLatin1(row.objectType), row.objectId, qint64(serial), QString(64, QLatin1Char('0'))});
    }
    const MissingProjectFiles missing = test::await(files->findMissingFilesForProject(project));
    EXPECT_EQ(missing.imageIds, QSet<QString>{wanted});
    EXPECT_TRUE(missing.attachmentIds.isEmpty());
}

// acceptChunk() returns true only when the file is complete; false may mean that the chunk was
// stored and more are wanted, or that it was dropped. The final comparison of the content is
// therefore what proves that the early and the repeated chunk were not written.
TEST_F(ChunkedFileReceiverTest, ChunksInOrderPutTheFileInPlaceWithARelativeRowPath) {
    const QString id = test::ulid('f');
    addImageRow(id, QStringLiteral("images/placeholder.jpg"));
    const QByteArray content = filePattern(2 * kMiB + 5);
    const ChunkedFileBegin begin =
        test::await(receiver.begin(QStringLiteral(".jpg"), id, QStringLiteral("image"), content.size(), 3));
    EXPECT_FALSE(begin.alreadyComplete);
    EXPECT_EQ(begin.fromChunkIndex, 0);
    // The claim on the id lasts from the announcement until the file is complete.
    EXPECT_TRUE(files->incomingFiles().isReceiving(id));
    EXPECT_FALSE(test::await(receiver.acceptChunk(base64Of(content.mid(0, kMiB)), 0, id, 3)));
    // A chunk ahead of order is dropped; a repeated one is ignored.
    EXPECT_FALSE(test::await(receiver.acceptChunk(base64Of(content.mid(2 * kMiB)), 2, id, 3)));
    EXPECT_FALSE(test::await(receiver.acceptChunk(base64Of(content.mid(0, kMiB)), 0, id, 3)));
    EXPECT_FALSE(test::await(receiver.acceptChunk(base64Of(content.mid(kMiB, kMiB)), 1, id, 3)));
    EXPECT_TRUE(test::await(receiver.acceptChunk(base64Of(content.mid(2 * kMiB)), 2, id, 3)));

    EXPECT_EQ(storedPath(id), QStringLiteral("images/") + id + QStringLiteral(".jpg"));
    EXPECT_EQ(test::readFileBytes(storage->resolveStoredPath(storedPath(id))), content);
    // Nothing is left of the partial file once the final one is in place.
    EXPECT_FALSE(QFileInfo::exists(imagesDir() + QStringLiteral("/") + id + QStringLiteral(".part")));
    EXPECT_FALSE(files->incomingFiles().isReceiving(id));
    // Announced again: already here, nothing wanted.
    const ChunkedFileBegin again =
        test::await(receiver.begin(QStringLiteral(".jpg"), id, QStringLiteral("image"), content.size(), 3));
    EXPECT_TRUE(again.alreadyComplete);
    // The index equals the number of chunks, so the sender has nothing left to send.
    EXPECT_EQ(again.fromChunkIndex, 3);
    // The second announcement made no claim, so a chunk that follows it is dropped and logged like
    // one that was never announced.
    EXPECT_FALSE(test::await(receiver.acceptChunk(base64Of(content.mid(0, kMiB)), 0, id, 3)));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Dropping file_chunk with no preceding file_begin")).size(), 1);
}

TEST_F(ChunkedFileReceiverTest, AnEmptyFileCompletesWithOneEmptyChunkAndAFullPartialFinalisesAtBegin) {
    const QString empty = test::ulid('k');
    addImageRow(empty, QStringLiteral("images/x.jpg"));
    EXPECT_FALSE(
        test::await(receiver.begin(QStringLiteral(".png"), empty, QStringLiteral("image"), 0, 1)).alreadyComplete);
    // An empty file still needs its single chunk to complete; the announcement alone does not
    // finish it.
    EXPECT_TRUE(test::await(receiver.acceptChunk(QString(), 0, empty, 1)));
    EXPECT_EQ(QFileInfo(imagesDir() + QStringLiteral("/") + empty + QStringLiteral(".png")).size(), 0);

    const QString full = test::ulid('m');
    addImageRow(full, QStringLiteral("images/y.jpg"));
    // All the bytes are already there, but the last 7 do not fill a chunk. They are cut off, which
    // leaves one whole chunk, and the transfer goes on at index 1.
    test::writeTextFile(imagesDir() + QStringLiteral("/") + full + QStringLiteral(".part"), filePattern(kMiB + 7));
    const ChunkedFileBegin begin =
        test::await(receiver.begin(QStringLiteral(".jpg"), full, QStringLiteral("image"), kMiB + 7, 2));
    // Only the whole chunk is kept; the rest is asked for again.
    EXPECT_EQ(begin.fromChunkIndex, 1);
    EXPECT_TRUE(test::await(receiver.acceptChunk(base64Of(filePattern(kMiB + 7).mid(kMiB)), 1, full, 2)));
    EXPECT_EQ(test::readFileBytes(imagesDir() + QStringLiteral("/") + full + QStringLiteral(".jpg")),
              filePattern(kMiB + 7));
}

TEST_F(ChunkedFileReceiverTest, ABeginLargerThanTheFreeSpaceIsDeclined) {
    const QString id = test::ulid('n');
    // One MiB is free and three are announced. The answer gives index 3, the number of chunks, so
    // a sender that looks only at the index sends nothing either.
    freeBytes = kMiB;
    const ChunkedFileBegin begin =
        test::await(receiver.begin(QStringLiteral(".jpg"), id, QStringLiteral("image"), 3 * kMiB, 3));
    EXPECT_TRUE(begin.declined);
    EXPECT_EQ(begin.fromChunkIndex, 3);
    EXPECT_FALSE(files->incomingFiles().isReceiving(id));
}

// A second connection announcing a file that is being received is declined: the first transfer goes on
// untouched and completes.
TEST_F(ChunkedFileReceiverTest, TwoBeginsOfOneIdFromTwoConnectionsLeaveTheFirstTransferIntact) {
    const QString id = test::ulid('q');
    addImageRow(id, QStringLiteral("images/q.jpg"));
    const QByteArray content = filePattern(2 * kMiB, 7);
    // A separate receiver on the same service; it can know of the first transfer only through the
    // service.
    ChunkedFileReceiver otherReceiver{files, wall};
    ASSERT_FALSE(test::await(receiver.begin(QStringLiteral(".jpg"), id, QStringLiteral("image"), 2 * kMiB, 2,
                                            QStringLiteral("client-1")))
                     .declined);
    ASSERT_FALSE(test::await(receiver.acceptChunk(base64Of(content.left(kMiB)), 0, id, 2, QStringLiteral("client-1"))));
    // Tries the second client both on the receiver that holds the transfer and on the other one.
    for (ChunkedFileReceiver* second : {&receiver, &otherReceiver}) {
        const ChunkedFileBegin declined = test::await(
            second->begin(QStringLiteral(".jpg"), id, QStringLiteral("image"), 5, 1, QStringLiteral("client-2")));
        EXPECT_TRUE(declined.declined);
        EXPECT_FALSE(declined.alreadyComplete);
        // The index is the chunk count of the declined announcement, here 1, and has nothing to do
        // with how far the first transfer has come.
        EXPECT_EQ(declined.fromChunkIndex, 1);
        // The sender goes on in spite of the refusal. Index 0 and the size fit its own
        // announcement, so it is the client that makes the chunk unwanted.
        EXPECT_FALSE(test::await(second->acceptChunk(base64Of("hello"), 0, id, 1, QStringLiteral("client-2"))));
    }
    // Still exactly the first client's one chunk: neither shortened by the second announcement nor
    // extended by its chunk.
    EXPECT_EQ(QFileInfo(imagesDir() + QStringLiteral("/") + id + QStringLiteral(".part")).size(), kMiB);
    EXPECT_TRUE(test::await(receiver.acceptChunk(base64Of(content.mid(kMiB)), 1, id, 2, QStringLiteral("client-1"))));
    EXPECT_EQ(test::readFileBytes(imagesDir() + QStringLiteral("/") + id + QStringLiteral(".jpg")), content);

    // A connection that goes frees what it was receiving.
    ASSERT_FALSE(test::await(receiver.begin(QStringLiteral(".jpg"), test::ulid('r'), QStringLiteral("image"), 2 * kMiB,
                                            2, QStringLiteral("client-3")))
                     .declined);
    // Without this the id would stay claimed, and later announcements of the same file would be
    // declined.
    receiver.connectionClosed(QStringLiteral("client-3"));
    EXPECT_FALSE(files->incomingFiles().isReceiving(test::ulid('r')));
}

// What a hostile or broken sender says never writes outside the storage folder nor changes a row; a
// transfer that breaks its own announced bounds loses its partial file.
TEST_F(ChunkedFileReceiverTest, HostileAnnouncementsChunksAndWholeFilesAreRefusedWithoutWriting) {
    const QString victim = test::ulid('v');
    addImage(victim, QStringLiteral("images/victim.jpg"), "victim");
    // Its content is compared at the end, because the listing of files below notices only a
    // changed size.
    const QString outside = test::testDir() + QStringLiteral("/etc/x");
    test::writeTextFile(outside, "keep");
    const QString busy = test::ulid('w');
    // A transfer in progress that the hostile frames must leave intact.
    ASSERT_FALSE(test::await(receiver.begin(QStringLiteral(".jpg"), busy, QStringLiteral("image"), 2 * kMiB, 2,
                                            QStringLiteral("good")))
                     .declined);
    ASSERT_FALSE(test::await(receiver.acceptChunk(base64Of(filePattern(kMiB)), 0, busy, 2, QStringLiteral("good"))));
    // A well-formed id that nobody else uses, so in the cases with it the refusal has to come from
    // something other than the id.
    const QString id = test::ulid('x');

    struct Case {
        const char* label;
        // Called only when the case has its turn, so no transfer starts while the table is being
        // built.
        std::function<QCoro::Task<void>()> run;
    };
    // A refusal may come as an exception or as a declined answer. Turning the second into the
    // first lets one expectation cover both.
    auto begin = [this](QString extension, QString fileId, qint64 bytes, qint64 chunks) -> QCoro::Task<void> {
        const ChunkedFileBegin answer = co_await receiver.begin(
            std::move(extension), std::move(fileId), QStringLiteral("image"), bytes, chunks, QStringLiteral("evil"));
        if (answer.declined) {
            throw StateError(QStringLiteral("declined"));
        }
    };
    // Does the same for a dropped chunk. A stored chunk that is not the last also returns false
    // and would throw here, so the comparison of files after each case is needed to show that
    // nothing was kept.
    auto chunk = [this](QString data, qint64 index, QString fileId, qint64 chunks) -> QCoro::Task<void> {
        const bool done =
            co_await receiver.acceptChunk(std::move(data), index, std::move(fileId), chunks, QStringLiteral("evil"));
        if (!done) {
            throw StateError(QStringLiteral("dropped"));
        }
    };
    auto whole = [this](QString fileId, QString content, QString extension) -> QCoro::Task<void> {
        WholeIncomingFile file{std::move(fileId), std::move(content), std::move(extension), QStringLiteral("image")};
        co_await receiver.acceptWholeFile(std::move(file), QStringLiteral("evil"));
    };
    // Each case breaks one rule and keeps the others. A billion chunks do not fit a file of 10
    // bytes, which has one. The long text of A characters is valid base64 with a length divisible
    // by four, so only its length can be refused. Cases with two steps start from an announcement
    // that is acceptable in itself, and the fault lies in the chunk that follows.
    const std::vector<Case> cases{
        {"id ../../etc/x", [&] { return begin(QStringLiteral(".jpg"), QStringLiteral("../../etc/x"), 4, 1); }},
        {"extension .d/x", [&] { return begin(QStringLiteral(".d/x"), id, 4, 1); }},
        {"extension of no image", [&] { return begin(QStringLiteral(".exe"), id, 4, 1); }},
        {"totalChunks 10^9", [&] { return begin(QStringLiteral(".jpg"), id, 10, 1000000000); }},
        {"negative size", [&] { return begin(QStringLiteral(".jpg"), id, -5, 1); }},
        {"a chunk of 1 MiB + 1",
         [&]() -> QCoro::Task<void> {
             co_await begin(QStringLiteral(".jpg"), id, 2 * kMiB, 2);
             // One byte more than a chunk may hold, though well within the announced size of the
             // file.
             co_await chunk(base64Of(filePattern(kMiB + 1)), 0, id, 2);
         }},
        {"a chunk passing totalBytes",
         [&]() -> QCoro::Task<void> {
             co_await begin(QStringLiteral(".jpg"), id, 10, 1);
             // Eleven bytes for a file announced with ten; far below the chunk size, so only the
             // announced total is exceeded.
             co_await chunk(base64Of(filePattern(11)), 0, id, 1);
         }},
        {"a short chunk before the last",
         [&]() -> QCoro::Task<void> {
             co_await begin(QStringLiteral(".jpg"), id, kMiB + 10, 2);
             // Every chunk but the last must be full, or the position of those after it could not
             // be worked out from their index.
             co_await chunk(base64Of(filePattern(10)), 0, id, 2);
         }},
        {"index 10^9",
         [&]() -> QCoro::Task<void> {
             co_await begin(QStringLiteral(".jpg"), id, 10, 1);
             co_await chunk(base64Of(filePattern(10)), 1000000000, id, 1);
         }},
        {"chunks out of order",
         [&]() -> QCoro::Task<void> {
             co_await begin(QStringLiteral(".jpg"), id, 2 * kMiB, 2);
             // A full chunk with a valid index, but index 0 has not arrived yet.
             co_await chunk(base64Of(filePattern(kMiB)), 1, id, 2);
         }},
        {"chunk data that is no base64",
         [&]() -> QCoro::Task<void> {
             co_await begin(QStringLiteral(".jpg"), id, 3, 1);
             // Four characters, so the length is right and the alphabet alone is wrong.
             co_await chunk(QStringLiteral("@@@@"), 0, id, 1);
         }},
        {"a chunk for a file another connection receives",
         [&] { return chunk(base64Of(filePattern(kMiB)), 1, busy, 2); }},
        {"a begin for a file another connection receives", [&] { return begin(QStringLiteral(".jpg"), busy, 5, 1); }},
        {"file_transfer with imageId ../x",
         [&] { return whole(QStringLiteral("../x"), base64Of("abc"), QStringLiteral(".jpg")); }},
        {"file_transfer with content that is no base64",
         [&] { return whole(id, QStringLiteral("not base64!"), QStringLiteral(".jpg")); }},
        {"file_transfer with non-ASCII content",
         [&] { return whole(id, QString(4, QChar(0xFF)), QStringLiteral(".jpg")); }},
        {"file_transfer above the frame length",
         [&] { return whole(id, QString(8388612, QLatin1Char('A')), QStringLiteral(".jpg")); }},
        {"file_transfer for an id received in chunks",
         [&] { return whole(busy, base64Of("abc"), QStringLiteral(".jpg")); }},
    };
    // Taken after the good transfer has stored its first chunk, so its partial file is part of
    // what must stay the same.
    const std::map<QString, qint64> filesBefore = filesUnderTestDir();
    const std::map<QString, QString> rowsBefore = imageRows();
    for (const Case& hostile : cases) {
        SCOPED_TRACE(hostile.label);
        EXPECT_ANY_THROW(test::await(hostile.run()));
        // Ends whatever the case left open, so that the next one can announce the same id. It must
        // free only what this client claimed, not the transfer of the other one.
        receiver.connectionClosed(QStringLiteral("evil"));
        EXPECT_EQ(filesUnderTestDir(), filesBefore);
        EXPECT_EQ(imageRows(), rowsBefore);
        EXPECT_FALSE(files->incomingFiles().isReceiving(id));
    }
    // The transfer in progress is intact and completes.
    EXPECT_TRUE(test::await(receiver.acceptChunk(base64Of(filePattern(kMiB, 2)), 1, busy, 2, QStringLiteral("good"))));
    EXPECT_EQ(test::readFileBytes(outside), QByteArray("keep"));
}

TEST_F(ChunkedFileReceiverTest, AWholeFileIsSavedAtomicallyWithARelativeRowPath) {
    const QString id = test::ulid('y');
    addImageRow(id, QStringLiteral("images/before.jpg"));
    // The row names a .jpg and the file arrives as .png; the row has to follow the extension that
    // was sent.
    WholeIncomingFile file{id, base64Of("picture"), QStringLiteral(".png"), QStringLiteral("image")};
    test::await(receiver.acceptWholeFile(std::move(file)));
    EXPECT_EQ(storedPath(id), QStringLiteral("images/") + id + QStringLiteral(".png"));
    EXPECT_EQ(test::readFileBytes(imagesDir() + QStringLiteral("/") + id + QStringLiteral(".png")),
              QByteArray("picture"));
    // A whole file claims its id too, and the claim must be gone when it has been saved.
    EXPECT_FALSE(files->incomingFiles().isReceiving(id));

    // Two bytes are free and the decoded content has nine. Here the lack of space is an exception
    // and not a declined answer, as it is for an announcement, and no file may be left under the
    // final name.
    freeBytes = 2;
    WholeIncomingFile large{test::ulid('z'), base64Of("too large"), QStringLiteral(".png"), QStringLiteral("image")};
    EXPECT_THROW(test::await(receiver.acceptWholeFile(std::move(large))), StateError);
    EXPECT_FALSE(QFileInfo::exists(imagesDir() + QStringLiteral("/") + test::ulid('z') + QStringLiteral(".png")));
}

} // namespace
} // namespace tovrin
