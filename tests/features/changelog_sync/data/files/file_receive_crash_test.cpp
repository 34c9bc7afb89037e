#include "core/shared/sync_protocol/chunked_file_receiver.h"
#include "core/util/isolate_runner.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/files/file_phase_fixture.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace tovrin {
namespace {

constexpr const char* kCrashFolderVariable = "TOVRIN_FILE_CRASH_FOLDER";
constexpr qint64 kCrashMiB = SyncFileTransferService::kChunkSize;
constexpr qint64 kCrashFileBytes = 12 * kCrashMiB + 4321;
constexpr qint64 kCrashChunks = 13;
// How many times the receiver is killed; TOVRIN_FILE_CRASH_KILLS asks for more.
constexpr int kCrashKills = 4;

QString crashFileId() {
    return test::numberedId(QStringLiteral("K"), 1);
}

QByteArray crashSource() {
    return test::filePhaseBytes(kCrashFileBytes, 99);
}

void crashSay(const QByteArray& line) {
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// Runs only inside the child process the test below starts: the receiving device, fed the file's chunks in
// order from where its partial file ends, saying after each chunk how far it got, until it is killed.
TEST(FileReceiveCrashChild, ReceivesTheFileIntoTheFolderNamedByTheEnvironment) {
    const QString folder = qEnvironmentVariable(kCrashFolderVariable);
    if (folder.isEmpty()) {
        GTEST_SKIP() << "runs only as the child of FileReceiveCrashTest";
    }
    test::FilePhaseDevice device(QStringLiteral("child"), std::make_shared<IsolateRunner>(),
                                 folder + QStringLiteral("/receiver.sqlite"));
    // The storage folder is the parent's, not the child's own test folder.
    device.storage = std::make_shared<ImageStorageService>([folder]() -> QCoro::Task<QString> { co_return folder; });
    test::await(device.storage->initialize());
    device.files =
        std::make_shared<SyncFileTransferService>(device.database, device.storage, std::make_shared<IsolateRunner>(),
                                                  std::make_shared<InMemoryPreferenceStore>());
    ChunkedFileReceiver receiver(device.files, std::make_shared<SystemWallClock>());
    const QString id = crashFileId();
    const ChunkedFileBegin begin =
        test::await(receiver.begin(QStringLiteral(".jpg"), id, QStringLiteral("image"), kCrashFileBytes, kCrashChunks));
    const QFileInfo partial(folder + QStringLiteral("/images/") + id + QStringLiteral(".part"));
    crashSay(QStringLiteral("resume %1 partial %2")
                 .arg(begin.fromChunkIndex)
                 .arg(partial.exists() ? partial.size() : -1)
                 .toLatin1());
    const QByteArray source = crashSource();
    for (qint64 index = begin.fromChunkIndex; index < kCrashChunks; ++index) {
        const QString data = QString::fromLatin1(source.mid(index * kCrashMiB, kCrashMiB).toBase64());
        const bool done = test::await(receiver.acceptChunk(data, index, id, kCrashChunks));
        crashSay(QStringLiteral("chunk %1").arg(index).toLatin1());
        if (done) {
            crashSay("complete");
        }
    }
}

struct CrashRun {
    qint64 resume = -1;
    qint64 partialAtBegin = -1;
    qint64 lastChunk = -1;
    bool complete = false;
};

// Starts the receiving child; kills it (SIGKILL) once it has reported `killAfter`, or lets it finish.
CrashRun runReceiver(const QString& folder, std::optional<qint64> killAfter) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kCrashFolderVariable), folder);
    environment.insert(QStringLiteral("TMPDIR"), folder);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FileReceiveCrashChild.*")});
    EXPECT_TRUE(child.waitForStarted());
    CrashRun run;
    QByteArray buffered;
    bool killed = false;
    while (!killed && child.waitForReadyRead(60000)) {
        buffered += child.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = buffered.indexOf('\n')) >= 0) {
            const QByteArray line = buffered.left(end).trimmed();
            buffered.remove(0, end + 1);
            const QList<QByteArray> words = line.split(' ');
            if (words.value(0) == "resume" && words.size() == 4) {
                run.resume = words[1].toLongLong();
                run.partialAtBegin = words[3].toLongLong();
            } else if (words.value(0) == "chunk") {
                run.lastChunk = words.value(1).toLongLong();
                if (killAfter && run.lastChunk >= *killAfter) {
                    // The child is already writing the next chunk: the kill lands in or around that write.
                    child.kill();
                    killed = true;
                    break;
                }
            } else if (line == "complete") {
                run.complete = true;
            }
        }
    }
    child.waitForFinished(60000);
    return run;
}

// A receiver killed at random chunks keeps only whole chunks in its partial file across restarts, resumes
// after the last chunk it wrote, and ends with the file byte for byte as sent and the row pointed at it.
TEST(FileReceiveCrashTest, AReceiverKilledMidFileResumesFromWholeChunksAndEndsByteIdentical) {
    const QString folder = test::makeTestSubdir(QStringLiteral("crash"));
    const QString id = crashFileId();
    {
        test::FilePhaseDevice device(QStringLiteral("seed"), std::make_shared<IsolateRunner>(),
                                     folder + QStringLiteral("/receiver.sqlite"));
        device.addImage(id);
    }
    const QString partial = folder + QStringLiteral("/images/") + id + QStringLiteral(".part");
    std::mt19937 random(20260305);
    const int kills = qEnvironmentVariableIsSet("TOVRIN_FILE_CRASH_KILLS")
                          ? qEnvironmentVariableIntValue("TOVRIN_FILE_CRASH_KILLS")
                          : kCrashKills;
    qint64 expectedResume = 0;
    for (int kill = 0; kill < kills && expectedResume < kCrashChunks - 2; ++kill) {
        std::uniform_int_distribution<qint64> at(expectedResume, kCrashChunks - 2);
        const qint64 killAfter = at(random);
        SCOPED_TRACE(::testing::Message() << "kill " << kill << " after chunk " << killAfter);
        const CrashRun run = runReceiver(folder, killAfter);
        EXPECT_EQ(run.resume, expectedResume);
        if (run.resume > 0) {
            // Whatever the last kill cut off is gone: the partial file holds whole chunks only.
            EXPECT_EQ(run.partialAtBegin, run.resume * kCrashMiB);
        }
        EXPECT_FALSE(run.complete);
        const qint64 size = QFileInfo(partial).size();
        // The chunks the child reported are on disk, whatever the kill interrupted after them.
        EXPECT_GE(size, (run.lastChunk + 1) * kCrashMiB);
        expectedResume = size / kCrashMiB;
    }
    const CrashRun last = runReceiver(folder, std::nullopt);
    EXPECT_EQ(last.resume, expectedResume);
    EXPECT_EQ(last.partialAtBegin % kCrashMiB, 0);
    EXPECT_TRUE(last.complete);

    test::FilePhaseDevice check(QStringLiteral("check"), std::make_shared<IsolateRunner>(),
                                folder + QStringLiteral("/receiver.sqlite"));
    EXPECT_EQ(check.storedPath(id), QStringLiteral("images/") + id + QStringLiteral(".jpg"));
    EXPECT_TRUE(test::readFileBytes(folder + QStringLiteral("/images/") + id + QStringLiteral(".jpg")) ==
                crashSource());
    EXPECT_FALSE(QFileInfo::exists(partial));
}

} // namespace
} // namespace tovrin
